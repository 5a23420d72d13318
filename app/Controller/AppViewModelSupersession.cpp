// A start answered after its flow was given up (superseded by a disconnect,
// interrupted by a teardown, replaced by a newer connect): the daemon may
// have brought the tunnel up behind the stop that ended the flow.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"

#include <algorithm>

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
    TaskHandle<void> stopping = sendStrayStop(QStringLiteral("late-start-stop"));
    co_await stopping;
}

TaskHandle<void> AppViewModel::Core::sendStrayStop(const QString &name)
{
    std::erase_if(strayStops, [](const TaskHandle<void> &stop) { return stop.isFinished(); });
    ++strayStopsSent;
    TaskHandle<void> stop = startTask(name, [](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
        auto stopping = self->proxyEngine->ensureTunnelStopped(false);
        co_await stopping;
    });
    strayStops.push_back(stop);
    return stop;
}

bool AppViewModel::Core::strayStopInFlight() const
{
    return std::any_of(strayStops.begin(), strayStops.end(),
                       [](const TaskHandle<void> &stop) { return !stop.isFinished(); });
}

QCoro::Task<> AppViewModel::Core::awaitStrayStops()
{
    while (strayStopInFlight()) {
        const auto next = std::find_if(strayStops.begin(), strayStops.end(),
                                       [](const TaskHandle<void> &stop) { return !stop.isFinished(); });
        const TaskHandle<void> stop = *next;
        try {
            co_await stop;
        } catch (...) {
            // Its answer is not the waiter's.
        }
    }
}

} // namespace tarvo
