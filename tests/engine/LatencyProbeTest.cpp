/*
 * Runs the engine's latency test end to end against a fake control daemon, a fake probe executable
 * and local TCP or HTTP peers. A typical test feeds the engine a session snapshot with the port
 * and accounts, scripts the probe executable, calls testLatency and then checks both the
 * measurements and what the executable was given. The snapshot has to come first, because an
 * engine without a probe description returns an empty list. Progress reports collect in a fixture
 * list guarded by a mutex, and several tests wait on that list to act while a probe is still
 * running. Further tests cover time bounds, stopping, the sweep of stale request files, line
 * parsing and the default settings.
 */
#include "app/Engine/ProbeProcessRunner.h"
#include "app/Engine/ProbeRequestFile.h"
#include "app/Engine/TunDaemonEngine.h"
#include "support/FakeProbeDaemon.h"
#include "support/FakeTunDaemon.h"
#include "support/NginxFixture.h"
#include "platform/Concurrency/TaskHandle.h"
#include "support/RunTask.h"
#include "support/ScopedStorageBase.h"
#include "support/ScriptedTcpPeer.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "app/Engine/GeoUpdateManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QSet>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

using namespace std::chrono_literals;
using tarvo::LatencyMeasurement;
using tarvo::NodeItem;
using tarvo::TunDaemonEngine;
using tarvo::TunProbeAccount;
using tarvo::TunProbeSpec;
using tarvo::test::FakeProbeDaemon;
using tarvo::test::FakeTunDaemon;
using tarvo::test::runTask;
using Action = FakeTunDaemon::Action;
using Results = tarvo::ProbeProcessRunner::Results;

namespace {

// The name pairs a node with the account of the same tag, while the random id pairs it with its
// measurement. Two calls with one name give different nodes, so a test must keep the node it
// passed in to look up its value.
NodeItem node(const char *name)
{
    NodeItem n;
    n.id = QUuid::createUuid();
    n.name = QString::fromUtf8(name);
    return n;
}

// Counts the connections made to it; nothing answers.
class CountingListener {
public:
    CountingListener()
    {
        // No port is given, so the system picks a free one and url() reads it back.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is drained until
            // it returns null. Deleting the socket closes the connection without an answer.
            while (auto *s = server.nextPendingConnection()) {
                ++connections;
                s->deleteLater();
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(server.serverPort())); }
    QTcpServer server;
    int connections = 0;
};

class ProbeTest : public ::testing::Test {
protected:
    ProbeTest()
    {
        // The members are already built when this body runs, so the listener has its port before
        // its URL is copied into the engine's settings.
        daemon.start();
        engine = makeEngine(listener.url());
    }

    // The engine's settings for the fake daemon, its probe and the local check.
    TunDaemonEngine::Settings fakeSettings() const
    {
        // The sink is cleared here, so users of these settings put in their own:
        // collectingSettings stores the reports, other tests pass a function that does nothing.
        TunDaemonEngine::Settings s = daemon.engineSettings(nullptr);
        s.progressSink = {};
        s.daemonExecutablePath = probe.executablePath();
        s.temporaryDirectory = requests.path();
        s.connectivityCheckURL = listener.url();
        return s;
    }
    // The same, with every progress report kept in `progress`.
    TunDaemonEngine::Settings collectingSettings()
    {
        TunDaemonEngine::Settings s = fakeSettings();
        s.progressSink = [this](const Results &r) {
            // Tests hold the same mutex while they read the list, so a report may arrive on
            // another thread during a wait.
            std::lock_guard lock(progressMutex);
            progress.append(r);
        };
        return s;
    }

    // A zero progress interval hands on every accepted line, so a test sees each step.
    std::unique_ptr<TunDaemonEngine> makeEngine(QUrl checkURL, std::chrono::milliseconds directTimeout = 3s,
                                                std::chrono::milliseconds progressInterval = 0ms)
    {
        // Engines made here report into the fixture's one list, so a test that replaces its engine
        // also sees what the earlier one reported unless it clears the list.
        TunDaemonEngine::Settings s = collectingSettings();
        s.connectivityCheckURL = std::move(checkURL);
        s.directProbeTimeout = directTimeout;
        s.progressInterval = progressInterval;
        return std::make_unique<TunDaemonEngine>(std::move(s));
    }

    // The daemon reports a session on `active` with accounts for `accounts`.
    void session(TunDaemonEngine &e, std::optional<QString> active, const QStringList &accounts)
    {
        // Credentials are derived from the tag, which lets a test predict the request file: tag C
        // becomes user u-C with password pw-C on port 2080.
        TunProbeSpec spec{2080, {}};
        for (const auto &tag : accounts)
            spec.accounts.append(TunProbeAccount{tag, "u-" + tag, "pw-" + tag});
        QJsonObject reply{{"ok", true}, {"running", true}, {"probe", spec.toJson()}};
        // Leaving the tag out of the reply is what makes a session without an active node; the
        // engine then has nothing to measure directly.
        if (active)
            reply.insert("tag", *active);
        // The reply must be queued before the fetch that consumes it. A failed assertion in this
        // helper ends the helper, not the test that called it.
        daemon.enqueue(Action::reply(reply));
        runTask(e.fetchSessionSnapshot());
        ASSERT_TRUE(e.probe());
    }

    // Blocks until the measurements are in, for at most 60 s. Tests that must act during a run
    // start testLatency through a TaskHandle instead.
    QList<LatencyMeasurement> test(TunDaemonEngine &e, const QList<NodeItem> &nodes)
    {
        return runTask(e.testLatency(nodes, tarvo::CompactText(), tarvo::TunnelMode::rule, std::nullopt), 60s);
    }

    // Looks the node up by id, so the order of the list does not matter here. Both an unreachable
    // node and a missing one give nullopt, but a missing one also fails the test.
    static std::optional<qint64> valueOf(const QList<LatencyMeasurement> &ms, const NodeItem &n)
    {
        for (const auto &m : ms)
            if (m.nodeID == n.id) {
                // A measurement has a value exactly when it is reachable; this is checked on each
                // lookup, whatever value the caller expects.
                EXPECT_EQ(m.isReachable, m.valueMilliseconds.has_value());
                return m.valueMilliseconds;
            }
        ADD_FAILURE() << "no measurement for " << n.name.toStdString();
        return std::nullopt;
    }

    // Hidden and system entries are included so that a leftover dot file or special file also
    // counts as something left behind.
    bool requestDirectoryEmpty() const { return QDir(requests.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); }

    FakeTunDaemon daemon;
    FakeProbeDaemon probe;
    // Holds the request files; it goes with its contents when the fixture is destroyed.
    QTemporaryDir requests;
    CountingListener listener;
    std::unique_ptr<TunDaemonEngine> engine;
    std::mutex progressMutex;
    // Each entry is the whole map at the time of the report, not the change since the last one.
    QList<Results> progress;
};

} // namespace

TEST_F(ProbeTest, WithoutAnActiveNodeEveryNodeWithAnAccountGoesToTheDaemon)
{
    // Four nodes meet three accounts. D has none, so it is left out of the request but must still
    // come back as an unreachable measurement.
    session(*engine, std::nullopt, {"A", "B", "C"});
    FakeProbeDaemon::Script script;
    script.answerRequest = true;
    script.delays = {{"A", 120}, {"C", 0}};
    script.failTags = {"B"};
    probe.setScript(script);

    const auto a = node("A"), b = node("B"), c = node("C"), d = node("D without account");
    // Under a umask of 077 a file created with mode 0666 would also end up as 0600. With a umask
    // of 0 the mode seen below is the one asked for. The old value is restored before the first
    // assertion that could leave the test.
    const auto old = ::umask(0); // the file's mode must not depend on the umask
    const auto ms = test(*engine, {d, c, b, a});
    ::umask(old);

    ASSERT_EQ(ms.size(), 4);
    // Input order, whatever order the daemon printed in.
    EXPECT_EQ(ms[0].nodeID, d.id);
    EXPECT_EQ(ms[3].nodeID, a.id);
    EXPECT_EQ(valueOf(ms, a), 120);
    EXPECT_EQ(valueOf(ms, b), std::nullopt);
    EXPECT_EQ(valueOf(ms, c), 0) << "a delay of 0 is a reachable node";
    EXPECT_EQ(valueOf(ms, d), std::nullopt);
    EXPECT_EQ(listener.connections, 0) << "no direct measurement without an active node";

    const auto runs = probe.runs();
    ASSERT_EQ(runs.size(), 1);
    const auto &run = runs[0];
    EXPECT_EQ(run.arguments, (QStringList{"--probe", run.requestPath}));
    EXPECT_EQ(QFileInfo(run.requestPath).absolutePath(), QFileInfo(requests.path()).absoluteFilePath());
    // Upper-case hex digits in groups of 8, 4, 4, 4 and 12. The launch sweep depends on this
    // shape: the same name in lower case is left alone there.
    EXPECT_TRUE(QFileInfo(run.requestPath).fileName().contains(
        QRegularExpression("^tarvo-probe-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json$")));
    EXPECT_TRUE(run.regularFile);
    EXPECT_EQ(run.mode, 0600);
    ASSERT_TRUE(run.request);
    EXPECT_EQ(run.request->value("timeout"), QJsonValue(8));
    EXPECT_EQ(run.request->value("url").toString(), listener.url().toString());
    // The request keeps the input order with D taken out, so {d, c, b, a} becomes C, B, A: index 0
    // is C and index 2 is A.
    const QJsonArray entries = run.request->value("nodes").toArray();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].toObject(), (QJsonObject{{"tag", "C"}, {"port", 2080}, {"user", "u-C"}, {"password", "pw-C"}}));
    EXPECT_EQ(entries[2].toObject().value("tag").toString(), QStringLiteral("A"));
    EXPECT_TRUE(requestDirectoryEmpty()) << "the request file must be gone";
    EXPECT_FALSE(engine->probeInFlight());
}

TEST_F(ProbeTest, ResultLinesAreFilteredAndTheLatestValuePerTagCounts)
{
    session(*engine, std::nullopt, {"A", "B", "C", "D", "E", "F", "G"});
    FakeProbeDaemon::Script script;
    // Three lines are accepted: A at 120, A again at 90, and B at 7.0. B's first line has the
    // wrong type, D's delay is a fraction, E's success is a string and F's delay is a string, so
    // none of those set a value.
    script.lines = {
        "probe starting",                                               // not JSON
        FakeProbeDaemon::resultLine("A", 120),
        "{\"type\":\"progress\",\"tag\":\"B\",\"success\":true,\"delay\":5}",
        FakeProbeDaemon::resultLine("C", 50, false),                    // success false
        "{\"type\":\"result\",\"tag\":\"D\",\"success\":true,\"delay\":1.5}",
        "{\"type\":\"result\",\"tag\":\"E\",\"success\":\"true\",\"delay\":5}",
        "{\"type\":\"result\",\"tag\":\"F\",\"success\":true,\"delay\":\"5\"}",
        "[\"result\"]",
        "",
        FakeProbeDaemon::resultLine("A", 90),
        "{\"type\":\"result\",\"tag\":\"B\",\"success\":true,\"delay\":7.0}", // a whole number
    };
    script.trailing = FakeProbeDaemon::resultLine("G", 1); // no line feed: dropped
    script.chunkBytes = 5; // lines arrive in pieces
    script.exitCode = 3;   // an error status does not void the results
    probe.setScript(script);

    const QList<NodeItem> nodes{node("A"), node("B"), node("C"), node("D"), node("E"), node("F"), node("G")};
    const auto ms = test(*engine, nodes);
    // In the order of the nodes A to G. A ends at 90 because the later line replaces 120, and G
    // has nothing because its line was never finished.
    const std::vector<std::optional<qint64>> expected{90, 7, {}, {}, {}, {}, {}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(valueOf(ms, nodes[int(i)]), expected[i]) << nodes[int(i)].name.toStdString();

    std::lock_guard lock(progressMutex);
    // The fixture's engine has an interval of zero, so three accepted lines give three reports.
    // The second report replaces A's value in the map, and the third adds B beside it.
    ASSERT_EQ(progress.size(), 3) << "one write per accepted line";
    EXPECT_EQ(progress[0], (Results{{"A", 120}}));
    EXPECT_EQ(progress[1], (Results{{"A", 90}}));
    EXPECT_EQ(progress[2], (Results{{"A", 90}, {"B", 7}}));
}

TEST_F(ProbeTest, ProgressIsHandedOnAtMostOncePerIntervalAndWholeAtTheEnd)
{
    {
        SCOPED_TRACE("50,000 results within one interval");
        // With an interval of one hour no report can fall due between the first result and the end
        // of the run.
        engine = makeEngine(listener.url(), 3s, 1h);
        QStringList tags;
        QList<NodeItem> nodes;
        for (int i = 0; i < 50'000; ++i) {
            tags.append(QStringLiteral("n-%1").arg(i));
            nodes.append(node(qPrintable(tags.last())));
        }
        // A new engine knows no session, so the snapshot has to be fetched again after the engine
        // is replaced.
        session(*engine, std::nullopt, tags);
        FakeProbeDaemon::Script script;
        script.answerRequest = true;
        script.stderrNoise = false;
        probe.setScript(script);
        const auto ms = test(*engine, nodes);
        EXPECT_EQ(ms.size(), nodes.size());
        std::lock_guard lock(progressMutex);
        // Fatal, because last() below needs a list that is not empty.
        ASSERT_FALSE(progress.isEmpty());
        // At most two rather than exactly two, so a single report that already holds everything
        // also passes.
        EXPECT_LE(progress.size(), 2) << "the first result, then the whole map at the end";
        EXPECT_EQ(progress.last().size(), 50'000);
        // The next block waits on the last entry of this same list, so the large map must not stay
        // in it.
        progress.clear();
    }
    {
        SCOPED_TRACE("a daemon that goes quiet still has its held-back results handed on");
        engine = makeEngine(listener.url(), 3s, 50ms);
        session(*engine, std::nullopt, {"A", "B", "C"});
        FakeProbeDaemon::Script script;
        script.lines = {FakeProbeDaemon::resultLine("A", 1), FakeProbeDaemon::resultLine("B", 2)};
        // No line follows B. If the interval were looked at just when a line arrives, B would stay
        // held back until the run ended.
        script.hang = true;
        probe.setScript(script);
        TunDaemonEngine &e = *engine;
        const QList<NodeItem> nodes{node("A"), node("B"), node("C")};
        // Started without waiting for it, so that the test can watch the reports while the probe
        // still hangs.
        auto testing = tarvo::TaskHandle<QList<LatencyMeasurement>>::start(
            [&e, nodes](tarvo::CancellationToken) { return e.testLatency(nodes, {}, tarvo::TunnelMode::rule, {}); });
        EXPECT_TRUE(tarvo::test::waitUntil([&] {
            std::lock_guard lock(progressMutex);
            return !progress.isEmpty() && progress.last() == Results{{"A", 1}, {"B", 2}};
        }, 30s));
        EXPECT_TRUE(e.probeInFlight()) << "handed on while the run goes on";
        // Ends the hanging run instead of waiting for its bound. The result is then collected
        // while the engine that e refers to still exists.
        runTask(e.endLatencyProbe(), 30s);
        runTask(testing.result(), 30s);
    }
}

TEST_F(ProbeTest, TheActiveNodeIsMeasuredDirectlyAndAloneStartsNoProcess)
{
    tarvo::test::NginxFixture nginx;
    // The 404 and 500 cases show that getting some HTTP answer is not enough for a node to count
    // as reachable.
    nginx.setServerText(QStringLiteral("location = /generate_204 { return 204; }\n"
                                       "location = /missing { return 404; }\n"
                                       "location = /broken { return 500; }\n"));
    nginx.start();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(nginx.httpPort());
    struct Case {
        const char *path;
        bool reachable;
    };
    for (const Case &c : {Case{"/generate_204", true}, Case{"/missing", false}, Case{"/broken", false}}) {
        SCOPED_TRACE(c.path);
        // The check URL is part of the settings an engine is built with, so each path gets its own
        // engine and its own session.
        auto e = makeEngine(QUrl(base + QLatin1String(c.path)));
        session(*e, QStringLiteral("A"), {"A"});
        const auto a = node("A");
        const auto ms = test(*e, {a});
        ASSERT_EQ(ms.size(), 1);
        EXPECT_EQ(ms[0].isReachable, c.reachable);
        // The value is read only when one is expected. A local request can take less than a
        // millisecond, so 0 is accepted.
        if (c.reachable)
            EXPECT_GE(*ms[0].valueMilliseconds, 0);
        else
            EXPECT_FALSE(ms[0].valueMilliseconds);
    }
    EXPECT_TRUE(probe.runs().isEmpty()) << "no process for a lone active node";
    EXPECT_TRUE(requestDirectoryEmpty());
    // nginx writes the log line after it has handled the request, so the engine can have its
    // answer before the line is there.
    ASSERT_TRUE(nginx.waitForAccessLogLines(3));
    for (const auto &line : nginx.accessLog())
        EXPECT_TRUE(line.value("request").toString().startsWith("HEAD ")) << line.value("request").toString().toStdString();

    // With other nodes the batch runs first and leaves out the active one.
    auto e = makeEngine(QUrl(base + "/generate_204"));
    session(*e, QStringLiteral("A"), {"A", "B"});
    FakeProbeDaemon::Script script;
    // No delay is scripted for B, so the 10 expected below is what the fake answers by itself.
    script.answerRequest = true;
    probe.setScript(script);
    const auto a = node("A"), b = node("B");
    const auto ms = test(*e, {a, b});
    EXPECT_TRUE(valueOf(ms, a));
    EXPECT_EQ(valueOf(ms, b), 10);
    ASSERT_EQ(probe.runs().size(), 1);
    EXPECT_EQ(probe.runs()[0].request->value("nodes").toArray().size(), 1);
}

TEST_F(ProbeTest, AnUnreachableCheckEndpointMakesTheActiveNodeUnreachable)
{
    // The engine copied the URL when the fixture was built, so it still asks for the old port and
    // its connection is refused.
    listener.server.close(); // nothing listens there any more
    session(*engine, QStringLiteral("A"), {"A"});
    const auto ms = test(*engine, {node("A")});
    ASSERT_EQ(ms.size(), 1);
    EXPECT_FALSE(ms[0].isReachable);
}

// Qt times a wait of 2 s or more coarsely unless told otherwise, and a
// coarse timer may fire up to 5 % early. Staggered starts land on either
// side of its rounding.
TEST_F(ProbeTest, TheDirectCheckIsAbortedNoEarlierThanItsTimeout)
{
    tarvo::test::ScriptedTcpPeer silent({{}, true, false}); // accepts, never answers
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(silent.port()));
    constexpr auto timeout = 2s;
    // Each run has an engine of its own because one engine refuses a second latency test while the
    // first is going on.
    struct Run {
        std::unique_ptr<TunDaemonEngine> engine;
        QElapsedTimer elapsed;
        std::optional<qint64> endedAfterMs;
        // Starts as true so that the check for an unreachable node fails unless a finished
        // measurement has set it to false.
        bool reachable = true;
    };
    // Sized once and not grown afterwards: the coroutines keep pointers to the elements, which a
    // reallocation would leave dangling.
    std::vector<Run> runs(6);
    for (auto &r : runs) {
        r.engine = makeEngine(url, timeout);
        session(*r.engine, QStringLiteral("A"), {"A"});
    }
    auto measure = [](Run *r) -> QCoro::Task<> {
        // The clock starts before the engine's own timer does, so the overhead can only lengthen
        // the reading. A reading below the timeout therefore means a real early abort.
        r->elapsed.start();
        auto latency = r->engine->testLatency({node("A")}, tarvo::CompactText(), tarvo::TunnelMode::rule, std::nullopt);
        const QList<LatencyMeasurement> ms = co_await latency;
        r->endedAfterMs = r->elapsed.elapsed();
        r->reachable = !ms.isEmpty() && ms[0].isReachable;
    };
    std::vector<QCoro::Task<>> started;
    // The six starts are spread over 0, 37, 74, 111, 148 and 185 ms.
    for (size_t i = 0; i < runs.size(); ++i)
        QTimer::singleShot(std::chrono::milliseconds(37 * i), Qt::PreciseTimer,
                           [&, i] { started.push_back(measure(&runs[i])); });
    ASSERT_TRUE(tarvo::test::waitUntil(
        [&] { return std::all_of(runs.begin(), runs.end(), [](const Run &r) { return r.endedAfterMs.has_value(); }); },
        30s));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(runs[i].reachable);
        // A coarse timer firing 5 % early would end a 2000 ms wait after about 1900 ms and fail
        // here.
        EXPECT_GE(*runs[i].endedAfterMs, 2000);
    }
}

TEST_F(ProbeTest, NothingToProbe)
{
    // No probe description: nothing starts.
    EXPECT_TRUE(test(*engine, {node("A")}).isEmpty());

    // No account for any node: no file, no process, all unreachable.
    session(*engine, std::nullopt, {"other"});
    // Unlike the first case there is a probe description now, just without a matching account. The
    // nodes therefore come back as unreachable instead of the list being empty.
    const auto ms = test(*engine, {node("A"), node("B")});
    ASSERT_EQ(ms.size(), 2);
    EXPECT_FALSE(ms[0].isReachable || ms[1].isReachable);
    EXPECT_TRUE(probe.runs().isEmpty());
}

// Descriptors this process already had open without close-on-exec (from
// whoever started the tests); they are not ours to close.
static QSet<int> inheritableDescriptors()
{
    QSet<int> out;
    // The entries are links, and those of sockets and pipes point to names that are no real paths.
    // QDir lists such links only with the System filter.
    for (const QString &e : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const int fd = e.toInt();
        const int flags = ::fcntl(fd, F_GETFD);
        // Standard input, output and error are left out. The descriptor used to read the folder
        // may be closed again by now; fcntl then returns -1 and the entry is skipped.
        if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC))
            out.insert(fd);
    }
    return out;
}

TEST_F(ProbeTest, TheDaemonRunInheritsNoDescriptors)
{
    // Taken before the control request opens its socket, so a leak of that socket cannot hide in
    // the baseline.
    const QSet<int> before = inheritableDescriptors();
    // A control request in flight holds a socket open meanwhile.
    daemon.enqueue(Action::hang());
    const tarvo::TunDaemonClient client = daemon.client();
    auto held = tarvo::TaskHandle<bool>::start([client](tarvo::CancellationToken) -> QCoro::Task<bool> {
        try {
            const QJsonObject status{{"cmd", "status"}};
            auto r = client.request(status, 20);
            // The reply does not matter, only the connection held open until it comes. An
            // exception from the request is swallowed for the same reason.
            const tarvo::TunDaemonResponse unused = co_await r;
            Q_UNUSED(unused);
        } catch (const std::exception &) {
        }
        co_return true;
    });
    // The socket has to be open before the probe starts, or there would be nothing to inherit and
    // the test would prove nothing.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return daemon.connectionCount() == 1; }));
    session(*engine, std::nullopt, {"A"});
    test(*engine, {node("A")});
    daemon.releaseHeld();
    runTask(held.result());
    const auto runs = probe.runs();
    ASSERT_EQ(runs.size(), 1);
    QStringList leaked;
    // An entry starts with the descriptor number followed by a space, so the first section gives
    // the number to look up. Descriptors in the baseline are excused by number alone.
    for (const QString &d : runs[0].inheritedDescriptors)
        if (!before.contains(d.section(' ', 0, 0).toInt()))
            leaked.append(d);
    EXPECT_EQ(leaked, QStringList()) << "the control socket and the other end of the output pipe stay with us";
}

TEST_F(ProbeTest, FailuresToRunTheDaemonLeaveNothingBehind)
{
    // A missing executable.
    TunDaemonEngine::Settings s = fakeSettings();
    // The request file can be written in this case, but nothing runs to read it; the folder must
    // be empty afterwards all the same.
    s.daemonExecutablePath = probe.directory() + "/no-such-daemon";
    s.progressSink = [](const Results &) {};
    TunDaemonEngine missing(s);
    session(missing, std::nullopt, {"A", "B"});
    auto ms = test(missing, {node("A"), node("B")});
    ASSERT_EQ(ms.size(), 2);
    EXPECT_FALSE(ms[0].isReachable || ms[1].isReachable);
    EXPECT_TRUE(requestDirectoryEmpty());

    // A temporary folder that does not exist: no file, no run.
    s.daemonExecutablePath = probe.executablePath();
    // The executable is valid again, so the missing folder alone has to prevent the run.
    s.temporaryDirectory = requests.path() + "/gone";
    TunDaemonEngine noFolder(s);
    session(noFolder, std::nullopt, {"A"});
    ms = test(noFolder, {node("A")});
    ASSERT_EQ(ms.size(), 1);
    EXPECT_FALSE(ms[0].isReachable);
    // Covers both parts of the test, as neither engine may have started the fake.
    EXPECT_TRUE(probe.runs().isEmpty());
}

TEST_F(ProbeTest, AHangingDaemonIsEndedAtTheBoundAndItsResultsCount)
{
    struct Case {
        const char *name;
        bool childHoldsOutput;
        bool escapedWriter;
        // The value expected for node B. The script prints a line for A alone, so the 7 comes from
        // the writer outside the group, whose output is read while the run lasts.
        std::optional<qint64> b;
    };
    for (const Case &c : {Case{"daemon hangs", false, false, std::nullopt},
                          Case{"a child of the daemon holds the output", true, false, std::nullopt},
                          Case{"a child outside its group prints without end", false, true, 7}}) {
        SCOPED_TRACE(c.name);
        TunDaemonEngine::Settings s = fakeSettings();
        s.progressSink = [](const Results &) {};
        s.probeBoundBase = 400ms;
        s.probeBoundPerNode = 100ms;
        TunDaemonEngine e(s);
        // 400 ms plus twice 100 ms for the two nodes.
        EXPECT_EQ(e.probeBound(2), 600ms);
        session(e, std::nullopt, {"A", "B"});
        FakeProbeDaemon::Script script;
        script.lines = {FakeProbeDaemon::resultLine("A", 33)};
        script.hang = true;
        // A child that keeps the pipe open means no end of output arrives even once the daemon is
        // gone, so the run must not depend on seeing one.
        script.hangKeepsChildHoldingOutput = c.childHoldsOutput;
        script.hangWithEscapedWriter = c.escapedWriter;
        probe.setScript(script);

        const auto a = node("A"), b = node("B");
        auto first = tarvo::TaskHandle<QList<LatencyMeasurement>>::start(
            [&e, a, b](tarvo::CancellationToken) { return e.testLatency({a, b}, {}, tarvo::TunnelMode::rule, {}); });
        // The second call below must meet a run in progress; without this wait it could come first
        // and be the one that starts the probe.
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return e.probeInFlight(); }));
        // A second test meanwhile returns at once with nothing.
        EXPECT_TRUE(runTask(e.testLatency({a}, {}, tarvo::TunnelMode::rule, {}), 1s).isEmpty());

        const auto ms = runTask(first.result(), 20s);
        EXPECT_EQ(valueOf(ms, a), 33);
        EXPECT_EQ(valueOf(ms, b), c.b);
        EXPECT_FALSE(e.probeInFlight());
        EXPECT_TRUE(requestDirectoryEmpty());
    }
    EXPECT_EQ(TunDaemonEngine().probeBound(1000), 5min);
    EXPECT_EQ(TunDaemonEngine().probeBound(3), 34s);
}

TEST_F(ProbeTest, EndingTheProbeStopsItsRunAtOnceAndRemovesItsRequest)
{
    TunDaemonEngine::Settings s = collectingSettings();
    // Only the stop can end this run.
    s.probeBoundBase = std::chrono::hours(1);
    TunDaemonEngine e(s);
    // Nothing runs: nothing to wait for.
    runTask(e.endLatencyProbe(), 5s);

    // A is active and left to the direct check that follows the batch, while B goes to the probe.
    // Ending the probe during the batch must therefore also keep that check from starting.
    session(e, QStringLiteral("A"), {"A", "B"});
    FakeProbeDaemon::Script script;
    script.lines = {FakeProbeDaemon::resultLine("B", 21)};
    script.hang = true;
    script.hangKeepsChildHoldingOutput = true;
    probe.setScript(script);
    const auto a = node("A"), b = node("B");
    auto testing = tarvo::TaskHandle<QList<LatencyMeasurement>>::start(
        [&e, a, b](tarvo::CancellationToken) { return e.testLatency({a, b}, {}, tarvo::TunnelMode::rule, {}); });
    // A report proves that the executable has started and that B's line was read, so the stop hits
    // a run in the middle and B's result is already in.
    ASSERT_TRUE(tarvo::test::waitUntil([&] {
        std::lock_guard lock(progressMutex);
        return !progress.isEmpty();
    }, 30s));
    ASSERT_EQ(probe.runs().size(), 1);
    // The path identifies the run's process, and it is kept because the file itself is removed
    // when the run ends.
    const QString request = probe.runs().first().requestPath;
    EXPECT_TRUE(FakeProbeDaemon::isRunningOn(request));

    runTask(e.endLatencyProbe(), 30s);
    // Gone once the wait is over: the run, the child it left, the file.
    EXPECT_FALSE(FakeProbeDaemon::isRunningOn(request));
    EXPECT_TRUE(requestDirectoryEmpty());
    const auto ms = runTask(testing.result(), 30s);
    // Results read before the stop are kept, not thrown away with the run.
    EXPECT_EQ(valueOf(ms, b), 21);
    // The active node's direct measurement is not started any more.
    EXPECT_EQ(valueOf(ms, a), std::nullopt);
    EXPECT_EQ(listener.connections, 0);
    EXPECT_FALSE(e.probeInFlight());

    // A run asked to stop before it starts starts nothing.
    tarvo::ProbeProcessRunner::StopSignal stop;
    // The executable is valid and the bound is an hour, so the signal set beforehand is the one
    // thing that makes this call return at once. The count below stays at 1, from the run above.
    stop.request();
    EXPECT_TRUE(tarvo::ProbeProcessRunner::run(request, probe.executablePath(), 1h, {}, &stop).isEmpty());
    EXPECT_EQ(probe.runs().size(), 1);
}

// A process killed during a test leaves its request file, passwords and
// all; the launch's sweep removes it, and only it.
TEST_F(ProbeTest, TheLaunchSweepRemovesRequestFilesNoLiveProbeHolds)
{
    TunDaemonEngine::Settings s = collectingSettings();
    // Long enough for the live probe to still hold its file when the sweep runs.
    s.probeBoundBase = std::chrono::hours(1);
    TunDaemonEngine e(s);
    session(e, std::nullopt, {"A"});
    FakeProbeDaemon::Script script;
    script.lines = {FakeProbeDaemon::resultLine("A", 5)};
    script.hang = true;
    probe.setScript(script);
    const auto a = node("A");
    auto testing = tarvo::TaskHandle<QList<LatencyMeasurement>>::start(
        [&e, a](tarvo::CancellationToken) { return e.testLatency({a}, {}, tarvo::TunnelMode::rule, {}); });
    ASSERT_TRUE(tarvo::test::waitUntil([&] {
        std::lock_guard lock(progressMutex);
        return !progress.isEmpty();
    }, 30s));
    ASSERT_EQ(probe.runs().size(), 1);
    const QString live = probe.runs().first().requestPath;

    const QDir dir(requests.path());
    // Writes a file with owner-only permissions, as a real request has, and closes it on return,
    // so no process holds it when the sweep looks.
    auto plant = [&dir](const QString &name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"nodes":[{"password":"secret"}]})");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return f.fileName();
    };
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // What a killed process left: its descriptor, and so its lock, went with it.
    const QString stale = plant("tarvo-probe-" + uuid + ".json");
    // A process killed while its request file is held.
    const QStringList before = dir.entryList(QDir::Files);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGKILL runs no destructors, so the file stays on disk, and the child's copies of the
        // fixture's temporary folders do not delete the real ones. The exit line is reached only
        // if the kill fails, and it reads held, which stays alive until then.
        const auto held = tarvo::ProbeRequestFile::create(dir.path(), R"({"nodes":[{"password":"secret"}]})");
        ::kill(::getpid(), SIGKILL);
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    // Once the child is reaped its descriptors are closed, so its hold on the file is gone before
    // the sweep. The signal check rules out that it left through the exit line.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The child's file has a random name, so it is found by taking the earlier listing away from
    // the new one; exactly one name must remain.
    QStringList left = dir.entryList(QDir::Files);
    for (const QString &name : before)
        left.removeOne(name);
    ASSERT_EQ(left.size(), 1);
    const QString killedPath = dir.filePath(left.first());

    // Names of other shapes, links, and what is not a regular file stay.
    const QStringList kept{
        plant("tarvo-probe-" + uuid.toLower() + ".json"),
        plant("tarvo-probe-" + uuid + ".json.bak"),
        plant("tarvo-probe-" + uuid.left(35) + ".json"),
        plant("other-" + uuid + ".json"),
    };
    // The link below has a matching name and points here. The link and its target are both
    // checked, so following the link to delete the target would show.
    const QString outside = plant("outside.json");
    const QString link = dir.filePath("tarvo-probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".json");
    ASSERT_TRUE(QFile::link(outside, link));
    // Opening a FIFO to read blocks while nobody writes to it, so a sweep that opened it like a
    // regular file could hang here.
    const QString fifo = dir.filePath("tarvo-probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("tarvo-probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".json");
    ASSERT_TRUE(dir.mkdir(folder));
    // Another user's file is not ours to remove (only root can make one here).
    std::optional<QString> foreign;
    if (::geteuid() == 0) {
        foreign = plant("tarvo-probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".json");
        ASSERT_EQ(::chown(QFile::encodeName(*foreign).constData(), 65534, 65534), 0);
    }

    // The two are the planted stale file and the one left by the killed child. The live request
    // also has a matching name but is held by its probe.
    EXPECT_EQ(TunDaemonEngine::removeStaleProbeRequests(s), 2);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(killedPath));
    EXPECT_TRUE(QFileInfo::exists(live)) << "a running probe holds its file";
    // These names differ in one point each: lower-case digits, a suffix after .json, a UUID of 35
    // characters instead of 36, and another prefix.
    for (const QString &path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    // exists() would follow the link and report on its target, so the link itself is checked this
    // way.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(fifo));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    if (foreign) {
        EXPECT_TRUE(QFileInfo::exists(*foreign));
    }

    // The sweep must not have disturbed the live run: it still removes its own file when ended and
    // still delivers A's 5.
    runTask(e.endLatencyProbe(), 30s);
    EXPECT_FALSE(QFileInfo::exists(live));
    EXPECT_EQ(valueOf(runTask(testing.result(), 30s), a), 5);
}

TEST(ProbeProcessRunner, ParsesOnlyResultLines)
{
    using tarvo::ProbeProcessRunner;
    struct Case {
        QByteArray line;
        std::optional<std::pair<QString, qint64>> result;
    };
    // The parser judges form, not sense: key order and extra keys do not matter, and an empty tag
    // or a delay of -1 passes. The type is case-sensitive, success must be a real boolean, the tag
    // a string, and the delay a number that fits 64 bits, which 1e300 does not.
    const std::vector<Case> cases = {
        {R"({"type":"result","success":true,"tag":"A","delay":120})", std::make_pair(QStringLiteral("A"), qint64(120))},
        {R"({"delay":0,"tag":"","success":true,"type":"result","extra":null})", std::make_pair(QString(), qint64(0))},
        {R"({"type":"result","success":true,"tag":"A","delay":-1})", std::make_pair(QStringLiteral("A"), qint64(-1))},
        {R"({"type":"Result","success":true,"tag":"A","delay":1})", std::nullopt},
        {R"({"type":"result","success":1,"tag":"A","delay":1})", std::nullopt},
        {R"({"type":"result","success":true,"tag":7,"delay":1})", std::nullopt},
        {R"({"type":"result","success":true,"tag":"A"})", std::nullopt},
        {R"({"type":"result","success":true,"tag":"A","delay":null})", std::nullopt},
        {R"({"type":"result","success":true,"tag":"A","delay":1e300})", std::nullopt},
        {"\r", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProbeProcessRunner::parseResultLine(c.line), c.result) << c.line.toStdString();
}

TEST(LatencyProbeDefaults, ProductSettingsWriteTheLatencyProgressFile)
{
    // Puts the storage base in a folder of its own for the test; the state directory checked at
    // the end is expected below it.
    tarvo::test::ScopedStorageBase storage;
    FakeTunDaemon daemon;
    daemon.start();
    FakeProbeDaemon probe;
    FakeProbeDaemon::Script script;
    script.answerRequest = true;
    script.delays = {{"A", 41}, {"B", 42}};
    probe.setScript(script);

    // Starts from the product's defaults instead of the fixture's settings. The progress sink and
    // the temporary directory are left untouched below, because they are what this test is about.
    TunDaemonEngine::Settings s = TunDaemonEngine::Settings::defaults();
    EXPECT_EQ(s.socketPath, QStringLiteral("/var/run/tarvo-tun.sock"));
    EXPECT_EQ(s.daemonExecutablePath, QStringLiteral("/usr/libexec/tarvo-tun-daemon"));
    EXPECT_EQ(s.expectedPeerUid, 0u);
    EXPECT_EQ(s.connectivityCheckURL.scheme(), QStringLiteral("https"));
    EXPECT_EQ(s.connectivityCheckURL.path(), QStringLiteral("/generate_204"));
    // Nothing in a test goes past loopback, whatever the engine decides to measure.
    s.connectivityCheckURL = QUrl(QStringLiteral("http://127.0.0.1:9/generate_204"));
    s.socketPath = daemon.socketPath();
    // The default expects root at the other end of the socket, which the fake need not be.
    s.expectedPeerUid = FakeTunDaemon::peerUid();
    s.daemonExecutablePath = probe.executablePath();
    // Does nothing, so fetching the session here cannot schedule a geo update.
    s.scheduleGeoUpdate = [](const tarvo::TunDaemonClient &) {};
    // The request goes to the runtime directory.
    QTemporaryDir runtime;
    // The temporary directory in the settings stays empty, and the engine then falls back to this
    // runtime directory, as the request path below shows.
    tarvo::TarvoStoragePaths::setRuntimeDirectoryForTesting(runtime.path());
    EXPECT_TRUE(s.temporaryDirectory.isEmpty());
    TunDaemonEngine engine(s);
    daemon.enqueue(Action::reply(QJsonObject{
        {"ok", true}, {"running", true},
        {"probe", TunProbeSpec{9, {TunProbeAccount{"A", "u", "p"}, TunProbeAccount{"B", "u", "p"}}}.toJson()}}));
    runTask(engine.fetchSessionSnapshot());
    runTask(engine.testLatency({node("A"), node("B")}, {}, tarvo::TunnelMode::rule, {}));
    // Read back from the store and not from a collecting sink, so this proves that the default
    // sink writes the file and that the last report holds both nodes.
    EXPECT_EQ(tarvo::LatencyProgressStore::read(), (Results{{"A", 41}, {"B", 42}}));
    ASSERT_EQ(probe.runs().size(), 1);
    EXPECT_EQ(QFileInfo(probe.runs().first().requestPath).absolutePath(), QDir(runtime.path()).absolutePath());
    EXPECT_TRUE(QDir(runtime.path()).isEmpty());
    // Takes the override back so that it does not carry over into later tests in the same process.
    tarvo::TarvoStoragePaths::setRuntimeDirectoryForTesting(std::nullopt);

    // The geo updater's own folder sits beside the support directory.
    EXPECT_EQ(tarvo::GeoUpdateManager::Settings::defaults().stateDirectory, storage.path() + "/Tarvo/geo-update");
}
