// A start answered after its flow was given up (superseded by a disconnect,
// interrupted by a teardown, replaced by a newer connect): the daemon may
// have brought the tunnel up behind the stop that ended the flow.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"

namespace tarvo {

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
