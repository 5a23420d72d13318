// Connect: the preflight, making sure no old tunnel runs, both watchdogs,
// the engine's start and the outcome as state, log lines and, for a connect
// the user asked for, an alert.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/CancellationError.h"
#include "app/Controller/ErrorDescription.h"
#include "app/DeviceTimeDiagnosis.h"
#include "app/Engine/CoreEngine.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/TunnelRuntimeConfiguration.h"

namespace tarvo {

QCoro::Task<> AppViewModel::Core::connect(ConnectInvocation invocation, CancellationToken cancellation,
                                          std::optional<qint64> operationGeneration)
{
    const bool interactive = invocation == ConnectInvocation::interactive;

    // Nothing while an import runs or a disconnect is shown.
    if (isImporting || isImportPrepInFlight
        || sessionDisplayPhase.kind() == TunnelSessionDisplayPhase::Kind::disconnecting)
        co_return;

    // The flow works on copies: the subscription may change while it waits.
    const std::optional<SubscriptionRecord> record = subscription;
    const std::optional<NodeItem> node = record ? record->selectedNode() : std::nullopt;
    if (!record || !node) {
        setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
        if (interactive) {
            const QString text = AppViewModelError().localizedDescription();
            publishUserAlert(text);
            appendDiagnostic(DiagnosticCategory::app, text);
        }
        co_return;
    }

    if (!guardSubscriptionPreflight(interactive)) {
        if (!interactive) {
            noteWakeRecoveryFailure();
            auto failing = finishWakeRecoveryFailure(cancellation);
            co_await failing;
        }
        co_return;
    }

    // A connect that was given up (cancelled by a teardown or a supersede)
    // acts on the session only while its operation still owns the slot, or
    // while no operation runs and nothing has started since it began: a
    // late answer must not undo the flow that replaced it.
    if (!operationGeneration)
        ++connectionWorkStarts;
    const quint64 startsAtEntry = connectionWorkStarts;
    const auto ownsSession = [this, operationGeneration, startsAtEntry] {
        if (operationGeneration && connectionOperationGeneration == *operationGeneration)
            return true;
        return !connectionOperationTask.isValid() && connectionWorkStarts == startsAtEntry;
    };

    auto stopping = ensureTunnelStopped(false);
    co_await stopping;
    // A stop another flow sent (one given up since) must not land after
    // this connect's start.
    auto settling = awaitStopsAnswered();
    co_await settling;
    // Given up before its start: nothing new goes to the daemon.
    if (cancellation.isCancelled()) {
        if (ownsSession()) {
            setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
            healthStatus = HealthStatus::unknown;
        }
        co_return;
    }

    // The switch already shows connecting; the launch reconnect does not.
    const bool logConnecting =
        interactive && sessionDisplayPhase.kind() != TunnelSessionDisplayPhase::Kind::connecting;

    clearLatencyDisplay();
    setSession(ConnectionState::connecting(), TunnelSessionDisplayPhase::connecting());

    if (logConnecting)
        appendDiagnostic(DiagnosticCategory::app, localizedFormat("Connecting to %@…", "Connect start app log", {node->name}));
    else if (!interactive)
        appendDiagnostic(DiagnosticCategory::app,
                         localized("Restoring connection after wake…", "Wake recovery connect log"));

    persist();
    // The switch and the wake recovery started the watchdog when they showed
    // connecting; the launch reconnect starts it here.
    if (!connectWatchdogTask.isValid() || connectWatchdogTask.isFinished())
        scheduleConnectWatchdog();
    connectStallArm = armStallWatchdog(QStringLiteral("connect"));
    // Only the watchdog of this connect is its own to clear: the teardown
    // that gave it up cleared it already, and a newer connect's may be
    // pending.
    const TaskHandle<void> ownWatchdog = connectWatchdogTask;
    const auto clearOwnWatchdog = [this, ownWatchdog] {
        if (connectWatchdogTask == ownWatchdog)
            clearConnectWatchdog();
    };

    const TunnelRuntimeConfiguration configuration = runtimeConfiguration(*record, *node);
    TunnelStatusSnapshot snapshot;
    std::exception_ptr failure;
    try {
        auto starting = proxyEngine->connect(configuration);
        snapshot = co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        clearOwnWatchdog();
        if (cancellation.isCancelled()) {
            if (ownsSession()) {
                auto teardown =
                    forceTeardownToIdle(QStringLiteral("connect-cancelled"), false, deps.timings.teardownWait);
                co_await teardown;
            } else if (snapshot.connectionState.isConnected()) {
                auto stoppingLate = stopTunnelStartedLate(operationGeneration);
                co_await stoppingLate;
            }
            co_return;
        }
        applySessionSnapshot(snapshot, true);
        reconcileSelectedNodeWithCore(snapshot.activeOutboundTag, node->name);
        if (snapshot.diagnosticMessage)
            appendDiagnostic(DiagnosticCategory::tunnel, *snapshot.diagnosticMessage);
        if (snapshot.connectionState.isConnected()) {
            healthStatus = HealthStatus::healthy;
            setUserWantsProxySession(true);
            lastWakeRecoveryFailureAt.reset();
            appendDiagnostic(DiagnosticCategory::app,
                             localizedFormat("Connected to %@.", "Connect success app log", {node->name}));
            persist();
            // The connect no longer blocks other operations. Only the slot
            // of the operation this connect runs in is freed: a connect
            // outside the slot must not end someone else's operation.
            releaseConnectionOperation(operationGeneration);
            verifyConnectedNodeAvailability(node->name);
        } else {
            persist();
        }
        co_return;
    }

    clearOwnWatchdog();
    const bool givenUp = cancellation.isCancelled();
    if (CancellationError::matches(failure)) {
        if (givenUp && !ownsSession())
            co_return;
        if (!interactive) {
            noteWakeRecoveryFailure();
            auto failing = finishWakeRecoveryFailure(cancellation);
            co_await failing;
        } else {
            auto recovering = recoverFromAbortedConnectAttempt();
            co_await recovering;
        }
        co_return;
    }
    const QString errorText = describeError(failure);
    if (isRelaunchingResourceExhaustion(failure)) {
        appendDiagnostic(DiagnosticCategory::app, errorText);
        requestTermination();
        co_return;
    }
    if (givenUp)
        co_return;
    if (!interactive) {
        noteWakeRecoveryFailure();
        appendDiagnostic(DiagnosticCategory::app, localizedFormat("Connect failed: %@", "Connect failed log", {errorText}));
        auto failing = finishWakeRecoveryFailure(cancellation);
        co_await failing;
        co_return;
    }
    auto recovering = recoverFromAbortedConnectAttempt();
    co_await recovering;
    // Given up while the stop ran (the quit, an import's "+"): what replaced
    // the connect owns the window, so the failure is only logged.
    if (cancellation.isCancelled()) {
        appendDiagnostic(DiagnosticCategory::app, localizedFormat("Connect failed: %@", "Connect failed log", {errorText}));
        co_return;
    }
    auto alerting = chooseInteractiveFailureAlert(errorText);
    co_await alerting;
}

QCoro::Task<> AppViewModel::Core::chooseInteractiveFailureAlert(QString errorText)
{
    // A wrong device clock explains many failed starts better than the
    // daemon's own words.
    auto diagnosing = diagnoseDeviceTime(false);
    const std::optional<DeviceTimeDiagnosis::Result> result = co_await diagnosing;
    // The alert shows the clock's explanation when there is one, but the log line below keeps the
    // engine's own text in both cases.
    publishUserAlert(result ? result->message : errorText);
    appendDiagnostic(DiagnosticCategory::app, localizedFormat("Connect failed: %@", "Connect failed log", {errorText}));
    persist();
}

// A failure raises the alert and the log line whatever the parameter says; the parameter decides
// only whether the session is put back to idle.
bool AppViewModel::Core::guardSubscriptionPreflight(bool resetPhaseOnFailure)
{
    if (subscription && subscription->selectedNode())
        return true;
    const QString text = AppViewModelError().localizedDescription();
    publishUserAlert(text);
    appendDiagnostic(DiagnosticCategory::app, text);
    if (resetPhaseOnFailure)
        setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    return false;
}

} // namespace tarvo
