// A user disconnect that supersedes a running operation: the daemon may
// still answer that operation's start after the supersede's stop, so the
// disconnect's own stop waits for that answer and comes last.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"

namespace tarvo {

void AppViewModel::Core::noteSupersededOperation(const TaskHandle<void> &superseded)
{
    // A latency test never starts a tunnel; waiting for its probe would only
    // delay the disconnect.
    if (superseded == latencyTestOperation)
        return;
    supersededTunnelStart = superseded;
}

QCoro::Task<> AppViewModel::Core::awaitSupersededTunnelStart()
{
    TaskHandle<void> pending = std::exchange(supersededTunnelStart, {});
    if (!pending.isValid() || pending.isFinished())
        co_return;
    auto waiting = pending.waitFor(deps.timings.supersededOperationWait);
    co_await waiting;
}

QCoro::Task<> AppViewModel::Core::stopTunnelStartedLate(std::optional<qint64> ownGeneration)
{
    // Whatever else runs now (the disconnect that superseded the flow, a
    // newer connect) owns the session; its outcome decides.
    while (face && connectionOperationTask.isValid()
           && (!ownGeneration || connectionOperationGeneration != *ownGeneration)) {
        const TaskHandle<void> running = connectionOperationTask;
        try {
            co_await running;
        } catch (...) {
            // That operation's failure is its own.
        }
    }
    if (!face || sessionDisplayPhase.isProxyActive() || sessionDisplayPhase.isBusy())
        co_return;
    auto stopping = proxyEngine->ensureTunnelStopped(false);
    co_await stopping;
}

} // namespace tarvo
