#pragma once

#include "app/Engine/CoreEngine.h"
#include "platform/Concurrency/Completion.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tarvo::test {

// A scriptable CoreEngine for controller tests. Every call is recorded with
// its arguments. Each method answers from a queue of scripted replies, or by
// default like a daemon whose tunnel state the fake keeps (`running`). A
// gated method holds each call until the test releases it, one by one; a
// reply may be an error of any type, or never come at all.
class FakeCoreEngine final : public CoreEngine {
public:
    enum class Method {
        connect,
        disconnect,
        ensureTunnelStopped,
        interruptConnect,
        testLatency,
        fetchDiagnostics,
        fetchSessionSnapshot,
        reloadConfiguration,
        attemptWakeSessionRepair,
    };
    static QString name(Method method);

    struct Call {
        Method method;
        std::optional<TunnelRuntimeConfiguration> configuration; // connect, reloadConfiguration
        std::optional<bool> manageHoldoff;                       // disconnect, ensureTunnelStopped, interruptConnect
        QList<NodeItem> nodes;                                   // testLatency
    };

    // One scripted answer.
    struct Reply {
        std::variant<std::monostate, TunnelStatusSnapshot, bool, QList<LatencyMeasurement>> value;
        std::exception_ptr error;
        bool never = false; // the call never answers

        static Reply snapshot(TunnelStatusSnapshot s) { return Reply{std::move(s), nullptr, false}; }
        static Reply boolean(bool b) { return Reply{b, nullptr, false}; }
        static Reply measurements(QList<LatencyMeasurement> m) { return Reply{std::move(m), nullptr, false}; }
        template <typename E>
        static Reply failure(E error)
        {
            return Reply{std::monostate{}, std::make_exception_ptr(std::move(error)), false};
        }
        static Reply hang() { return Reply{std::monostate{}, nullptr, true}; }
    };

    static TunnelStatusSnapshot connectedSnapshot(const QString &tag, double sinceSeconds = 800000000.0);
    static TunnelStatusSnapshot idleSnapshot();

    FakeCoreEngine();
    ~FakeCoreEngine() override;

    // The next call of `method` answers `reply` (queued, in order).
    void script(Method method, Reply reply);
    // While gated, each call of `method` waits for release(method).
    void setGated(Method method, bool gated);
    // Answers the oldest held call of `method`; false when none is held.
    bool release(Method method);
    // Answers the held call of `method` at `position` (0: the oldest) with
    // this answer, whatever is scripted.
    bool release(Method method, Reply reply, int position = 0);
    int heldCount(Method method) const;

    // The fake daemon's tunnel: fetchSessionSnapshot reports it, a default
    // connect starts it, stop requests end it.
    bool running = false;
    QString runningTag;
    // The last start (connect, reloadConfiguration) or stop (disconnect,
    // ensureTunnelStopped) the daemon carried out, in the order it answered;
    // a start answered with the tunnel down is none.
    std::optional<Method> lastTunnelCommand;

    QList<Call> calls() const { return m_calls; }
    QStringList callNames() const;
    int callCount(Method method) const;
    void clearCalls() { m_calls.clear(); }
    // Runs for every call as it is made (after it is recorded).
    std::function<void(const Call &)> onCall;

    QCoro::Task<TunnelStatusSnapshot> connect(TunnelRuntimeConfiguration configuration) override;
    QCoro::Task<TunnelStatusSnapshot> disconnect(bool manageHoldoff) override;
    QCoro::Task<bool> ensureTunnelStopped(bool manageHoldoff) override;
    QCoro::Task<> interruptConnect(bool manageHoldoff) override;
    QCoro::Task<QList<LatencyMeasurement>> testLatency(QList<NodeItem> nodes, CompactText rawSubscription, TunnelMode mode,
                                                       std::optional<QString> preserveActiveNode) override;
    QCoro::Task<QList<DiagnosticLogEntry>> fetchDiagnostics() override;
    QCoro::Task<TunnelStatusSnapshot> fetchSessionSnapshot() override;
    QCoro::Task<TunnelStatusSnapshot> reloadConfiguration(TunnelRuntimeConfiguration configuration) override;
    QCoro::Task<WakeSessionRepairOutcome> attemptWakeSessionRepair() override;
    // Not a daemon request: counted, not recorded among the calls.
    void beginQuit() override { ++beginQuitCount; }
    int beginQuitCount = 0;

private:
    // Records the call, waits at the gate when gated, then gives the
    // scripted reply (or none: the default applies).
    QCoro::Task<std::optional<Reply>> enter(Call call);
    // connect and reloadConfiguration: the scripted snapshot, or the tunnel
    // up on the configuration's node.
    QCoro::Task<TunnelStatusSnapshot> startTunnel(Method method, TunnelRuntimeConfiguration configuration);

    QList<Call> m_calls;
    QMap<Method, std::deque<Reply>> m_scripted;
    QMap<Method, bool> m_gated;
    struct Held {
        Completion<void> gate;
        std::shared_ptr<std::optional<Reply>> reply; // given at release
    };
    QMap<Method, std::deque<Held>> m_held;
};

} // namespace tarvo::test
