// Seeded exploration of overlapping flows: each run draws user actions and
// system events, interleaved with answers to the held engine calls, and
// checks after every step, and once everything is answered, that no flow
// undid another. A failing run prints its seed and its steps in the form of
// a regression row.
//
// TARVO_INTERLEAVING_SEEDS=N runs seeds 1..N (500 by default),
// TARVO_INTERLEAVING_SEED=N replays one, TARVO_INTERLEAVING_STEPS=N draws
// up to N steps a run (12 by default), TARVO_INTERLEAVING_VERBOSE prints
// every run's steps and the engine calls it made.

#include "ControllerFixture.h"

#include "app/Controller/CancellationError.h"
#include "app/Controller/ErrorDescription.h"
#include "app/Engine/TunDaemonError.h"
#include "platform/Concurrency/DetachedWork.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <random>
#include <iostream>
#include <sstream>

using namespace tarvo;
using namespace tarvo::test;

namespace {

using Reply = FakeCoreEngine::Reply;

enum class Action { toggle, node, mode, plus, refresh, latency, wake, activate, watchdog, quit, release };
enum class Outcome { started, stopped, refused, error, cancelled, asked };

const char *actionName(Action action)
{
    switch (action) {
    case Action::toggle: return "toggle";
    case Action::node: return "node";
    case Action::mode: return "mode";
    case Action::plus: return "plus";
    case Action::refresh: return "refresh";
    case Action::latency: return "latency";
    case Action::wake: return "wake";
    case Action::activate: return "activate";
    case Action::watchdog: return "watchdog";
    case Action::quit: return "quit";
    case Action::release: return "release";
    }
    return "?";
}

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::started: return "started";
    case Outcome::stopped: return "stopped";
    case Outcome::refused: return "refused";
    case Outcome::error: return "error";
    case Outcome::cancelled: return "cancelled";
    case Outcome::asked: return "asked";
    }
    return "?";
}

// The methods a run holds, in the order a release draws from.
const QList<Method> heldMethods = {Method::connect,         Method::reloadConfiguration, Method::disconnect,
                                   Method::ensureTunnelStopped, Method::fetchSessionSnapshot, Method::testLatency};

struct Step {
    Action action;
    // release only: which held call, and its answer.
    Method method = Method::connect;
    int position = 0;
    Outcome outcome = Outcome::asked;
    // A row's release that is skipped when the fixed flow no longer makes
    // the call.
    bool ifHeld = false;
};

// How a run begins; the waits bounded by a teardown either give up at once
// or last until the held call is answered, so a run replays the same way
// however fast the machine is.
struct Start {
    bool connected = false;
    bool teardownWaitsForever = false;
    bool quitWaitsForever = false;
    bool quitStopCheckWaitsForever = false;
};

std::string describe(const Start &start, const QList<Step> &steps)
{
    std::ostringstream out;
    out << "{" << (start.connected ? "connected" : "idle") << ", teardownWaits="
        << (start.teardownWaitsForever ? "forever" : "0") << ", quitWaits=" << (start.quitWaitsForever ? "forever" : "0")
        << ", quitStopCheck=" << (start.quitStopCheckWaitsForever ? "forever" : "0") << "}\n";
    for (const Step &step : steps) {
        out << "  " << actionName(step.action);
        if (step.action == Action::release)
            out << " " << FakeCoreEngine::name(step.method).toStdString() << "[" << step.position << "] "
                << outcomeName(step.outcome);
        out << "\n";
    }
    return out.str();
}

// Distinct errors, so an alert tells which flow it reports.
TunDaemonError connectRefused() { return TunDaemonError::notInstalled(); }
TunDaemonError connectBroken() { return TunDaemonError::socket(QStringLiteral("connection reset by the daemon")); }
TunDaemonError reloadRefused() { return TunDaemonError::socket(QStringLiteral("reload refused by the daemon")); }
TunDaemonError reloadBroken() { return TunDaemonError::invalidResponse(); }

QString errorText(const TunDaemonError &error)
{
    return describeError(std::make_exception_ptr(error));
}

class InterleavingTest : public ControllerTest {
protected:
    InterleavingTest()
    {
        timings.connectWatchdog = std::chrono::hours(1);
        timings.deferredSessionAlign = std::chrono::nanoseconds(0);
        timings.latencyProgressPoll = std::chrono::hours(1);
    }

    // One run: the steps given, then those `rng` draws (when given) up to
    // `drawn` steps; the steps run are appended to `ran`. Returns what broke.
    QStringList run(const Start &start, const QList<Step> &given, std::mt19937 *rng, int drawn, QList<Step> &ran)
    {
        violations.clear();
        if (!prepare(start))
            return violations;
        for (const Step &step : given) {
            perform(step, ran);
            if (step.action == Action::release && !step.ifHeld && ran.back().position < 0)
                violations << QStringLiteral("step %1: nothing held to release; the row no longer replays").arg(stepIndex);
        }
        for (int i = 0; rng && i < drawn; ++i)
            perform(draw(*rng), ran);
        finish();
        return violations;
    }

    // ---- Setting up ------------------------------------------------------

    bool prepare(const Start &start)
    {
        controller.reset();
        drainEvents(20);
        *engine = FakeCoreEngine();
        preferences = std::make_shared<InMemoryPreferencesStore>();
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith({QStringLiteral("HK-1"), QStringLiteral("JP-2")});
        // A refresh fails at once on loopback, without reaching out.
        snapshot.subscription->sourceURL = QUrl(QStringLiteral("https://127.0.0.1:9/api/sub/token123/clash"));
        store(snapshot);
        probe->statuses.assign(1000, 204);
        const auto unbounded = std::chrono::hours(1);
        timings.teardownWait = start.teardownWaitsForever ? unbounded : std::chrono::nanoseconds(0);
        timings.teardownStopCheckBudget = start.teardownWaitsForever ? unbounded : std::chrono::nanoseconds(0);
        timings.quitTeardownWait = start.quitWaitsForever ? unbounded : std::chrono::nanoseconds(0);
        timings.quitStopCheckBudget = start.quitStopCheckWaitsForever ? unbounded : std::chrono::nanoseconds(0);
        armsOutstanding = 0;
        AppViewModelDependencies deps = dependencies();
        deps.armStallWatchdog = [this](const QString &) { ++armsOutstanding; };
        deps.disarmStallWatchdog = [this] { --armsOutstanding; };
        controller = std::make_unique<AppViewModel>(deps);
        AppViewModel &vm = *controller;
        core().setUserWantsProxySession(false);
        vm.bootstrapOnLaunchIfNeeded();
        if (!waitUntil([&] { return core().launchBootstrapFinished; })) {
            violations << QStringLiteral("setup: the launch never finished");
            return false;
        }
        if (start.connected) {
            connectThroughSwitch();
            if (::testing::Test::HasFatalFailure())
                return false;
        }
        if (!settle()) {
            violations << QStringLiteral("setup: never settled");
            return false;
        }

        stepIndex = 0;
        quitRan = false;
        quitTask = {};
        lastSelectionStep = -1;
        lastReplacingStep = -1;
        lastWatchdog = {};
        operations.clear();
        engine->clearCalls();
        for (Method method : heldMethods)
            engine->setGated(method, true);
        engine->onCall = [this](const FakeCoreEngine::Call &) {
            if (!controller)
                return;
            sample();
        };
        QObject::connect(&vm, &AppViewModel::noticeAlertChanged, &vm, [this] {
            if (controller->noticeAlert())
                shown(controller->noticeAlert()->message, false);
        });
        QObject::connect(&vm, &AppViewModel::statusInfoMessageChanged, &vm, [this] {
            if (controller->statusInfoMessage())
                shown(*controller->statusInfoMessage(), true);
        });
        return true;
    }

    // ---- Drawing and running steps ----------------------------------------

    Step draw(std::mt19937 &rng)
    {
        std::uniform_int_distribution<int> percent(0, 99);
        int total = 0;
        for (Method method : heldMethods)
            total += engine->heldCount(method);
        const int roll = percent(rng);
        if (total > 0 && roll < 50) {
            Step step{Action::release};
            int pick = std::uniform_int_distribution<int>(0, total - 1)(rng);
            for (Method method : heldMethods) {
                if (pick < engine->heldCount(method)) {
                    step.method = method;
                    step.position = pick;
                    break;
                }
                pick -= engine->heldCount(method);
            }
            // Starts meet every answer; stops always stop, reads tell the truth
            // and a latency test measures nothing: a daemon that cannot be
            // told to stop keeps a tunnel no client could end, and the teardown
            // shows idle then by design.
            if (step.method == Method::connect || step.method == Method::reloadConfiguration) {
                const int outcome = percent(rng);
                step.outcome = outcome < 40   ? Outcome::started
                               : outcome < 50 ? Outcome::stopped
                               : outcome < 65 ? Outcome::refused
                               : outcome < 80 ? Outcome::error
                                              : Outcome::cancelled;
            }
            return step;
        }
        // The quit ends a run's new work: only now and then.
        if (roll >= 97)
            return Step{Action::quit};
        // The user and the system, the switch most often.
        static const QList<Action> others = {Action::toggle,  Action::toggle,  Action::toggle,   Action::node,
                                             Action::mode,    Action::plus,    Action::refresh,  Action::latency,
                                             Action::wake,    Action::wake,    Action::activate, Action::watchdog};
        return Step{others.at(std::uniform_int_distribution<int>(0, int(others.size()) - 1)(rng))};
    }

    void perform(Step step, QList<Step> &ran)
    {
        AppViewModel &vm = *controller;
        ++stepIndex;
        switch (step.action) {
        case Action::toggle:
            if (vm.sessionDisplayPhase().isProxyActive())
                lastReplacingStep = stepIndex; // the user's disconnect
            vm.toggleConnection();
            break;
        case Action::node: {
            const QList<NodeItem> nodes = vm.subscription()->nodes;
            const QUuid other = vm.subscription()->selectedNodeID == nodes.at(0).id ? nodes.at(1).id : nodes.at(0).id;
            const qint64 generation = core().connectionOperationGeneration;
            vm.selectNode(other);
            if (core().connectionOperationGeneration != generation)
                lastSelectionStep = stepIndex;
            break;
        }
        case Action::mode: {
            const qint64 generation = core().connectionOperationGeneration;
            vm.updateMode(vm.mode() == TunnelMode::rule ? TunnelMode::global : TunnelMode::rule);
            if (core().connectionOperationGeneration != generation)
                lastSelectionStep = stepIndex;
            break;
        }
        case Action::plus:
            if (!vm.isQuitting())
                lastReplacingStep = stepIndex;
            vm.disconnectThenTryImportFromClipboardOrPresentSheet();
            break;
        case Action::refresh:
            vm.refreshSubscription();
            break;
        case Action::latency:
            vm.testAllLatency();
            break;
        case Action::wake:
            emit events.systemDidWake();
            break;
        case Action::activate:
            emit events.applicationBecameActive();
            break;
        case Action::watchdog:
            // From here on the daemon is slow: each connect's watchdog fires
            // as soon as its start is sent.
            core().deps.timings.connectWatchdog = std::chrono::nanoseconds(0);
            break;
        case Action::quit:
            if (!quitRan) {
                quitRan = true;
                lastReplacingStep = stepIndex;
                quitTask = TaskHandle<void>::start(QStringLiteral("quit"),
                                                   [&vm](CancellationToken) { return vm.prepareForTermination(); });
            }
            break;
        case Action::release:
            if (step.position >= 0 && !engine->release(step.method, reply(step.outcome, step.method), step.position))
                step.position = -1;
            break;
        }
        ran.append(step);
        if (!settle()) {
            violations << QStringLiteral("step %1: the flows never settled").arg(stepIndex);
            return;
        }
        checkWhileRunning();
    }

    static Reply reply(Outcome outcome, Method method = Method::connect)
    {
        switch (outcome) {
        case Outcome::stopped:
            return Reply::snapshot(FakeCoreEngine::idleSnapshot());
        case Outcome::refused:
            return method == Method::reloadConfiguration ? Reply::failure(reloadRefused()) : Reply::failure(connectRefused());
        case Outcome::error:
            return method == Method::reloadConfiguration ? Reply::failure(reloadBroken()) : Reply::failure(connectBroken());
        case Outcome::cancelled:
            return Reply::failure(CancellationError());
        case Outcome::started:
        case Outcome::asked:
            break;
        }
        // What the daemon does when asked: starts the tunnel on the asked
        // node, stops it, reports it, measures nothing.
        return Reply{};
    }

    // Answers everything still held, oldest first, until nothing is asked.
    void finish()
    {
        for (int round = 0; round < 200; ++round) {
            std::optional<Method> next;
            for (Method method : heldMethods) {
                if (engine->heldCount(method) > 0) {
                    next = method;
                    break;
                }
            }
            if (!next)
                break;
            engine->release(*next);
            if (!settle()) {
                violations << QStringLiteral("end: the flows never settled");
                return;
            }
        }
        checkSettled();
    }

    // ---- Waiting for the flows ---------------------------------------------

    // Handles the flows hold: every operation that owned the slot and every
    // connect watchdog scheduled, as seen at each turn and at each engine call.
    void sample()
    {
        const AppViewModel::Core &k = core();
        if (k.connectionOperationTask.isValid()
            && std::find(operations.begin(), operations.end(), k.connectionOperationTask) == operations.end())
            operations.push_back(k.connectionOperationTask);
        if (k.connectWatchdogTask.isValid())
            lastWatchdog = k.connectWatchdogTask;
    }

    QString fingerprint() const
    {
        const AppViewModel::Core &k = core();
        int held = 0;
        for (Method method : heldMethods)
            held += engine->heldCount(method);
        return QStringLiteral("%1/%2/%3/%4/%5/%6/%7/%8/%9")
            .arg(engine->calls().size())
            .arg(held)
            .arg(int(k.sessionDisplayPhase.kind()))
            .arg(k.connectionOperationGeneration)
            .arg(k.tasks.size())
            .arg(int(k.isTestingLatency) + 2 * int(k.isImporting) + 4 * int(k.isImportPrepInFlight)
                 + 8 * int(k.isRefreshingSubscription))
            .arg(armsOutstanding)
            .arg(int(engine->running))
            .arg(k.connectionOperationTask.isValid());
    }

    // Runs the event loop until nothing moves: no event handled, no detached
    // work running and the same state for a few turns in a row.
    bool settle(std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QThreadPool *pool = blockingWorkPool();
        QElapsedTimer elapsed;
        elapsed.start();
        QString last = fingerprint();
        int quiet = 0;
        while (elapsed.elapsed() < bound.count()) {
            const bool handled = dispatcher->processEvents(QEventLoop::AllEvents);
            sample();
            const QString now = fingerprint();
            const bool moving =
                handled || pool->activeThreadCount() > 0 || core().isRefreshingSubscription || now != last;
            last = now;
            quiet = moving ? 0 : quiet + 1;
            if (quiet >= 3)
                return true;
            if (!handled)
                QThread::yieldCurrentThread();
        }
        return false;
    }

    // ---- The invariants -----------------------------------------------------

    // After every step.
    void checkWhileRunning()
    {
        const AppViewModel::Core &k = core();
        // A connect on screen is bounded from the moment it shows: its
        // watchdog is pending (or firing), through the wait for the launch
        // bootstrap and the stop check as well as the start, unless a
        // teardown to idle is under way (the quit's or the import's, which
        // clear the watchdog first and end by showing idle).
        if (k.sessionDisplayPhase.kind() == TunnelSessionDisplayPhase::Kind::connecting) {
            const bool watchdogPending = lastWatchdog.isValid() && !lastWatchdog.isFinished();
            if (!watchdogPending && !k.isImportPrepInFlight && !k.isQuitting)
                violations << QStringLiteral("step %1: connecting without a watchdog").arg(stepIndex);
        }
        int live = 0;
        for (const TaskHandle<void> &operation : operations)
            live += !operation.isFinished() && !operation.isCancelled() ? 1 : 0;
        if (live > 1)
            violations << QStringLiteral("step %1: %2 connection operations run at once").arg(stepIndex).arg(live);
    }

    // Once everything is answered.
    void checkSettled()
    {
        const AppViewModel::Core &k = core();
        const TunnelSessionDisplayPhase phase = k.sessionDisplayPhase;
        const QString where = QStringLiteral("end (phase %1, daemon %2)")
                                  .arg(int(phase.kind()))
                                  .arg(engine->running ? QStringLiteral("up") : QStringLiteral("down"));
        if (phase.isBusy())
            violations << where + QStringLiteral(": still busy");
        if (k.connectionOperationTask.isValid())
            violations << where + QStringLiteral(": an operation still owns the slot");
        if (armsOutstanding != 0)
            violations << where + QStringLiteral(": %1 stall-watchdog arms outstanding").arg(armsOutstanding);
        if (k.isTestingLatency || k.isImportPrepInFlight || k.isImporting)
            violations << where + QStringLiteral(": a busy flag stays up");
        if (quitRan) {
            if (!quitTask.isFinished())
                violations << where + QStringLiteral(": the quit never ended");
            const bool lastIsStop = engine->lastTunnelCommand == Method::disconnect
                                    || engine->lastTunnelCommand == Method::ensureTunnelStopped;
            if (engine->running || !lastIsStop)
                violations << where + QStringLiteral(": the quit left the daemon's last word a start");
            return;
        }
        if (phase.isProxyActive() && !engine->running)
            violations << where + QStringLiteral(": shows connected while the tunnel is down");
        if (!phase.isProxyActive() && !phase.isBusy() && engine->running)
            violations << where + QStringLiteral(": shows not connected while the tunnel is up");
    }

    // An alert (or, `banner`, a status banner) as it appears.
    void shown(const QString &text, bool banner)
    {
        const AppViewModel::Core &k = core();
        const QString what = QStringLiteral("step %1: %2 \"%3\"")
                                 .arg(stepIndex)
                                 .arg(banner ? QStringLiteral("banner") : QStringLiteral("alert"))
                                 .arg(text);
        if (quitRan) {
            violations << what + QStringLiteral(" shown during the quit");
            return;
        }
        static const QString rolledBack =
            localized("Configuration change failed; reverted to previous settings.", "Hot reload rolled back");
        static const QString timedOut = localized("Connection timed out. Please try again.", "Connect watchdog alert");
        // A hot reload's outcome (its failure precedes its own teardown) is
        // shown only while nothing replaced the change.
        if (text == rolledBack || text == errorText(reloadRefused()) || text == errorText(reloadBroken())) {
            if (lastReplacingStep > lastSelectionStep)
                violations << what + QStringLiteral(" after the user replaced the change");
            return;
        }
        // A refresh's and the latency test's notices are about those flows only.
        if (k.isRefreshingSubscription
            || text == localized("Connect first to test latency.", "Latency requires active connection"))
            return;
        const auto kind = k.sessionDisplayPhase.kind();
        const bool overNewer = kind == TunnelSessionDisplayPhase::Kind::proxyActive
                               || (kind == TunnelSessionDisplayPhase::Kind::connecting && text != timedOut);
        if (overNewer)
            violations << what + QStringLiteral(" shown over a newer session (phase %1)").arg(int(kind));
    }

    int stepIndex = 0;
    int armsOutstanding = 0;
    bool quitRan = false;
    TaskHandle<void> quitTask;
    int lastSelectionStep = -1;
    int lastReplacingStep = -1;
    TaskHandle<void> lastWatchdog; // the latest connect watchdog
    std::vector<TaskHandle<void>> operations;
    QStringList violations;
};

int maxSteps()
{
    bool ok = false;
    const int steps = qEnvironmentVariableIntValue("TARVO_INTERLEAVING_STEPS", &ok);
    return ok && steps >= 6 ? steps : 12;
}

int seedCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("TARVO_INTERLEAVING_SEEDS", &ok);
    return ok && count > 0 ? count : 500;
}

} // namespace

TEST_F(InterleavingTest, NoSeededInterleavingOfFlowsUndoesAnother)
{
    bool one = false;
    const int onlySeed = qEnvironmentVariableIntValue("TARVO_INTERLEAVING_SEED", &one);
    const int first = one ? onlySeed : 1;
    const int last = one ? onlySeed : seedCount();
    int failed = 0;
    for (int seed = first; seed <= last; ++seed) {
        std::mt19937 rng(quint32(seed) * 2654435761u);
        Start start;
        start.connected = rng() % 2 == 0;
        start.teardownWaitsForever = rng() % 2 == 0;
        start.quitWaitsForever = rng() % 2 == 0;
        start.quitStopCheckWaitsForever = rng() % 2 == 0;
        const int steps = 6 + int(rng() % quint32(std::max(1, maxSteps() - 5)));
        QList<Step> ran;
        const QStringList broken = run(start, {}, &rng, steps, ran);
        if (::testing::Test::HasFatalFailure())
            return;
        if (qEnvironmentVariableIsSet("TARVO_INTERLEAVING_VERBOSE"))
            std::cout << "seed " << seed << " " << describe(start, ran) << engine->callNames().join(QLatin1Char(' ')).toStdString()
                      << "\n";
        if (!broken.isEmpty()) {
            ADD_FAILURE() << "seed " << seed << " (replay: TARVO_INTERLEAVING_SEED=" << seed << ")\nstart "
                          << describe(start, ran) << "broke:\n  " << broken.join(QStringLiteral("\n  ")).toStdString();
            if (++failed >= 5)
                return;
        }
    }
}

// Runs the exploration found, each a fault it showed, replayed step by step.
TEST_F(InterleavingTest, RunsThatOnceUndidAnotherFlow)
{
    using A = Action;
    using O = Outcome;
    const auto release = [](Method method, int position = 0, Outcome outcome = O::asked) {
        return Step{A::release, method, position, outcome};
    };
    struct Row {
        const char *name;
        Start start;
        QList<Step> steps;
    };
    const QList<Row> rows = {
        {"a failed connect given up by the quit while its stop runs shows no alert",
         {false, false, false, true},
         {Step{A::toggle}, release(Method::ensureTunnelStopped), release(Method::connect, 0, O::refused),
          Step{A::quit}, release(Method::ensureTunnelStopped)}},
        {"a failed wake recovery given up by the quit while its stop runs shows no banner",
         {true, false, false, true},
         {Step{A::wake}, release(Method::fetchSessionSnapshot), release(Method::ensureTunnelStopped),
          release(Method::connect, 0, O::refused), Step{A::quit}, release(Method::ensureTunnelStopped)}},
        {"a hot reload the engine ends as cancelled neither rolls back nor reports",
         {true, false, false, false},
         {Step{A::mode}, release(Method::reloadConfiguration, 0, O::cancelled),
          Step{A::release, Method::reloadConfiguration, 0, O::cancelled, true}}},
        {"the stop sent beside a user disconnect lands before the next connect's start",
         {true, true, false, false},
         {Step{A::mode}, Step{A::toggle}, release(Method::disconnect), Step{A::toggle},
          release(Method::ensureTunnelStopped, 1)}},
        {"the stop check of a connect given up by the import's teardown lands before the next connect's start",
         {false, false, false, false},
         {Step{A::toggle}, Step{A::plus}, release(Method::ensureTunnelStopped, 1), release(Method::disconnect),
          release(Method::ensureTunnelStopped, 1), Step{A::toggle}, release(Method::ensureTunnelStopped, 1)}},
        {"an alignment does not adopt a tunnel that a late start's stop is taking down",
         {true, true, false, false},
         {Step{A::mode}, Step{A::toggle}, release(Method::ensureTunnelStopped), release(Method::disconnect),
          Step{A::wake}, release(Method::reloadConfiguration, 0, O::started),
          release(Method::fetchSessionSnapshot)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QList<Step> ran;
        const QStringList broken = run(row.start, row.steps, nullptr, 0, ran);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(broken.isEmpty()) << describe(row.start, ran) << "broke:\n  "
                                      << broken.join(QStringLiteral("\n  ")).toStdString();
    }
}
