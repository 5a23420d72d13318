#pragma once

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelCore.h"
#include "app/Controller/ConnectivityProbe.h"
#include "app/DeviceTimeDiagnosis.h"
#include "app/Persistence/AppStateStore.h"
#include "app/Services/SubscriptionImporter.h"
#include "platform/ApplicationTermination.h"
#include "platform/Concurrency/Completion.h"
#include "platform/DaemonUninstallRunner.h"
#include "platform/PreferredLanguages.h"
#include "platform/SystemEvents.h"
#include "platform/SystemLog.h"
#include "support/FakeCoreEngine.h"
#include "support/InMemoryPreferencesStore.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/ScopedStorageBase.h"
#include "TarvoMacCore/MacUserProxySessionIntentStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include <gtest/gtest.h>

#include <deque>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tarvo::test {

using Method = FakeCoreEngine::Method;

// Counts the requests instead of ending the process, so a test can check that a quit was asked for
// and carry on.
class CountingTermination final : public ApplicationTermination {
public:
    void requestTermination() override { ++requests; }
    int requests = 0;
};

class FixedLanguages final : public PreferredLanguages {
public:
    QStringList preferredLanguages() const override { return languages; }
    QStringList languages{QStringLiteral("en-US")};
};

// Answers each HEAD request from a queue (nothing: the request failed); a
// gated probe holds each request until the test releases it.
class ScriptedConnectivityProbe final : public ConnectivityProbe {
public:
    // The request is recorded before it is answered, so held and failed ones are listed too. With
    // statuses {204, 500} and no gate, the first request gets 204, the second 500 and the third an
    // empty result.
    QCoro::Task<std::optional<int>> head(QUrl url, std::chrono::milliseconds timeout) override
    {
        requests.append({url, timeout});
        Completion<std::optional<int>> answer;
        if (gated) {
            // The queue holds a copy that shares its state with the completion awaited below, so
            // setting the copy in releaseNext() resumes this request.
            held.push_back(answer);
        } else {
            answer.setValue(statuses.empty() ? std::optional<int>() : statuses.front());
            if (!statuses.empty())
                statuses.pop_front();
        }
        const std::optional<int> status = co_await answer;
        co_return status;
    }
    // Answers the request held longest, with the status at the front of the queue now, not at the
    // time of the request; a test can thus script the answer while the request waits. Returns
    // false when none is held. Clearing gated affects later requests only; those already held
    // still need this call.
    bool releaseNext()
    {
        if (held.empty())
            return false;
        Completion<std::optional<int>> next = held.front();
        held.pop_front();
        next.setValue(statuses.empty() ? std::optional<int>() : statuses.front());
        if (!statuses.empty())
            statuses.pop_front();
        return true;
    }

    struct Request {
        QUrl url;
        std::chrono::milliseconds timeout;
    };
    QList<Request> requests;
    std::deque<std::optional<int>> statuses;
    bool gated = false;
    std::deque<Completion<std::optional<int>>> held;
};

// Gives the scripted outcome on the worker thread that runs it.
class ScriptedUninstallRunner final : public DaemonUninstallRunner {
public:
    // Runs no script: it notes the path and returns the scripted outcome. The lock covers both
    // because this happens off the test's thread, so a test that touches them while a run may be
    // under way needs the mutex as well.
    DaemonUninstallOutcome run(const QString &scriptPath) override
    {
        QMutexLocker lock(&mutex);
        ranWith.append(scriptPath);
        return outcome;
    }
    // The flag can only turn a yes into a no. The base class check still applies, so a test that
    // wants true must supply a path which passes it.
    bool isRunnable(const QString &scriptPath) const override
    {
        return runnable && DaemonUninstallRunner::isRunnable(scriptPath);
    }
    QMutex mutex;
    QStringList ranWith;
    DaemonUninstallOutcome outcome = DaemonUninstallOutcome::succeeded();
    bool runnable = true;
};

// A controller over doubles: the fake engine, preferences in memory, a
// support directory of its own, a hand-moved clock and scaled timings.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
    {
        // A fixed start time, set before a controller exists, keeps results that depend on time
        // the same from run to run.
        clock->setUnixSeconds(1'800'000'000);
        previousLogSink = SystemLog::installSink([this](const QString &line) { systemLog.append(line); });
    }
    ~ControllerTest() override
    {
        // The order matters. The controller goes while its doubles and the log sink still exist,
        // then pending events run out, and only then is the old sink put back. The installed sink
        // captures this fixture and must not outlive it.
        controller.reset();
        drainEvents(20);
        SystemLog::installSink(previousLogSink);
    }

    // Returned by value so that a derived fixture can swap single entries before it builds the
    // controller. The timings are copied here, so changing the fixture's timings after make() has
    // no effect on that controller.
    AppViewModelDependencies dependencies()
    {
        AppViewModelDependencies deps;
        deps.preferences = preferences;
        deps.engine = engine;
        deps.importer = std::make_shared<SubscriptionImporter>(*preferences, SubscriptionParser::standard(),
                                                               QString(), QStringLiteral("1.0"));
        deps.termination = termination;
        deps.languages = languages;
        deps.uninstallRunner = uninstallRunner;
        // Reads and clears the flag in one step, so a request is reported once; asking again gives
        // false.
        deps.consumeReconnectRequest = [this] { return std::exchange(reconnectRequested, false); };
        deps.connectivityProbe = probe;
        deps.connectivityCheckURL = QUrl(QStringLiteral("https://check.invalid/generate_204"));
        deps.clock = clock;
        // No probe servers: no skew is ever measured unless a test says so.
        deps.deviceTime = std::make_shared<DeviceTimeDiagnosis>(QList<QUrl>(), *clock);
        deps.systemEvents = &events;
        // Both hooks write to one list, so a test can check their order as well as their number.
        deps.armStallWatchdog = [this](const QString &reason) { watchdog.append(QStringLiteral("arm:") + reason); };
        deps.disarmStallWatchdog = [this] { watchdog.append(QStringLiteral("disarm")); };
        deps.timings = timings;
        return deps;
    }

    AppViewModel &make()
    {
        controller = std::make_unique<AppViewModel>(dependencies());
        return *controller;
    }
    AppViewModel::Core &core() const { return controller->coreForTesting(); }
    // A table's next row: the last row's controller gone and a fresh engine.
    void startOver()
    {
        controller.reset();
        drainEvents();
        *engine = FakeCoreEngine();
    }

    static NodeItem node(const QString &name)
    {
        NodeItem n;
        n.id = QUuid::createUuid();
        n.name = name;
        return n;
    }
    static SubscriptionRecord subscriptionWith(const QStringList &names, int selected = 0)
    {
        SubscriptionRecord r;
        r.sourceURL = QUrl(QStringLiteral("https://sub.example.com/api/sub/token123/clash"));
        r.rawContent = CompactText(QByteArrayLiteral("{\"outbounds\":[]}"));
        for (const QString &name : names)
            r.nodes.append(node(name));
        if (selected >= 0 && selected < r.nodes.size())
            r.selectedNodeID = r.nodes.at(selected).id;
        r.importedAt = ReferenceDate(800000000);
        return r;
    }
    void store(const AppSnapshot &snapshot)
    {
        AppStateStore(*preferences).save(snapshot);
    }
    // What the store holds once the controller's queued saves are written.
    AppSnapshot stored() const
    {
        if (controller) {
            EXPECT_TRUE(waitUntil([&] { return controller->coreForTesting().savesSettled(); }));
        }
        return AppStateStore(*preferences).load();
    }
    void storeWithSubscription(const QStringList &names = {QStringLiteral("HK-1"), QStringLiteral("JP-2")})
    {
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith(names);
        store(snapshot);
    }

    // Brings the made controller to proxy-active through the switch and lets
    // the availability check that follows finish (with a good answer unless
    // the test scripted others).
    void connectThroughSwitch()
    {
        if (probe->statuses.empty())
            probe->statuses = {204, 204};
        // A result left from an earlier connect would satisfy the last wait below at once, before
        // the new check has finished.
        core().currentNodeAvailable.reset();
        controller->toggleConnection();
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return controller->sessionDisplayPhase().isProxyActive(); }));
        ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
        ASSERT_TRUE(waitUntil([&] { return core().currentNodeAvailable.has_value(); }));
    }

    QStringList logMessages() const
    {
        QStringList messages;
        for (const DiagnosticLogEntry &entry : controller->diagnostics())
            messages.prepend(entry.message); // oldest first
        return messages;
    }
    QStringList logLines() const
    {
        QStringList lines;
        for (const DiagnosticLogEntry &entry : controller->diagnostics())
            lines.prepend(entry.category + QLatin1Char(':') + entry.message);
        return lines;
    }
    // Compares whole messages, so a part of a logged text does not match.
    bool logged(const QString &message) const { return logMessages().contains(message); }
    // From here on, each value the made controller's banner takes, in order.
    void recordBanners()
    {
        // Call it after make(). The controller is also the context object, so the connection ends
        // with it and a new controller needs a new call. A cleared banner is recorded as an empty
        // value.
        QObject::connect(controller.get(), &AppViewModel::statusInfoMessageChanged, controller.get(),
                         [this] { banners.append(controller->statusInfoMessage()); });
    }

    void writeTunnelDiagnostics(const QStringList &messages)
    {
        QJsonArray array;
        double t = 800000000;
        for (const QString &message : messages) {
            array.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                     {"timestamp", t++},
                                     {"category", "tunnel"},
                                     {"message", message}});
        }
        QDir().mkpath(storage.supportPath());
        QFile file(storage.supportPath() + QStringLiteral("/tunnel-diagnostics.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(array).toJson());
    }
    static bool intentFileSaysWanted() { return MacUserProxySessionIntentStore::wantsSession(); }
    // A failed wake recovery `seconds` ago on the monotonic clock.
    void noteWakeRecoveryFailureSecondsAgo(double seconds)
    {
        core().lastWakeRecoveryFailureAt =
            clock->monotonicNow()
            - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    ScopedStorageBase storage;
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<FakeCoreEngine> engine = std::make_shared<FakeCoreEngine>();
    std::shared_ptr<CountingTermination> termination = std::make_shared<CountingTermination>();
    std::shared_ptr<FixedLanguages> languages = std::make_shared<FixedLanguages>();
    std::shared_ptr<ScriptedUninstallRunner> uninstallRunner = std::make_shared<ScriptedUninstallRunner>();
    std::shared_ptr<ScriptedConnectivityProbe> probe = std::make_shared<ScriptedConnectivityProbe>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SystemEvents events;
    Timings timings = [] {
        Timings t;
        // Long enough never to fire unless a test scales it down: a banner
        // shown inside an operation is still there when the test reads it.
        t.connectWatchdog = std::chrono::hours(1);
        t.statusInfoDismiss = std::chrono::hours(1);
        t.deferredSessionAlign = std::chrono::milliseconds(20);
        t.latencyProgressPoll = std::chrono::milliseconds(10);
        t.quitTeardownWait = std::chrono::milliseconds(300);
        t.teardownWait = std::chrono::milliseconds(300);
        // A held status read stays held unless a test scales this down.
        t.teardownStopCheckBudget = std::chrono::hours(1);
        return t;
    }();
    bool reconnectRequested = false;
    QStringList watchdog;
    QStringList systemLog;
    QList<std::optional<QString>> banners; // see recordBanners()
    SystemLog::Sink previousLogSink;
    std::unique_ptr<AppViewModel> controller;
};

} // namespace tarvo::test
