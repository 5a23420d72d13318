// Activation and wake: notices coalesced into one alignment, whether the
// session is kept up by itself, and the automatic reconnect after a wake.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/ScopeExit.h"

#include "platform/Clock.h"
#include "platform/Concurrency/Sleep.h"
#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

void AppViewModel::Core::enqueueDeferredSessionAlign(bool includesSystemWake)
{
    // Set before the early return below, so a wake notice that joins a task already waiting still
    // counts. The flag stays set until that task takes it: a wake followed by a plain activation
    // within the delay is aligned as systemWake.
    if (includesSystemWake)
        deferredSessionAlignIncludesWake = true;
    if (deferredSessionAlignTask.isValid())
        return;
    deferredSessionAlignTask = startTask(
        QStringLiteral("deferred-align"), [](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
            auto sleeping = sleepFor(self->deps.timings.deferredSessionAlign, token);
            co_await sleeping;
            if (token.isCancelled()) {
                self->deferredSessionAlignTask = {};
                co_return;
            }
            // Read and cleared only after the sleep, so every notice that came during the delay
            // has its say, and the next alignment starts again as a plain activation.
            const bool wake = std::exchange(self->deferredSessionAlignIncludesWake, false);
            auto aligning = self->alignSessionWithSystem(wake ? SessionAlignContext::systemWake
                                                              : SessionAlignContext::appBecameActive);
            co_await aligning;
            self->deferredSessionAlignTask = {};
        });
}

// Needs the user's wish for a session, a subscription and a selected node in it; even then
// coldStart gives false.
bool AppViewModel::Core::shouldMaintainProxySessionAutomatically(SessionAlignContext context) const
{
    if (!userWantsProxySession || !subscription || !subscription->selectedNode())
        return false;
    return context == SessionAlignContext::appBecameActive || context == SessionAlignContext::systemWake;
}

void AppViewModel::Core::noteWakeRecoveryFailure()
{
    lastWakeRecoveryFailureAt = deps.clock->monotonicNow();
}

bool AppViewModel::Core::wakeRecoveryFailedRecently() const
{
    // No failure noted yet means nothing holds a retry back. The comparison below is strict: with
    // a hold of 60 seconds, 59.9 still counts as recent and 60.0 does not.
    if (!lastWakeRecoveryFailureAt)
        return false;
    const std::chrono::duration<double> since = deps.clock->monotonicNow() - *lastWakeRecoveryFailureAt;
    return since.count() < deps.timings.wakeRecoveryRetryHoldSeconds;
}

void AppViewModel::Core::scheduleWakeConnectionRecovery(WakeRecoveryTrigger trigger, SessionAlignContext alignContext)
{
    // An operation already in the slot is left to decide the session, and nothing new starts while
    // quitting. The check comes before showConnecting(), so a refused recovery leaves the display
    // as it was.
    if (connectionOperationTask.isValid() || isQuitting)
        return;
    showConnecting();
    beginConnectionOperation(
        QStringLiteral("wake-recovery"),
        [trigger, alignContext, watchdog = connectWatchdogTask](std::shared_ptr<Core> self, CancellationToken token,
                                                                qint64 generation) -> QCoro::Task<> {
            // Runs on every way out of the coroutine, the early returns included. It passes the
            // handle copied when the operation was set up, not whatever connectWatchdogTask holds
            // by then.
            ScopeExit ended([self, watchdog] { self->endConnectWatchdogOf(watchdog); });
            auto bootstrap = self->awaitLaunchBootstrapIfNeeded();
            co_await bootstrap;
            if (token.isCancelled())
                co_return;
            // Judged after the bootstrap wait, because the wish, the node and the last failure may
            // have changed meanwhile. A sessionDesync trigger skips both conditions and goes
            // straight to the connect.
            if (trigger == WakeRecoveryTrigger::engineDisconnected
                && (!self->shouldMaintainProxySessionAutomatically(alignContext)
                    || self->wakeRecoveryFailedRecently())) {
                auto failing = self->finishWakeRecoveryFailure(token);
                co_await failing;
                co_return;
            }
            auto connecting = self->connect(ConnectInvocation::wakeRecovery, token, generation);
            co_await connecting;
        });
}

QCoro::Task<> AppViewModel::Core::finishWakeRecoveryFailure(CancellationToken cancellation)
{
    // Runs even when the token is already cancelled; only the banner and the persist() after it
    // depend on the token.
    auto recovering = recoverFromAbortedConnectAttempt();
    co_await recovering;
    // Given up while the stop ran: the banner would speak for the flow that
    // replaced the recovery.
    if (cancellation.isCancelled())
        co_return;
    showStatusInfo(localized("Could not restore the connection automatically. Tap Connect to try again.",
                             "Wake recovery failed banner"));
    persist();
}

} // namespace tarvo
