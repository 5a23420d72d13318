// A user disconnect that supersedes a running operation: the daemon may
// still answer that operation's start after the supersede's stop, so the
// disconnect's own stop waits for that answer and comes last.

#include "app/Controller/AppViewModelCore.h"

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

} // namespace tarvo
