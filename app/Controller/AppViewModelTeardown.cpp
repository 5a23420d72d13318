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
        auto checking = stopCheck(stopCheckBudget);
        co_await checking;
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
    auto stoppingAgain = stopCheck(stopCheckBudget);
    co_await stoppingAgain;

    setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    healthStatus = HealthStatus::unknown;
    if (reason == QLatin1String("quit") || reason == QLatin1String("import-prep")) {
        setUserWantsProxySession(false);
    }
    persist();
}

QCoro::Task<> AppViewModel::Core::stopCheck(std::optional<std::chrono::nanoseconds> budget)
{
    if (!budget) {
        auto stopping = ensureTunnelStopped(false);
        co_await stopping;
        co_return;
    }
    // A daemon slow to read its status must not use up the time the stop
    // (or the idle window) needs: the read goes on alone past its budget.
    TaskHandle<void> checking = startTask(
        QStringLiteral("teardown-stop-check"), [](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
            auto stopping = self->ensureTunnelStopped(false);
            co_await stopping;
        });
    auto bounded = checking.waitFor(*budget);
    co_await bounded;
}

void AppViewModel::Core::clearConnectWatchdog()
{
    if (connectWatchdogTask.isValid())
        connectWatchdogTask.cancel();
    connectWatchdogTask = {};
    connectStallArm.release();
}

} // namespace tarvo
