// Mode and node selection: the choice is stored at once and, while the
// tunnel is up, sent to the daemon without a visible disconnect; a rejected
// change is rolled back and re-sent, and a rejected rollback tears down.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/CancellationError.h"
#include "app/Controller/ErrorDescription.h"
#include "app/Engine/CoreEngine.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/TunnelRuntimeConfiguration.h"

namespace tarvo {

// Publishes, logs and stores a new mode or node choice, then passes it to the running tunnel
// through one shared hot-reload path. Both setters capture the old value before overwriting it and
// hand it on as the rollback value, leaving the other rollback argument empty. performHotReload
// runs as the recorded connection operation: it asks the engine to reload and, on failure, tries
// the rollback and then the teardown. Cancellation, a missing node or a failed preflight ends it
// before that failure handling.
void AppViewModel::Core::updateMode(TunnelMode newMode)
{
    if (newMode == mode || isSessionInteractionLocked())
        return;
    const TunnelMode previous = mode;
    setMode(newMode);
    appendDiagnostic(DiagnosticCategory::app,
                     localizedFormat("Mode switched to %@.", "Mode switched log", {newMode.displayTitle()}));
    // Stored before the reload is attempted, because the call below returns at once when the
    // tunnel is not up.
    persist();
    hotReloadToApplySelectionChange(localized("Mode updated. Applying…", "Mode change hot reload"), previous,
                                    std::nullopt);
}

// Choosing the node that is already selected publishes no subscription change, yet it is still
// logged and may start a reload.
void AppViewModel::Core::selectNode(const QUuid &id)
{
    if (isSessionInteractionLocked() || !subscription)
        return;
    // Must be read before setSubscription replaces the record. It is empty when nothing was
    // selected, and then the reload carries no rollback value at all.
    const std::optional<QUuid> previous = subscription->selectedNodeID;
    SubscriptionRecord record = *subscription;
    record.selectedNodeID = id;
    setSubscription(std::move(record));
    const std::optional<NodeItem> node = subscription->selectedNode();
    appendDiagnostic(DiagnosticCategory::app,
                     localizedFormat("Switched node to %@.", "Node switched log",
                                     {node ? node->name : localized("Unknown Node", "Unknown node fallback")}));
    persist();
    hotReloadToApplySelectionChange(localized("Node updated. Applying…", "Node change hot reload"), std::nullopt,
                                    previous);
}

void AppViewModel::Core::hotReloadToApplySelectionChange(const QString &logMessage,
                                                         std::optional<TunnelMode> rollbackMode,
                                                         std::optional<QUuid> rollbackNodeID)
{
    // Not up: the stored choice is used by the next connect.
    if (!sessionDisplayPhase.isProxyActive())
        return;
    // One connection operation runs at a time. The new choice stays published and stored even when
    // this returns without a reload.
    if (connectionOperationTask.isValid() || isImporting || isImportPrepInFlight)
        return;
    appendDiagnostic(DiagnosticCategory::app, logMessage);
    beginConnectionOperation(
        QStringLiteral("hot-reload"),
        [rollbackMode, rollbackNodeID](std::shared_ptr<Core> self, CancellationToken token,
                                       qint64 generation) -> QCoro::Task<> {
            auto reloading = self->performHotReload(rollbackMode, rollbackNodeID, token, generation);
            co_await reloading;
        });
}

QCoro::Task<> AppViewModel::Core::performHotReload(std::optional<TunnelMode> rollbackMode,
                                                   std::optional<QUuid> rollbackNodeID,
                                                   CancellationToken cancellation, qint64 generation)
{
    auto bootstrap = awaitLaunchBootstrapIfNeeded();
    co_await bootstrap;
    // No stop of a flow given up meanwhile may land behind the new start.
    auto settling = awaitStopsAnswered();
    co_await settling;
    if (cancellation.isCancelled() || !subscription)
        co_return;
    const std::optional<NodeItem> node = subscription->selectedNode();
    if (!node)
        co_return;
    if (!guardSubscriptionPreflight(false)) {
        revertPendingSelectionChange(rollbackMode, rollbackNodeID);
        co_return;
    }
    const TunnelRuntimeConfiguration configuration = runtimeConfiguration(*subscription, *node);
    TunnelStatusSnapshot snapshot;
    std::exception_ptr failure;
    try {
        auto reloading = proxyEngine->reloadConfiguration(configuration);
        snapshot = co_await reloading;
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled reload changes nothing after the daemon's answer, except
    // that a start answered after the stop of the disconnect or teardown
    // that ended it is stopped again. A reload the engine ended as cancelled
    // is the same: it neither rolls back nor reports.
    if (cancellation.isCancelled() || (failure && CancellationError::matches(failure))) {
        if (!failure && snapshot.connectionState.isConnected()) {
            auto stopping = stopTunnelStartedLate(generation);
            co_await stopping;
        }
        co_return;
    }
    if (!failure) {
        applySessionSnapshot(snapshot, true);
        reconcileSelectedNodeWithCore(snapshot.activeOutboundTag, node->name);
        if (snapshot.connectionState.isConnected()) {
            healthStatus = HealthStatus::healthy;
            releaseConnectionOperation(generation);
            persist();
        }
        co_return;
    }
    const QString errorText = describeError(failure);
    if (isRelaunchingResourceExhaustion(failure)) {
        appendDiagnostic(DiagnosticCategory::app, errorText);
        requestTermination();
        co_return;
    }
    auto rollingBack = rollbackSelectionAfterHotReloadFailure(rollbackMode, rollbackNodeID);
    const bool accepted = co_await rollingBack;
    // Given up during the rollback's reload: neither reported nor torn down.
    if (cancellation.isCancelled()) {
        if (accepted) {
            auto stopping = stopTunnelStartedLate(generation);
            co_await stopping;
        }
        co_return;
    }
    if (accepted) {
        const QString text =
            localized("Configuration change failed; reverted to previous settings.", "Hot reload rolled back");
        appendDiagnostic(DiagnosticCategory::app, text);
        showStatusInfo(text);
        auto refreshing = refreshSessionDisplay(true);
        co_await refreshing;
        persist();
        co_return;
    }
    // The alert shows the failed change's error, not the rollback's.
    appendDiagnostic(DiagnosticCategory::app, errorText);
    publishUserAlert(errorText);
    auto teardown = forceTeardownToIdle(QStringLiteral("hot-reload-failed"), false, deps.timings.teardownWait);
    co_await teardown;
    persist();
}

} // namespace tarvo
