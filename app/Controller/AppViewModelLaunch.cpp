// Lining the displayed state up with the daemon's: the launch bootstrap,
// the alignment on launch, activation and wake with its decision table, the
// wake recovery it may start, and the teardown at quit.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/TunnelSessionDisplayResolver.h"

namespace tarvo {

void AppViewModel::Core::bootstrapOnLaunchIfNeeded()
{
    if (launchBootstrapTask.isValid())
        return;
    launchBootstrapTask = startTask(QStringLiteral("launch-bootstrap"),
                                    [](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
                                        auto bootstrap = self->performLaunchBootstrap();
                                        co_await bootstrap;
                                    });
}

QCoro::Task<> AppViewModel::Core::performLaunchBootstrap()
{
    reconcileStaleBusyPhaseOnLaunch();
    const bool reconnect = deps.consumeReconnectRequest && deps.consumeReconnectRequest();
    auto aligning = alignSessionWithSystem(SessionAlignContext::coldStart);
    co_await aligning;
    // The reconnect runs as the one connection operation, so it neither
    // overlaps another operation nor frees a slot it does not own.
    using Kind = TunnelSessionDisplayPhase::Kind;
    const Kind phase = sessionDisplayPhase.kind();
    if (reconnect && (phase == Kind::idle || phase == Kind::extensionReady || phase == Kind::failed)) {
        appendDiagnostic(DiagnosticCategory::app, localized("Network resources were released. Connecting again…",
                                                            "Reconnect after EMFILE relaunch"));
        if (connectionOperationTask.isValid()) {
            // Another operation holds the slot: connect beside it, freeing
            // nothing that is not this connect's.
            auto connecting = connect(ConnectInvocation::interactive, CancellationToken(), std::nullopt);
            co_await connecting;
            launchBootstrapFinished = true;
            co_return;
        }
        TaskHandle<void> reconnecting = beginConnectionOperation(
            QStringLiteral("launch-reconnect"),
            [](std::shared_ptr<Core> self, CancellationToken token, qint64 generation) -> QCoro::Task<> {
                auto connecting = self->connect(ConnectInvocation::interactive, token, generation);
                co_await connecting;
            });
        try {
            co_await reconnecting;
        } catch (...) {
        }
    }
    launchBootstrapFinished = true;
}

void AppViewModel::Core::reconcileStaleBusyPhaseOnLaunch()
{
    if (!sessionDisplayPhase.isBusy() && !connectionState.isBusy())
        return;
    setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    healthStatus = HealthStatus::unknown;
    appendDiagnostic(DiagnosticCategory::app, localized("Recovered from an interrupted connection state after relaunch.",
                                                        "Stale busy phase recovered on launch"));
}

QCoro::Task<> AppViewModel::Core::alignSessionWithSystem(SessionAlignContext context)
{
    // The guard is read before the wait only.
    if (connectionOperationTask.isValid() || sessionDisplayPhase.isBusy() || isTestingLatency || isImporting
        || isImportPrepInFlight)
        co_return;
    auto fetching = proxyEngine->fetchSessionSnapshot();
    const TunnelStatusSnapshot snapshot = co_await fetching;
    // The phase is read again after the wait.
    const bool daemonConnected = snapshot.connectionState.isConnected();
    const bool shownActive = sessionDisplayPhase.isProxyActive();

    auto adopt = [&] {
        applySessionSnapshot(snapshot, true);
        const TunnelSessionDisplayPhase resolved = TunnelSessionDisplayResolver::resolve(
            snapshot.connectionState, snapshot.startupPhase, snapshot.systemTunnelActive);
        if (resolved.isProxyActive())
            reconcileSelectedNodeWithCore(snapshot.activeOutboundTag, std::nullopt);
        persist();
    };
    auto dropToIdle = [&] {
        setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
        healthStatus = HealthStatus::unknown;
        persist();
    };

    // The decision table.
    if (context == SessionAlignContext::appBecameActive) {
        if (daemonConnected)
            adopt();
        else if (shownActive)
            dropToIdle();
        co_return;
    }
    if (context == SessionAlignContext::systemWake && shouldMaintainProxySessionAutomatically(context)) {
        if (daemonConnected || shownActive) {
            scheduleWakeConnectionRecovery(WakeRecoveryTrigger::sessionDesync, SessionAlignContext::systemWake);
        } else if (!wakeRecoveryFailedRecently()) {
            scheduleWakeConnectionRecovery(WakeRecoveryTrigger::engineDisconnected, SessionAlignContext::systemWake);
        }
        co_return;
    }
    // coldStart, or systemWake without the session to maintain.
    if (daemonConnected) {
        adopt();
    } else if (shownActive) {
        dropToIdle();
    } else {
        // Stop whatever the daemon may still run, then show what it says.
        auto stopping = proxyEngine->ensureTunnelStopped(false);
        co_await stopping;
        auto rereading = proxyEngine->fetchSessionSnapshot();
        const TunnelStatusSnapshot second = co_await rereading;
        applySessionSnapshot(second, true);
        persist();
    }
}

QCoro::Task<> AppViewModel::Core::prepareForTermination()
{
    if (sessionDisplayPhase.isProxyActive() || sessionDisplayPhase.isBusy())
        appendDiagnostic(DiagnosticCategory::app, localized("App is quitting; disconnecting…", "Quit disconnect log"));
    auto teardown = forceTeardownToIdle(QStringLiteral("quit"), true, deps.timings.quitTeardownWait);
    co_await teardown;
    auto saving = awaitSavesSettled(); // the last save is on disk before the process ends
    co_await saving;
}

} // namespace tarvo
