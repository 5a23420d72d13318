// Lining the displayed state up with the daemon's: the launch bootstrap,
// the alignment on launch, activation and wake with its decision table, the
// wake recovery it may start, and the teardown at quit.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"
#include "platform/SystemLog.h"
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
    const quint64 firingsBefore = connectWatchdogFirings;
    auto aligning = alignSessionWithSystem(SessionAlignContext::coldStart);
    co_await aligning;
    // The reconnect runs as the one connection operation, so it neither
    // overlaps another operation nor frees a slot it does not own. A connect
    // the user asked for meanwhile that timed out ends the wish: no start
    // goes out after its alert.
    using Kind = TunnelSessionDisplayPhase::Kind;
    const Kind phase = sessionDisplayPhase.kind();
    if (reconnect && !isQuitting && connectWatchdogFirings == firingsBefore
        && (phase == Kind::idle || phase == Kind::extensionReady || phase == Kind::failed)) {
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
    // Read again after every wait: what the daemon said before the user
    // connected, or before a latency test or an import began, is stale; so
    // is what it said while another flow's stop was on its way.
    quint64 stopsBefore = stopsSent;
    const auto othersRun = [this, &stopsBefore] {
        return connectionOperationTask.isValid() || sessionDisplayPhase.isBusy() || isTestingLatency || isImporting
               || isImportPrepInFlight || isQuitting || stopsSent != stopsBefore;
    };
    if (othersRun())
        co_return;
    auto settling = awaitStopsAnswered();
    co_await settling;
    stopsBefore = stopsSent;
    if (othersRun())
        co_return;
    auto fetching = proxyEngine->fetchSessionSnapshot();
    const TunnelStatusSnapshot snapshot = co_await fetching;
    if (othersRun())
        co_return;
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
        auto stopping = ensureTunnelStopped(false);
        co_await stopping;
        ++stopsBefore; // its own
        if (othersRun())
            co_return;
        // Past its own stop, the alignment waits for any other one too.
        auto settlingAgain = awaitStopsAnswered();
        co_await settlingAgain;
        stopsBefore = stopsSent;
        if (othersRun())
            co_return;
        auto rereading = proxyEngine->fetchSessionSnapshot();
        const TunnelStatusSnapshot second = co_await rereading;
        if (othersRun())
            co_return;
        applySessionSnapshot(second, true);
        persist();
    }
}

QCoro::Task<> AppViewModel::Core::prepareForTermination()
{
    // From here on nothing new starts; the window shows its controls off.
    // The only daemon commands are the quit's own: the engine stages no
    // more geo lists.
    setIsQuitting(true);
    proxyEngine->beginQuit();
    if (deferredSessionAlignTask.isValid())
        deferredSessionAlignTask.cancel();

    // A latency probe is local and ends at once; told first, it is gone
    // (its process reaped, its request file removed) by the time the
    // teardown is done.
    TaskHandle<void> probeEnding =
        startTask(QStringLiteral("quit-probe-end"), [](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
            std::shared_ptr<CoreEngine> engine = self->proxyEngine;
            auto ending = engine->endLatencyProbe();
            co_await ending;
        });

    const bool sessionShown = sessionDisplayPhase.isProxyActive() || sessionDisplayPhase.isBusy();
    if (sessionShown)
        appendDiagnostic(DiagnosticCategory::app, localized("App is quitting; disconnecting…", "Quit disconnect log"));

    // What may still start a tunnel after the teardown's stop: the operation
    // the teardown interrupts, and one a user disconnect superseded.
    QList<TaskHandle<void>> mayStart;
    for (const TaskHandle<void> &operation : {connectionOperationTask, supersededOperation}) {
        if (operation.isValid() && !operation.isFinished() && !(operation == latencyTestOperation))
            mayStart.append(operation);
    }

    // The teardown's stop goes out now: the window says so, as it does for
    // a user disconnect, until the teardown shows idle.
    if (sessionShown)
        setSession(ConnectionState::disconnecting(), TunnelSessionDisplayPhase::disconnecting());
    auto teardown = forceTeardownToIdle(QStringLiteral("quit"), true, deps.timings.quitTeardownWait,
                                        deps.timings.quitStopCheckBudget);
    co_await teardown;

    // Still waiting on the daemon: waited for within what is left of the
    // quit's limit (the delegate ends the process at it), and stopped once
    // more when it answers, so the daemon's last word is the stop.
    for (const TaskHandle<void> &operation : std::as_const(mayStart)) {
        if (operation.isFinished())
            continue;
        SystemLog::write(QStringLiteral("[TarvoQuit] waiting for an interrupted operation's answer from the daemon"));
        auto waiting = operation.waitFor(std::chrono::hours(24));
        co_await waiting;
        try {
            auto stopping = disconnectTunnel(false);
            co_await stopping;
        } catch (...) {
        }
    }

    auto probeGone = probeEnding.waitFor(std::chrono::hours(24));
    co_await probeGone;

    // An import or refresh past its download finishes and saves its log
    // line; none adopts a document after this.
    auto adopting = awaitAdoptionsEnded();
    co_await adopting;
    adoptionsClosed = true;

    auto saving = awaitSavesSettled(); // the last save is on disk before the process ends
    co_await saving;
}

} // namespace tarvo
