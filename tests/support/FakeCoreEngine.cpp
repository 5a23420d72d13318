/*
 * Stands in for a core engine in tests: it records calls and answers them from scripts, without a
 * real tunnel. The engine calls go through enter(), which logs the call, may hold it at a gate
 * until release(), and then picks a reply, throws or never returns. The calling method uses the
 * reply if it holds the right type and otherwise makes a default answer. Starts and stops also
 * update the shared running state, from which later session snapshots are made.
 */
#include "support/FakeCoreEngine.h"

namespace tarvo::test {

namespace {

// Suspends forever: the reply that never comes.
struct NeverAwaiter {
    bool await_ready() const noexcept { return false; }
    // The handle is not kept, so nothing here can resume the coroutine.
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

} // namespace

// Without a default label, a compiler's switch warnings can point out a Method that was added but
// not listed. A value outside the list gives a null string.
QString FakeCoreEngine::name(Method method)
{
    switch (method) {
    case Method::connect:
        return QStringLiteral("connect");
    case Method::disconnect:
        return QStringLiteral("disconnect");
    case Method::ensureTunnelStopped:
        return QStringLiteral("ensureTunnelStopped");
    case Method::interruptConnect:
        return QStringLiteral("interruptConnect");
    case Method::testLatency:
        return QStringLiteral("testLatency");
    case Method::fetchDiagnostics:
        return QStringLiteral("fetchDiagnostics");
    case Method::fetchSessionSnapshot:
        return QStringLiteral("fetchSessionSnapshot");
    case Method::reloadConfiguration:
        return QStringLiteral("reloadConfiguration");
    case Method::attemptWakeSessionRepair:
        return QStringLiteral("attemptWakeSessionRepair");
    }
    return {};
}

TunnelStatusSnapshot FakeCoreEngine::connectedSnapshot(const QString &tag, double sinceSeconds)
{
    TunnelStatusSnapshot s;
    s.connectionState = ConnectionState::connected(ReferenceDate(sinceSeconds));
    s.healthStatus = HealthStatus::healthy;
    s.activeOutboundTag = tag;
    s.startupPhase = TunnelStartupPhase::ready;
    s.systemTunnelActive = true;
    return s;
}

TunnelStatusSnapshot FakeCoreEngine::idleSnapshot()
{
    TunnelStatusSnapshot s;
    s.connectionState = ConnectionState::idle();
    s.healthStatus = HealthStatus::offline;
    s.startupPhase = TunnelStartupPhase::idle;
    return s;
}

FakeCoreEngine::FakeCoreEngine() = default;
FakeCoreEngine::~FakeCoreEngine() = default;

// Replies queue up per method and are used first in, first out, one for each call that release()
// has not already answered.
void FakeCoreEngine::script(Method method, Reply reply)
{
    m_scripted[method].push_back(std::move(reply));
}

// The flag is read when a call enters, so opening the gate does not free calls already held; those
// still need release().
void FakeCoreEngine::setGated(Method method, bool gated)
{
    m_gated[method] = gated;
}

bool FakeCoreEngine::release(Method method)
{
    auto &queue = m_held[method];
    if (queue.empty())
        return false;
    // The entry is copied and removed before the gate opens, so the queue is already in order if
    // the woken caller makes the same call again. No reply is set, so the call goes on to the
    // script queue.
    Held held = queue.front();
    queue.pop_front();
    held.gate.setValue();
    return true;
}

// position counts from the oldest held call: with three held, 1 answers the second and leaves the
// first and third waiting. Out of range, the reply is dropped and the result is false.
bool FakeCoreEngine::release(Method method, Reply reply, int position)
{
    auto &queue = m_held[method];
    if (position < 0 || position >= int(queue.size()))
        return false;
    const auto at = queue.begin() + position;
    Held held = *at;
    queue.erase(at);
    *held.reply = std::move(reply);
    // The reply must be stored before this, as enter() reads it once the gate opens. Both copies
    // of Held point to the same slot.
    held.gate.setValue();
    return true;
}

int FakeCoreEngine::heldCount(Method method) const
{
    return int(m_held.value(method).size());
}

QStringList FakeCoreEngine::callNames() const
{
    QStringList names;
    for (const Call &call : m_calls)
        names.append(name(call.method));
    return names;
}

// Held and never-answered calls count too, since enter() records them before it waits.
int FakeCoreEngine::callCount(Method method) const
{
    int count = 0;
    for (const Call &call : m_calls)
        count += call.method == method ? 1 : 0;
    return count;
}

QCoro::Task<std::optional<FakeCoreEngine::Reply>> FakeCoreEngine::enter(Call call)
{
    const Method method = call.method;
    m_calls.append(call);
    // The hook runs before the gate and the script are looked at, so it can still gate or script
    // this very call.
    if (onCall)
        onCall(call);
    std::optional<Reply> reply;
    if (m_gated.value(method)) {
        Held held{Completion<void>(), std::make_shared<std::optional<Reply>>()};
        m_held[method].push_back(held);
        co_await held.gate;
        reply = std::move(*held.reply);
    }
    // Looked up after the wait, so a reply scripted while the call was held is found. A reply
    // given to release() leaves this queue untouched for the next call.
    auto &queue = m_scripted[method];
    if (!reply && !queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
    }
    if (reply && reply->never) {
        NeverAwaiter never;
        co_await never;
    }
    // Thrown through the caller's co_await, so a failed call leaves running, runningTag and
    // lastTunnelCommand as they were.
    if (reply && reply->error)
        std::rethrow_exception(reply->error);
    co_return reply;
}

QCoro::Task<TunnelStatusSnapshot> FakeCoreEngine::startTunnel(Method method, TunnelRuntimeConfiguration configuration)
{
    auto entering = enter(Call{method, configuration, std::nullopt, {}});
    const std::optional<Reply> reply = co_await entering;
    if (reply && std::holds_alternative<TunnelStatusSnapshot>(reply->value)) {
        const auto &snapshot = std::get<TunnelStatusSnapshot>(reply->value);
        running = snapshot.connectionState.isConnected();
        runningTag = snapshot.activeOutboundTag.value_or(QString());
        // A start answered with the tunnel down started nothing.
        if (running)
            lastTunnelCommand = method;
        co_return snapshot;
    }
    // With no snapshot to follow, the start succeeds, and the selected node's name becomes the
    // active tag.
    lastTunnelCommand = method;
    running = true;
    runningTag = configuration.selectedNodeName.value_or(QString());
    co_return connectedSnapshot(runningTag);
}

QCoro::Task<TunnelStatusSnapshot> FakeCoreEngine::connect(TunnelRuntimeConfiguration configuration)
{
    return startTunnel(Method::connect, std::move(configuration));
}

QCoro::Task<TunnelStatusSnapshot> FakeCoreEngine::disconnect(bool manageHoldoff)
{
    auto entering = enter(Call{Method::disconnect, std::nullopt, manageHoldoff, {}});
    const std::optional<Reply> reply = co_await entering;
    // The tunnel counts as down even if the scripted snapshot says otherwise.
    running = false;
    lastTunnelCommand = Method::disconnect;
    if (reply && std::holds_alternative<TunnelStatusSnapshot>(reply->value))
        co_return std::get<TunnelStatusSnapshot>(reply->value);
    co_return idleSnapshot();
}

QCoro::Task<bool> FakeCoreEngine::ensureTunnelStopped(bool manageHoldoff)
{
    auto entering = enter(Call{Method::ensureTunnelStopped, std::nullopt, manageHoldoff, {}});
    const std::optional<Reply> reply = co_await entering;
    // Read after the wait, so a held call reports the state at its release, not at its start.
    const bool wasRunning = running;
    running = false;
    lastTunnelCommand = Method::ensureTunnelStopped;
    if (reply && std::holds_alternative<bool>(reply->value))
        co_return std::get<bool>(reply->value);
    co_return wasRunning;
}

QCoro::Task<> FakeCoreEngine::interruptConnect(bool manageHoldoff)
{
    auto entering = enter(Call{Method::interruptConnect, std::nullopt, manageHoldoff, {}});
    // The value of a reply is ignored and the running state is left alone; gates and scripted
    // errors still work.
    co_await entering;
}

QCoro::Task<QList<LatencyMeasurement>> FakeCoreEngine::testLatency(QList<NodeItem> nodes, CompactText, TunnelMode,
                                                                   std::optional<QString>)
{
    auto entering = enter(Call{Method::testLatency, std::nullopt, std::nullopt, nodes});
    const std::optional<Reply> reply = co_await entering;
    if (reply && std::holds_alternative<QList<LatencyMeasurement>>(reply->value))
        co_return std::get<QList<LatencyMeasurement>>(reply->value);
    co_return QList<LatencyMeasurement>();
}

QCoro::Task<QList<DiagnosticLogEntry>> FakeCoreEngine::fetchDiagnostics()
{
    auto entering = enter(Call{Method::fetchDiagnostics, std::nullopt, std::nullopt, {}});
    co_await entering;
    co_return QList<DiagnosticLogEntry>();
}

QCoro::Task<TunnelStatusSnapshot> FakeCoreEngine::fetchSessionSnapshot()
{
    auto entering = enter(Call{Method::fetchSessionSnapshot, std::nullopt, std::nullopt, {}});
    const std::optional<Reply> reply = co_await entering;
    if (reply && std::holds_alternative<TunnelStatusSnapshot>(reply->value))
        co_return std::get<TunnelStatusSnapshot>(reply->value);
    // The default follows the last start or stop, while a scripted snapshot is handed out without
    // changing that state.
    co_return running ? connectedSnapshot(runningTag) : idleSnapshot();
}

QCoro::Task<TunnelStatusSnapshot> FakeCoreEngine::reloadConfiguration(TunnelRuntimeConfiguration configuration)
{
    return startTunnel(Method::reloadConfiguration, std::move(configuration));
}

QCoro::Task<WakeSessionRepairOutcome> FakeCoreEngine::attemptWakeSessionRepair()
{
    auto entering = enter(Call{Method::attemptWakeSessionRepair, std::nullopt, std::nullopt, {}});
    co_await entering;
    co_return WakeSessionRepairOutcome::notAttempted;
}

} // namespace tarvo::test
