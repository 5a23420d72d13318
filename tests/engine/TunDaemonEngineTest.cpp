/*
 * Drives TunDaemonEngine against a scripted daemon reached through its socket path. A typical test
 * queues the daemon's replies, runs an engine operation to its end with runTask, then checks the
 * returned snapshot, the session the engine keeps (tag, date, probe) and the commands that
 * arrived. Queued replies are used up in order, so a queue has to match the sequence of commands
 * an operation sends. Dates come from a manual clock shared by fixture and engine, which makes
 * them exactly comparable. The closing test needs no daemon: it checks the snapshot equality that
 * the other comparisons rest on.
 */
#include "app/Engine/TunDaemonEngine.h"
#include "app/Engine/TunDaemonEngineError.h"
#include "support/FakeTunDaemon.h"
#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "support/ManualClock.h"
#include "platform/Concurrency/TaskHandle.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;
using tarvo::ConnectionState;
using tarvo::HealthStatus;
using tarvo::ReferenceDate;
using tarvo::TunDaemonEngine;
using tarvo::TunDaemonEngineError;
using tarvo::TunDaemonError;
using tarvo::TunnelMode;
using tarvo::TunnelRuntimeConfiguration;
using tarvo::TunnelStartupPhase;
using tarvo::TunnelStatusSnapshot;
using tarvo::TunProbeAccount;
using tarvo::TunProbeSpec;
using tarvo::test::FakeTunDaemon;
using tarvo::test::runTask;
using Action = FakeTunDaemon::Action;

namespace {

// The clock and the daemon are declared before the engine, so they are destroyed after it; the
// engine's settings hold a pointer to the clock.
class EngineTest : public ::testing::Test {
protected:
    EngineTest()
    {
        // A fixed starting time set before the engine exists, so no expected date depends on the
        // machine's own clock.
        clock.setUnixSeconds(1'800'000'000);
        daemon.start();
        engine = std::make_unique<TunDaemonEngine>(settingsFor(daemon.socketPath()));
    }

    // The settings point back into the fixture, to its clock and through the captured this to
    // geoStarts, so an engine built from them must not outlive the fixture. The timeouts are left
    // alone and a test that needs others sets them afterwards.
    TunDaemonEngine::Settings settingsFor(const QString &socket)
    {
        TunDaemonEngine::Settings s;
        s.socketPath = socket;
        s.expectedPeerUid = FakeTunDaemon::peerUid();
        s.clock = &clock;
        // Takes the place of the geo updater and only records the client's socket path: the list's
        // length tells how often an updater would have been started.
        s.scheduleGeoUpdate = [this](const tarvo::TunDaemonClient &client) {
            geoStarts.append(client.socketPath());
        };
        return s;
    }

    // Equals a date the engine took only while the clock has not moved since; a test that needs
    // the earlier date keeps a copy before it advances the clock.
    ReferenceDate now() const { return ReferenceDate::fromUnixSeconds(clock.unixSecondsNow()); }

    static TunnelRuntimeConfiguration config(std::optional<QString> node, TunnelMode mode = TunnelMode::rule)
    {
        return TunnelRuntimeConfiguration{tarvo::CompactText(QByteArrayLiteral("{\"outbounds\":[]}")), std::move(node), mode};
    }

    // "ok" and "running" are set independently, so contradictory answers can be built too. An
    // optional that is not given leaves its key out altogether: reply(true, true) is just
    // {"ok":true,"running":true}, which is how the tests express a daemon that names no tag.
    static QJsonObject reply(bool ok, bool running, std::optional<QString> tag = std::nullopt,
                             std::optional<QString> error = std::nullopt, bool withProbe = false)
    {
        QJsonObject o{{"ok", ok}, {"running", running}};
        if (tag)
            o.insert("tag", *tag);
        if (error)
            o.insert("error", *error);
        if (withProbe)
            o.insert("probe", probeSpec().toJson());
        return o;
    }

    // Used both inside replies and as the expected value, so an equal probe shows that the
    // specification survived the trip through JSON.
    static TunProbeSpec probeSpec()
    {
        return TunProbeSpec{1080, {TunProbeAccount{"A", "user-a", "secret-a"}}};
    }

    // The date is a parameter because a running session keeps the date of its first sighting,
    // which may lie before now().
    TunnelStatusSnapshot connected(ReferenceDate since, std::optional<QString> tag) const
    {
        return TunnelStatusSnapshot{ConnectionState::connected(since), HealthStatus::healthy, std::nullopt,
                                    std::move(tag), TunnelStartupPhase::ready, true};
    }
    static TunnelStatusSnapshot idle()
    {
        return TunnelStatusSnapshot{ConnectionState::idle(), HealthStatus::offline, std::nullopt,
                                    std::nullopt, TunnelStartupPhase::idle, false};
    }

    // Puts the engine into a session seen through "status".
    void adoptSession(const QString &tag)
    {
        // Uses up one queued reply, one "status" command and one connection, so tests that adopt
        // first count later commands from index 1. It also starts the geo updater once if no
        // session was known.
        daemon.enqueue(Action::reply(reply(true, true, tag, std::nullopt, true)));
        runTask(engine->fetchSessionSnapshot());
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(engine->activeTag(), tag);
    }

    tarvo::test::ManualClock clock;
    FakeTunDaemon daemon;
    // Held by pointer so that a test can replace the engine with one built from other settings.
    std::unique_ptr<TunDaemonEngine> engine;
    QStringList geoStarts;
};

// Returns the exception by value so a test can check several of its properties. An exception of
// another type passes through and fails the test, which makes the type E part of what is checked.
template <typename E>
E failureOf(QCoro::Task<TunnelStatusSnapshot> task)
{
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return e;
    }
    // Reached only when the task succeeded; throwing keeps a missing failure from passing
    // unnoticed.
    throw std::runtime_error("operation did not fail as expected");
}

} // namespace

TEST_F(EngineTest, ConnectSendsTheStartCommandAndAdoptsTheSession)
{
    daemon.enqueue(Action::reply(reply(true, true, QStringLiteral("HK-1"), std::nullopt, true)));
    // Global differs from the default of config(), so the command below shows that the mode is
    // really passed on.
    const TunnelStatusSnapshot s = runTask(engine->connect(config(QStringLiteral("HK-1"), TunnelMode::global)));
    EXPECT_EQ(s, connected(now(), QStringLiteral("HK-1")));
    EXPECT_EQ(engine->connectedSince(), now());
    EXPECT_EQ(engine->probe(), probeSpec());
    EXPECT_EQ(geoStarts, QStringList{daemon.socketPath()});

    const QJsonObject sent = *daemon.received().at(0).command;
    // The document travels as a string inside the command, not as nested JSON. Comparing objects
    // ignores the order of keys; the exact bytes are compared at the end of this test.
    EXPECT_EQ(sent, (QJsonObject{{"cmd", "start"},
                                 {"subscription", "{\"outbounds\":[]}"},
                                 {"tag", "HK-1"},
                                 {"mode", "global"},
                                 {"dns_final_via_proxy", true}}));

    // A second connect renews the date and starts the geo updater again.
    clock.advance(30s);
    // Neither tag nor probe is in this reply, so the values stored by the first connect have to
    // disappear.
    daemon.enqueue(Action::reply(reply(true, true)));
    runTask(engine->connect(config(std::nullopt)));
    EXPECT_EQ(engine->connectedSince(), now());
    EXPECT_EQ(geoStarts.size(), 2);
    EXPECT_EQ(daemon.received().at(1).command->value("tag").toString(), QString());
    EXPECT_EQ(daemon.received().at(1).command->value("mode").toString(), QStringLiteral("rule"));
    EXPECT_FALSE(engine->activeTag()) << "no node requested and none reported";
    EXPECT_FALSE(engine->probe());

    // A large document goes out from its UTF-8 as the same line the command
    // built as a JSON object gives: escapes, a byte order mark and non-ASCII.
    QByteArray document = "\xEF\xBB\xBF{\"outbounds\":[";
    // Grows past 64 KiB with elements that mix multi-byte characters, quotes and control
    // characters, so these fall at many different offsets in the document.
    while (document.size() < 64 * 1024)
        document += "{\"tag\":\"\xE9\xA6\x99 \\\"q\\\" \xF0\x9F\x98\x80\",\n\t\"x\":\"\xE2\x80\xA8\"},";
    // Every element above ends in a comma; the empty object after the last one keeps the array
    // valid JSON.
    document += "{}]}";
    daemon.enqueue(Action::reply(reply(true, true)));
    runTask(engine->connect(TunnelRuntimeConfiguration{tarvo::CompactText(document), QStringLiteral("\u9999"), TunnelMode::rule}));
    const QJsonObject expected{{"cmd", "start"},
                               {"subscription", tarvo::textOfUtf8(document)},
                               {"tag", QStringLiteral("\u9999")},
                               {"mode", "rule"},
                               {"dns_final_via_proxy", true}};
    // Compares raw bytes, including the newline that ends a command.
    EXPECT_EQ(daemon.received().at(2).raw, tarvo::JsonCoding::compactBytes(expected) + "\n");
}

// Start falls back on the requested node when the reply has no tag. A status reply without a tag
// clears the stored one instead, as StatusFollowsTheDaemon shows.
TEST_F(EngineTest, ConnectTakesTheRequestedNodeWhenTheReplyNamesNone)
{
    daemon.enqueue(Action::reply(reply(true, true)));
    const auto s = runTask(engine->connect(config(QStringLiteral("JP-2"))));
    EXPECT_EQ(s.activeOutboundTag, QStringLiteral("JP-2"));
    EXPECT_EQ(engine->activeTag(), QStringLiteral("JP-2"));
}

TEST_F(EngineTest, RefusedOrFailedStartLeavesTheSessionUntouched)
{
    adoptSession(QStringLiteral("old"));
    const auto since = engine->connectedSince();
    // Moves time on so that a failed start which wrongly dated the session anew would show up as a
    // different connectedSince().
    clock.advance(5s);
    struct Case {
        const char *name;
        Action action;
        QString text;
    };
    // A start counts only when "ok" and "running" are both true; each row breaks at least one of
    // them. The reply's own error text is passed on, and without one the fixed text is used.
    const std::vector<Case> cases = {
        {"ok true, running false, with error", Action::reply(reply(true, false, std::nullopt, QStringLiteral("xray: bad config"))),
         QStringLiteral("xray: bad config")},
        {"ok false, running true, no error", Action::reply(reply(false, true)), QStringLiteral("Connect failed")},
        {"both false", Action::reply(reply(false, false)), QStringLiteral("Connect failed")},
    };
    // The cases run on one engine without adopting again, which works only because a refused start
    // changes nothing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        daemon.enqueue(c.action);
        const auto e = failureOf<TunDaemonEngineError>(engine->connect(config(QStringLiteral("new"))));
        EXPECT_EQ(e.kind(), TunDaemonEngineError::Kind::helper);
        EXPECT_EQ(e.localizedDescription(), c.text);
        EXPECT_EQ(engine->activeTag(), QStringLiteral("old"));
        EXPECT_EQ(engine->connectedSince(), since);
        EXPECT_EQ(engine->probe(), probeSpec());
    }
    // A line that cannot be parsed surfaces as the client's TunDaemonError, not as the engine's
    // own error type.
    daemon.enqueue(Action::raw("not json\n"));
    EXPECT_EQ(failureOf<TunDaemonError>(engine->connect(config(QStringLiteral("new")))).kind(),
              TunDaemonError::Kind::invalidResponse);
    EXPECT_EQ(engine->activeTag(), QStringLiteral("old"));
    EXPECT_EQ(geoStarts.size(), 1) << "only the status that first saw the session";
}

TEST_F(EngineTest, DisconnectClearsTheSessionWithoutReadingTheReply)
{
    adoptSession(QStringLiteral("A"));
    // The reply claims failure, a running tunnel and an error, yet the engine reports idle: for a
    // stop it is enough that an answer came.
    daemon.enqueue(Action::reply(reply(false, true, std::nullopt, QStringLiteral("busy"))));
    EXPECT_EQ(runTask(engine->disconnect(true)), idle());
    EXPECT_FALSE(engine->connectedSince());
    EXPECT_FALSE(engine->activeTag());
    EXPECT_FALSE(engine->probe());
    EXPECT_EQ(daemon.receivedCommands().last(), QStringLiteral("stop"));

    // A transport failure is thrown and the state stays.
    adoptSession(QStringLiteral("A"));
    daemon.enqueue(Action::closeWithoutReply());
    const auto e = failureOf<TunDaemonError>(engine->disconnect(false));
    EXPECT_TRUE(e.text().startsWith(QStringLiteral("read: ")));
    EXPECT_EQ(engine->activeTag(), QStringLiteral("A"));
}

TEST_F(EngineTest, StatusFollowsTheDaemon)
{
    // First sight of a running session dates it and starts the geo updater.
    daemon.enqueue(Action::reply(reply(true, true, QStringLiteral("A"), std::nullopt, true)));
    EXPECT_EQ(runTask(engine->fetchSessionSnapshot()), connected(now(), QStringLiteral("A")));
    // Saved before the clock moves, because the second sighting must still carry this date.
    const ReferenceDate first = now();
    EXPECT_EQ(geoStarts.size(), 1);

    // Seen again later: same date, no second geo run, and the reply's tag
    // and probe replace the stored ones, also by their absence; "ok" false
    // does not matter.
    clock.advance(60s);
    daemon.enqueue(Action::reply(reply(false, true)));
    EXPECT_EQ(runTask(engine->fetchSessionSnapshot()), connected(first, std::nullopt));
    EXPECT_EQ(engine->connectedSince(), first);
    EXPECT_FALSE(engine->probe());
    EXPECT_EQ(geoStarts.size(), 1);

    // Not running: cleared.
    daemon.enqueue(Action::reply(reply(true, false, QStringLiteral("A"))));
    // The tag in the reply is ignored once "running" is false.
    EXPECT_EQ(runTask(engine->fetchSessionSnapshot()), idle());
    EXPECT_FALSE(engine->connectedSince());

    // Unintelligible, or no daemon: idle and cleared, never thrown.
    adoptSession(QStringLiteral("B"));
    // Valid JSON, but without "running" it does not count as a status.
    daemon.enqueue(Action::raw("{\"ok\":true}\n"));
    EXPECT_EQ(runTask(engine->fetchSessionSnapshot()), idle());
    EXPECT_FALSE(engine->activeTag());
    adoptSession(QStringLiteral("B"));
    daemon.stop();
    EXPECT_EQ(runTask(engine->fetchSessionSnapshot()), idle());
    EXPECT_FALSE(engine->activeTag());
}

TEST_F(EngineTest, EnsureTunnelStopped)
{
    // Running: status, then stop; true.
    daemon.updateState([](FakeTunDaemon::State &s) { s.running = true; });
    adoptSession(QString());
    // Nothing is queued here, so the fake answers from the state set above. The stop switches that
    // state off, which is why the next call finds nothing running.
    EXPECT_TRUE(runTask(engine->ensureTunnelStopped(true)));
    EXPECT_EQ(daemon.receivedCommands().mid(1), (QStringList{"status", "stop"}));
    EXPECT_FALSE(engine->connectedSince());

    // Not running: no stop; false.
    EXPECT_FALSE(runTask(engine->ensureTunnelStopped(false)));
    // Skips three earlier commands: the adopting status, then the status and stop of the first
    // call.
    EXPECT_EQ(daemon.receivedCommands().mid(3), QStringList{"status"});

    // A failing stop is ignored and still counts as found running.
    adoptSession(QStringLiteral("C"));
    daemon.enqueue(Action::reply(reply(true, true)));
    // The first queued reply answers the status, this one the stop.
    daemon.enqueue(Action::closeWithoutReply());
    EXPECT_TRUE(runTask(engine->ensureTunnelStopped(false)));
    EXPECT_FALSE(engine->activeTag());

    // No daemon: false, cleared.
    adoptSession(QStringLiteral("C"));
    daemon.stop();
    EXPECT_FALSE(runTask(engine->ensureTunnelStopped(false)));
    EXPECT_FALSE(engine->activeTag());
}

TEST_F(EngineTest, NoDaemonInstalled)
{
    daemon.stop();
    EXPECT_EQ(runTask(engine->fetchSessionSnapshot()), idle());
    EXPECT_FALSE(runTask(engine->ensureTunnelStopped(false)));
    // Of the three operations only connect reports the absent daemon; the other two treat it as a
    // tunnel that is not running.
    const auto e = failureOf<TunDaemonError>(engine->connect(config(QStringLiteral("A"))));
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::notInstalled);
    EXPECT_EQ(e.localizedDescription(), QStringLiteral("Tarvo TUN helper is not installed. Reinstall Tarvo TUN."));
    EXPECT_TRUE(geoStarts.isEmpty());
}

TEST_F(EngineTest, ReloadStopsThenStartsAndKeepsTheOldSessionOnFailure)
{
    adoptSession(QStringLiteral("old"));
    const auto since = engine->connectedSince();
    // The stop fails, the start is refused: the old session state stays.
    daemon.enqueue(Action::closeWithoutReply());
    // The refusal of the start is what the caller gets to see; the failure of the stop before it
    // is passed over.
    daemon.enqueue(Action::reply(reply(true, false, std::nullopt, QStringLiteral("no such node"))));
    const auto e = failureOf<TunDaemonEngineError>(engine->reloadConfiguration(config(QStringLiteral("new"))));
    EXPECT_EQ(e.text(), QStringLiteral("no such node"));
    EXPECT_EQ(engine->activeTag(), QStringLiteral("old"));
    EXPECT_EQ(engine->connectedSince(), since);
    EXPECT_EQ(daemon.receivedCommands().mid(1), (QStringList{"stop", "start"}));

    clock.advance(10s);
    // Nothing is queued, so the fake answers stop and start by itself. A successful reload dates
    // the session anew, here 10 seconds later.
    const auto s = runTask(engine->reloadConfiguration(config(QStringLiteral("new"))));
    EXPECT_EQ(s, connected(now(), QStringLiteral("new")));
    EXPECT_EQ(daemon.receivedCommands().mid(3), (QStringList{"stop", "start"}));
}

// The product waits 90 s for a daemon that says nothing; the settings bring
// that down so a daemon that never answers can be shown.
TEST_F(EngineTest, CommandsThatAreNeverAnsweredEndAtTheirConfiguredTimeouts)
{
    const TunDaemonEngine::Timeouts product = TunDaemonEngine::Settings::defaults().timeouts;
    // Checks the product's values without waiting for them. The outer parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::array{product.start, product.stop, product.status, product.ensureStoppedStatus}),
              (std::array{90.0, 90.0, 10.0, 90.0}));

    TunDaemonEngine::Settings s = settingsFor(daemon.socketPath());
    s.timeouts = {30, 0.2, 0.2, 0.2}; // every command but "start" is short
    // Replaced before a session is adopted, so no state is lost with the old engine.
    engine = std::make_unique<TunDaemonEngine>(s);
    // Built with strerror at run time because the wording differs between systems.
    const QString timedOut = QStringLiteral("read: ") + QString::fromLocal8Bit(std::strerror(EAGAIN));
    constexpr auto bound = 20s; // far below the product's 90 s

    // disconnect: the silent stop is thrown and the session stays.
    adoptSession(QStringLiteral("A"));
    daemon.enqueue(Action::hang());
    // Written out because failureOf() has no parameter for the bound on the wait.
    try {
        runTask(engine->disconnect(false), bound);
        ADD_FAILURE() << "disconnect did not fail";
    } catch (const TunDaemonError &e) {
        EXPECT_EQ(e.text(), timedOut);
    }
    EXPECT_EQ(engine->activeTag(), QStringLiteral("A"));

    // ensureTunnelStopped: a silent stop after a running status still
    // counts as found running; a silent status reads as not running.
    daemon.enqueue(Action::reply(reply(true, true)));
    daemon.enqueue(Action::hang());
    EXPECT_TRUE(runTask(engine->ensureTunnelStopped(false), bound));
    EXPECT_FALSE(engine->activeTag());
    daemon.enqueue(Action::hang());
    EXPECT_FALSE(runTask(engine->ensureTunnelStopped(false), bound));

    // reload: a silent stop is passed over and the start still goes out.
    daemon.enqueue(Action::hang());
    daemon.enqueue(Action::reply(reply(true, true, QStringLiteral("B"))));
    EXPECT_EQ(runTask(engine->reloadConfiguration(config(QStringLiteral("B"))), bound), connected(now(), "B"));

    // a silent status reads as idle.
    daemon.enqueue(Action::hang());
    EXPECT_EQ(runTask(engine->fetchSessionSnapshot(), bound), idle());
    daemon.releaseHeld();
}

TEST_F(EngineTest, OverlappingOperationsLetTheLaterWriterWin)
{
    // A slow status that reports a running tunnel, and a disconnect that
    // finishes while it is still in flight.
    adoptSession(QStringLiteral("A"));
    daemon.enqueue(Action::reply(reply(true, true, QStringLiteral("slow"))).delayed(300ms));
    // Runs the status alongside the test instead of waiting for it; the result is awaited below,
    // before the fixture and its engine go away.
    auto slow = tarvo::TaskHandle<TunnelStatusSnapshot>::start(
        [e = engine.get()](tarvo::CancellationToken) { return e->fetchSessionSnapshot(); });
    // The adopting status was the first connection. Waiting for the second makes sure the slow
    // status has reached the daemon before the reply meant for the disconnect is queued.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return daemon.connectionCount() == 2; }));
    daemon.enqueue(Action::reply(reply(true, false)));
    EXPECT_EQ(runTask(engine->disconnect(false)), idle());
    EXPECT_FALSE(slow.isFinished()) << "operations must not queue behind each other";
    EXPECT_FALSE(engine->activeTag());

    // The status lands last: it re-dates the session it sees.
    clock.advance(1s);
    const auto s = runTask(slow.result());
    EXPECT_EQ(s, connected(now(), QStringLiteral("slow")));
    EXPECT_EQ(engine->activeTag(), QStringLiteral("slow"));
    // One start for the adopted session and one for the slow status, which met an engine already
    // cleared by the disconnect.
    EXPECT_EQ(geoStarts.size(), 2);
}

TEST_F(EngineTest, UnusedOperationsDoNothing)
{
    adoptSession(QStringLiteral("A"));
    // An unchanged count shows that none of the calls below even opens a connection.
    const int before = daemon.connectionCount();
    runTask(engine->interruptConnect(true));
    EXPECT_TRUE(runTask(engine->fetchDiagnostics()).isEmpty());
    EXPECT_EQ(runTask(engine->attemptWakeSessionRepair()), tarvo::WakeSessionRepairOutcome::notAttempted);
    EXPECT_EQ(daemon.connectionCount(), before);
    EXPECT_EQ(engine->activeTag(), QStringLiteral("A"));
}

TEST(TunnelStatusSnapshot, EqualityComparesAllSixFields)
{
    const ReferenceDate d(100.0);
    const TunnelStatusSnapshot base{ConnectionState::connected(d), HealthStatus::healthy, std::nullopt,
                                    QStringLiteral("A"), TunnelStartupPhase::ready, true};
    EXPECT_EQ(base, base);
    // Six copies, each changed in exactly one field, so a field left out of the comparison fails
    // under its own index.
    std::vector<TunnelStatusSnapshot> changed(6, base);
    // Half a second apart, so a comparison by whole seconds would not notice.
    changed[0].connectionState = ConnectionState::connected(ReferenceDate(100.5));
    changed[1].healthStatus = HealthStatus::degraded;
    // A message that is present, even without text, differs from no message at all.
    changed[2].diagnosticMessage = QString();
    changed[3].activeOutboundTag.reset();
    changed[4].startupPhase = TunnelStartupPhase::preparing;
    changed[5].systemTunnelActive = false;
    for (size_t i = 0; i < changed.size(); ++i)
        EXPECT_FALSE(changed[i] == base) << "field " << i;
}
