// The daemon's snapshot as the window shows it, the selected node kept in
// line with the daemon's active node, and the transient status banner.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"
#include "platform/Concurrency/Sleep.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/TunnelSessionDisplayResolver.h"

namespace tarvo {

// Turns a daemon snapshot into the published connection state, health and display phase, dropping
// busy values that no recorded operation accounts for. refreshSessionDisplay fetches a snapshot,
// applies it and then reconciles the selected node; that order matters because reconciling tests
// the phase just set. Two restartable timers share the same pattern of cancelling the old task
// before starting a new one: one recomputes derived values at each day boundary, the other clears
// the status banner.
void AppViewModel::Core::applySessionSnapshot(const TunnelStatusSnapshot &snapshot, bool forcePhaseUpdate)
{
    const bool operationRecorded = connectionOperationTask.isValid();
    // A stale busy state does not survive when no operation runs.
    ConnectionState state = snapshot.connectionState;
    if (!operationRecorded && state.isBusy())
        state = ConnectionState::idle();
    setConnectionState(state);
    // A connected state outranks an offline reading: connected with offline becomes healthy, while
    // idle with offline stays offline.
    healthStatus = state.isConnected() && snapshot.healthStatus == HealthStatus::offline
                       ? HealthStatus(HealthStatus::healthy)
                       : snapshot.healthStatus;
    // A busy phase is left in place unless the caller forces the update. Connection state and
    // health have already been updated by this point.
    if (!forcePhaseUpdate && sessionDisplayPhase.isBusy())
        return;
    TunnelSessionDisplayPhase phase =
        TunnelSessionDisplayResolver::resolve(state, snapshot.startupPhase, snapshot.systemTunnelActive);
    // The window does not show this phase separately; it appears as idle.
    if (phase.kind() == TunnelSessionDisplayPhase::Kind::extensionReady)
        phase = TunnelSessionDisplayPhase::idle();
    // The resolver also reads the startup phase and the tunnel flag, so correcting the state above
    // does not by itself rule out a busy phase.
    if (!operationRecorded && phase.isBusy())
        phase = TunnelSessionDisplayPhase::idle();
    setSessionDisplayPhase(phase);
}

// Nodes are matched by name, not by ID. A synced selection is published here but not stored; that
// is left to the caller.
void AppViewModel::Core::reconcileSelectedNodeWithCore(const std::optional<QString> &activeOutboundTag,
                                                       const std::optional<QString> &expectedNodeName)
{
    if (!sessionDisplayPhase.isProxyActive() || !activeOutboundTag || activeOutboundTag->isEmpty() || !subscription)
        return;
    const QString &tag = *activeOutboundTag;
    // With expected name A and tag B, this logs and keeps A. With no expected name, the code below
    // moves the selection to B.
    if (expectedNodeName && !expectedNodeName->isEmpty() && *expectedNodeName != tag) {
        appendDiagnostic(DiagnosticCategory::tunnel,
                         localizedFormat("Core active node is %@, keeping UI selection %@.",
                                         "Core node mismatch after explicit connect/reload", {tag, *expectedNodeName}));
        return;
    }
    // A matching name is enough, so the user's pick among nodes of the same name is kept.
    const std::optional<NodeItem> selected = subscription->selectedNode();
    if (selected && selected->name == tag)
        return;
    // The first node with the name wins. The loop must end after setSubscription, which replaces
    // the very list being iterated.
    for (const NodeItem &node : subscription->nodes) {
        if (node.name != tag)
            continue;
        SubscriptionRecord record = *subscription;
        record.selectedNodeID = node.id;
        setSubscription(std::move(record));
        appendDiagnostic(DiagnosticCategory::tunnel,
                         localizedFormat("Core active node is %@ (synced from selector).", "Core node sync log", {tag}));
        return;
    }
    appendDiagnostic(DiagnosticCategory::tunnel,
                     localizedFormat("Core active node is %@, UI selected %@.", "Core node mismatch log",
                                     {tag, selected ? selected->name
                                                    : localized("Unknown Node", "Unknown node fallback")}));
}

QCoro::Task<> AppViewModel::Core::refreshSessionDisplay(bool forcePhaseUpdate)
{
    // Once the quit begins, its own commands are the only ones, and the
    // window shows what it does.
    if (isQuitting)
        co_return;
    auto fetching = proxyEngine->fetchSessionSnapshot();
    const TunnelStatusSnapshot snapshot = co_await fetching;
    if (isQuitting)
        co_return;
    applySessionSnapshot(snapshot, forcePhaseUpdate);
    if (sessionDisplayPhase.isProxyActive())
        reconcileSelectedNodeWithCore(snapshot.activeOutboundTag, std::nullopt);
}

void AppViewModel::Core::followAccountExpireDays()
{
    // Ends the earlier loop first, so a changed or removed expiry does not leave an old timer
    // running.
    if (accountExpireDayTask.isValid())
        accountExpireDayTask.cancel();
    if (!subscription || !AccountExpire::parse(subscription->accountExpire))
        return;
    accountExpireDayTask = startTask(
        QStringLiteral("account-expire-day"), [](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
            for (;;) {
                // Days are counted in UTC, as in accountExpireTone, so the timer and the tone
                // change at the same boundary.
                const QDateTime now = QDateTime::fromMSecsSinceEpoch(qint64(self->now() * 1000.0), Qt::UTC);
                // A little past the boundary, and never a spin should the
                // clock lag the timer.
                const auto wait = std::chrono::milliseconds(AccountExpire::msecsToNextDay(now) + 50);
                auto sleeping = sleepFor(wait, token);
                const bool elapsed = co_await sleeping;
                if (!elapsed || token.isCancelled() || !self->face)
                    co_return;
                // No field has changed, only the date. Recomputing emits a signal only for derived
                // values that now differ.
                self->publishDerived();
            }
        });
}

void AppViewModel::Core::showStatusInfo(const QString &message)
{
    // Without this, the timer of an earlier message would clear the newer one too soon. Showing
    // the same text again emits no change but restarts its time.
    if (statusInfoDismissTask.isValid())
        statusInfoDismissTask.cancel();
    setStatusInfoMessage(message);
    statusInfoDismissTask = startTask(
        QStringLiteral("status-banner"), [](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
            auto sleeping = sleepFor(self->deps.timings.statusInfoDismiss, token);
            const bool elapsed = co_await sleeping;
            if (!elapsed || token.isCancelled() || !self->face)
                co_return;
            self->setStatusInfoMessage(std::nullopt);
        });
}

} // namespace tarvo
