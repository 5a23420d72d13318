// A start answered after its flow was given up (superseded by a disconnect,
// interrupted by a teardown, replaced by a newer connect): the daemon may
// have brought the tunnel up behind the stop that ended the flow. And the
// other way round: every stop is counted until answered, so that none lands
// behind a newer start.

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
    auto stopping = ensureTunnelStopped(false);
    co_await stopping;
}

namespace {

// Counts a stop from its sending to its answer, on every path.
class StopOnItsWay {
public:
    explicit StopOnItsWay(std::shared_ptr<AppViewModel::Core> core) : m_core(std::move(core))
    {
        ++m_core->stopsInFlight;
        ++m_core->stopsSent;
    }
    ~StopOnItsWay()
    {
        if (--m_core->stopsInFlight > 0)
            return;
        for (Completion<void> &waiter : std::exchange(m_core->stopsAnsweredWaiters, {}))
            waiter.setValue();
    }
    StopOnItsWay(const StopOnItsWay &) = delete;
    StopOnItsWay &operator=(const StopOnItsWay &) = delete;

private:
    std::shared_ptr<AppViewModel::Core> m_core;
};

} // namespace

QCoro::Task<bool> AppViewModel::Core::ensureTunnelStopped(bool manageHoldoff)
{
    StopOnItsWay counted(shared_from_this());
    std::shared_ptr<CoreEngine> engine = proxyEngine;
    auto stopping = engine->ensureTunnelStopped(manageHoldoff);
    const bool stopped = co_await stopping;
    co_return stopped;
}

QCoro::Task<TunnelStatusSnapshot> AppViewModel::Core::disconnectTunnel(bool manageHoldoff)
{
    StopOnItsWay counted(shared_from_this());
    std::shared_ptr<CoreEngine> engine = proxyEngine;
    auto stopping = engine->disconnect(manageHoldoff);
    const TunnelStatusSnapshot snapshot = co_await stopping;
    co_return snapshot;
}

QCoro::Task<> AppViewModel::Core::awaitStopsAnswered()
{
    while (stopsInFlight > 0) {
        Completion<void> answered;
        stopsAnsweredWaiters.push_back(answered);
        co_await answered;
    }
}

} // namespace tarvo
