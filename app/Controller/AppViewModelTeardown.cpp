// Forced teardown: brings the session down whatever the controller is doing
// and leaves it idle, within a bounded wait for an operation in flight.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"
#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

QCoro::Task<> AppViewModel::Core::forceTeardownToIdle(QString reason, bool interruptInFlight,
                                                      std::chrono::nanoseconds waitInFlight,
                                                      std::optional<std::chrono::nanoseconds> stopCheckBudget)
{
    // Armed from here to the last step, on every path.
    clearConnectWatchdog();
    MainThreadStallWatchdog::Arm stallArm = armStallWatchdog(reason);

    const TaskHandle<void> taken = connectionOperationTask;

    // The interrupted operation can no longer clear the slot or count as
    // running; it winds down on its own after the bounded wait.
    if (interruptInFlight) {
        if (taken.isValid())
            taken.cancel();
        ++connectionOperationGeneration;
        setConnectionOperationTask({});
        if (stopCheckBudget) {
            // A daemon slow to read its status must not use up the time the
            // stop below needs: the read goes on alone past its budget.
            TaskHandle<void> checking = startTask(
                QStringLiteral("teardown-stop-check"), [](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
                    auto stopping = self->ensureTunnelStopped(false);
                    co_await stopping;
                });
            auto bounded = checking.waitFor(*stopCheckBudget);
            co_await bounded;
        } else {
            auto stopping = ensureTunnelStopped(false);
            co_await stopping;
        }
        if (taken.isValid()) {
            auto waiting = taken.waitFor(waitInFlight);
            co_await waiting;
        }
    }

    // Transport errors are swallowed: the end state is reached even
    // when the daemon is unreachable.
    try {
        auto disconnecting = disconnectTunnel(false);
        co_await disconnecting;
    } catch (...) {
    }
    auto stoppingAgain = ensureTunnelStopped(false);
    co_await stoppingAgain;

    setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    healthStatus = HealthStatus::unknown;
    if (reason == QLatin1String("quit") || reason == QLatin1String("import-prep")) {
        setUserWantsProxySession(false);
    }
    persist();
}

void AppViewModel::Core::clearConnectWatchdog()
{
    if (connectWatchdogTask.isValid())
        connectWatchdogTask.cancel();
    connectWatchdogTask = {};
    connectStallArm.release();
}

} // namespace tarvo
