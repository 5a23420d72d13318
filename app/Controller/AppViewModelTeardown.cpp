// Forced teardown: brings the session down whatever the controller is doing
// and leaves it idle, within a bounded wait for an operation in flight.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/ScopeExit.h"
#include "app/Engine/CoreEngine.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/MacUserProxySessionIntentStore.h"

namespace tarvo {

QCoro::Task<> AppViewModel::Core::forceTeardownToIdle(QString reason, bool interruptInFlight,
                                                      std::chrono::nanoseconds waitInFlight)
{
    // 1-2. Armed from here to the last step, on every path.
    clearConnectWatchdog();
    armStallWatchdog(reason);
    ScopeExit disarm([this] { disarmStallWatchdog(); });

    // 3.
    const TaskHandle<void> taken = connectionOperationTask;

    // 4. The interrupted operation can no longer clear the slot or count as
    // running; it winds down on its own after the bounded wait.
    if (interruptInFlight) {
        if (taken.isValid())
            taken.cancel();
        ++connectionOperationGeneration;
        setConnectionOperationTask({});
        auto stopping = proxyEngine->ensureTunnelStopped(false);
        co_await stopping;
        if (taken.isValid()) {
            auto waiting = taken.waitFor(waitInFlight);
            co_await waiting;
        }
    }

    // 5-6. Transport errors are swallowed: the end state is reached even
    // when the daemon is unreachable.
    try {
        auto disconnecting = proxyEngine->disconnect(false);
        co_await disconnecting;
    } catch (...) {
    }
    auto stoppingAgain = proxyEngine->ensureTunnelStopped(false);
    co_await stoppingAgain;

    // 7-9.
    setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    healthStatus = HealthStatus::unknown;
    if (reason == QLatin1String("quit") || reason == QLatin1String("import-prep")) {
        userWantsProxySession = false;
        MacUserProxySessionIntentStore::setWantsSession(false);
    }
    persist();
    // 10. The scope guard disarms.
}

void AppViewModel::Core::clearConnectWatchdog()
{
    if (connectWatchdogTask.isValid())
        connectWatchdogTask.cancel();
    connectWatchdogTask = {};
    disarmStallWatchdog();
}

QCoro::Task<> AppViewModel::Core::ensureDisconnectedBeforeImport()
{
    const bool sessionFound = sessionDisplayPhase.isProxyActive() || sessionDisplayPhase.isBusy()
                              || connectionOperationTask.isValid();
    if (sessionFound)
        appendDiagnostic(DiagnosticCategory::importFlow,
                         localized("Disconnecting current session before import.", "Disconnect before import log"));
    auto teardown = forceTeardownToIdle(QStringLiteral("import-prep"), true, deps.timings.teardownWait);
    co_await teardown;
}

} // namespace tarvo
