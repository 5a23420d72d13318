/*
 * Runs the geo list updater against a local nginx, scripted TCP peers and a fake daemon that
 * records the commands it gets. A due run takes the lists in order: a HEAD to compare the ETag, a
 * GET if it differs, a size check, then a queue_geo command to the daemon, with the attempt time
 * and ETag kept in a state file. A manual clock decides what is due, while the timeouts run in
 * real time. The tests read the outcome from the daemon's commands, the server's log, the log
 * lines and the state file. The command's encoding and the state format are also tested alone.
 */
#include "app/Engine/GeoUpdateManager.h"
#include "app/Engine/QueueGeoCommand.h"
#include "support/FakeTunDaemon.h"
#include "support/ManualClock.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <array>

#include <sys/stat.h>

using namespace std::chrono_literals;
using tarvo::GeoUpdateManager;
using tarvo::QueueGeoCommand;
using tarvo::ReferenceDate;
using tarvo::TunDaemonClient;
using tarvo::test::FakeTunDaemon;
using tarvo::test::NginxFixture;
using tarvo::test::runTask;
using Action = FakeTunDaemon::Action;

namespace {

// Seconds, the unit of ReferenceDate arithmetic; 7 * day is the 604,800 s after which a list is
// due again.
constexpr double day = 86'400;

QByteArray listBytes(qsizetype size, char fill)
{
    // Each 97th byte is set from its position, so lost or shifted data changes the content and not
    // just the length. At 291, for example, the value is 291 - 251 = 40.
    QByteArray b(size, fill);
    for (qsizetype i = 0; i < size; i += 97)
        b[i] = char(i % 251);
    return b;
}

class GeoTest : public ::testing::Test {
protected:
    GeoTest()
    {
        // The clock moves only when a test advances it, so attempt times can be compared for
        // equality with now().
        clock.setUnixSeconds(1'800'000'000);
        geosite = listBytes(6000, 's');
        geoip = listBytes(3000, 'i');
        nginx.writeFile("dl/dlc.dat", geosite);
        nginx.writeFile("dl/cn.dat", geoip);
        nginx.writeFile("plain/dlc.dat", geosite);
        // Set before start(), so that the server comes up with these locations. The copy under
        // /plain/ has the same bytes as the one under /dl/ but comes without an ETag.
        nginx.setServerText(QStringLiteral("location /plain/ { etag off; }\n"
                                           "location = /status/503 { return 503; }\n"
                                           "location = /status/407 { return 407; }\n"));
        nginx.start();
        daemon.start();
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(nginx.httpPort()).arg(path));
    }

    // The default floors equal the exact sizes of the two lists, so the ordinary runs also show
    // that a list right at its floor is accepted.
    GeoUpdateManager::Settings settings(qint64 siteMinimum = 6000, qint64 ipMinimum = 3000)
    {
        GeoUpdateManager::Settings s;
        s.sources = {{"geosite", url("dl/dlc.dat"), siteMinimum}, {"geoip", url("dl/cn.dat"), ipMinimum}};
        s.stateDirectory = folder.filePath("Tarvo/geo-update");
        s.delayAfterConnect = 50ms;
        // The clock pointer and the log callback both refer to the fixture, so a manager built
        // from these settings must not outlive the test.
        s.clock = &clock;
        s.log = [this](const QString &line) { logs.append(line); };
        return s;
    }

    void run(GeoUpdateManager &geo) { runTask(geo.refreshIfDue(daemon.client()), 60s); }

    ReferenceDate now() const { return ReferenceDate::fromUnixSeconds(clock.unixSecondsNow()); }

    QList<QJsonObject> staged() const
    {
        // The daemon's record grows through the whole test. Tests that run the updater more than
        // once look at the last entries or at the total.
        QList<QJsonObject> out;
        for (const auto &r : daemon.received())
            if (r.cmd() == QLatin1String("queue_geo"))
                out.append(*r.command);
        return out;
    }

    QStringList requests()
    {
        QStringList out;
        // Keeps the method and the path: "GET /dl/cn.dat HTTP/1.1" becomes "GET /dl/cn.dat".
        for (const auto &line : nginx.accessLog())
            out.append(line.value("request").toString().section(' ', 0, 1));
        return out;
    }

    void writeState(const GeoUpdateManager &geo, const QByteArray &bytes)
    {
        // Writes raw bytes past the manager's own encoder so that broken files can be planted, and
        // creates the folder because no run has done so yet.
        QDir().mkpath(geo.settings().stateDirectory);
        QFile f(geo.stateFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray stateBytes(const GeoUpdateManager &geo)
    {
        QFile f(geo.stateFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    tarvo::test::ManualClock clock;
    NginxFixture nginx;
    FakeTunDaemon daemon;
    QTemporaryDir folder;
    QByteArray geosite, geoip;
    QStringList logs;
};

} // namespace

TEST_F(GeoTest, FirstConnectStagesBothListsInOrder)
{
    GeoUpdateManager geo(settings());
    auto scheduled = geo.scheduleAfterConnect(daemon.client());
    EXPECT_FALSE(scheduled.isFinished()) << "scheduling returns at once";
    runTask(scheduled.result(), 60s);

    // The server writes its log apart from the client's progress, so the four lines are awaited
    // before they are read.
    ASSERT_TRUE(nginx.waitForAccessLogLines(4));
    EXPECT_EQ(requests(), (QStringList{"HEAD /dl/dlc.dat", "GET /dl/dlc.dat", "HEAD /dl/cn.dat", "GET /dl/cn.dat"}));
    const auto cmds = staged();
    ASSERT_EQ(cmds.size(), 2);
    EXPECT_EQ(cmds[0].value("name").toString(), QStringLiteral("geosite"));
    // Decoding stops at the first invalid character here, so stray bytes fail the comparison
    // instead of being skipped.
    EXPECT_EQ(QByteArray::fromBase64(cmds[0].value("data").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors), geosite);
    // A newline ends a command, so base64 broken into lines would split this one.
    EXPECT_FALSE(cmds[0].value("data").toString().contains('\n'));
    EXPECT_EQ(cmds[1].value("name").toString(), QStringLiteral("geoip"));
    EXPECT_EQ(QByteArray::fromBase64(cmds[1].value("data").toString().toLatin1()), geoip);
    EXPECT_EQ(logs, (QStringList{"[GeoUpdate] staged geosite (6000 bytes)", "[GeoUpdate] staged geoip (3000 bytes)"}));

    const auto state = geo.readState();
    ASSERT_EQ(state.size(), 2);
    for (const char *name : {"geosite", "geoip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(state[name].lastAttempt, now());
        ASSERT_TRUE(state[name].etag);
        EXPECT_TRUE(state[name].etag->startsWith('"')) << "nginx's ETag as sent";
    }
    // The daemon and the state file must hold the same tag, since the stored one decides later
    // whether the list is downloaded again.
    EXPECT_EQ(cmds[0].value("etag").toString(), *state["geosite"].etag);
    EXPECT_FALSE(geo.isRefreshInFlight());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(geo.settings().stateDirectory).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the state folder is private";
}

TEST_F(GeoTest, ARunIsDueWhenAnyListIsAWeekOldOrUnknown)
{
    struct Case {
        const char *name;
        QByteArray state; // %1 geosite age, %2 geoip age in seconds
        bool due;
    };
    // Ages count back from now(), so a negative age gives an attempt time in the future.
    auto entries = [&](double siteAge, double ipAge) {
        GeoUpdateManager::StateMap m;
        m.insert("geosite", {QStringLiteral("\"s\""), now().addingSeconds(-siteAge)});
        m.insert("geoip", {QStringLiteral("\"i\""), now().addingSeconds(-ipAge)});
        return GeoUpdateManager::encodeState(m);
    };
    // The limit is inclusive: 604,800 s is due and 604,799 s is not. A future attempt has a
    // negative age, which is below a week and so not due. A list with no entry makes the whole run
    // due, and a file that cannot be read in full counts as no state at all.
    const std::vector<Case> cases = {
        {"both 3 days old", entries(3 * day, 3 * day), false},
        {"geoip 8 days, geosite 2 days", entries(2 * day, 8 * day), true},
        {"exactly 604800 s", entries(604'800, 0), true},
        {"604799 s", entries(604'799, 604'799), false},
        {"an attempt time in the future", entries(-30 * day, -1), false},
        {"geoip never tried", "{\"sources\":{\"geosite\":{\"lastAttempt\":" + QByteArray::number(now().secondsSinceReferenceDate()) + "}}}", true},
        {"an entry without lastAttempt voids the file",
         "{\"sources\":{\"geosite\":{\"lastAttempt\":" + QByteArray::number(now().secondsSinceReferenceDate())
             + "},\"geoip\":{\"etag\":\"x\"}}}",
         true},
        {"not JSON", "{\"sources\":", true},
        {"no sources", "{}", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        GeoUpdateManager::Settings s = settings();
        s.stateDirectory = dir.path();
        GeoUpdateManager geo(s);
        writeState(geo, c.state);
        // The daemon is shared by the cases, so its connections are counted from here on. A due
        // run adds two, one for each staged list.
        const int before = daemon.connectionCount();
        run(geo);
        if (c.due) {
            ASSERT_EQ(daemon.connectionCount(), before + 2);
            const auto cmds = staged();
            EXPECT_EQ(cmds[cmds.size() - 2].value("name").toString(), QStringLiteral("geosite")) << "all sources, in order";
            EXPECT_EQ(cmds.last().value("name").toString(), QStringLiteral("geoip"));
            EXPECT_EQ(geo.readState().value("geosite").lastAttempt, now());
        } else {
            EXPECT_EQ(daemon.connectionCount(), before);
            EXPECT_EQ(stateBytes(geo), c.state) << "the file is not rewritten";
        }
    }
}

TEST_F(GeoTest, AnUnchangedETagSkipsTheDownload)
{
    GeoUpdateManager geo(settings());
    run(geo);
    ASSERT_EQ(staged().size(), 2);
    const auto first = geo.readState();
    logs.clear();
    ASSERT_TRUE(nginx.waitForAccessLogLines(4));

    // Eight days make the run due again; without this the second run would end before its HEAD
    // requests and prove nothing about ETags.
    clock.advance(std::chrono::duration<double>(8 * day));
    run(geo);
    ASSERT_TRUE(nginx.waitForAccessLogLines(6));
    // The first four requests belong to the first run. The second stops after a HEAD for each
    // list.
    EXPECT_EQ(requests().mid(4), (QStringList{"HEAD /dl/dlc.dat", "HEAD /dl/cn.dat"}));
    EXPECT_EQ(staged().size(), 2) << "nothing staged again";
    EXPECT_TRUE(logs.isEmpty());
    const auto second = geo.readState();
    EXPECT_EQ(second["geosite"].etag, first["geosite"].etag);
    // A check that finds nothing new still counts as an attempt, so the next one is due a week
    // from now.
    EXPECT_EQ(second["geosite"].lastAttempt, now());
}

TEST_F(GeoTest, WithoutAnETagTheListIsStagedWithoutOneAndTheOldOneIsDropped)
{
    GeoUpdateManager::Settings s = settings();
    s.sources = {{"geosite", url("plain/dlc.dat"), 1}};
    GeoUpdateManager geo(s);
    GeoUpdateManager::StateMap old;
    // Eight days old, so the run is due, and with a tag that must not survive a download that came
    // without one.
    old.insert("geosite", {QStringLiteral("\"old\""), now().addingSeconds(-8 * day)});
    geo.persist(old);
    run(geo);
    const auto cmds = staged();
    ASSERT_EQ(cmds.size(), 1);
    // The key has to be missing, not present with an empty value; the raw state bytes are checked
    // for the same reason.
    EXPECT_FALSE(cmds[0].contains("etag"));
    EXPECT_EQ(geo.readState()["geosite"].etag, std::nullopt);
    EXPECT_FALSE(stateBytes(geo).contains("etag"));
}

TEST_F(GeoTest, FailuresAreLoggedRecordedAndDoNotStopTheNextList)
{
    struct Case {
        const char *name;
        std::function<void(GeoUpdateManager::Settings &)> setup;
        QStringList expectedLogs;
        int stagedOk; // lists the daemon accepted
    };
    // Each case breaks one thing and leaves the other list as it was, unless the daemon itself
    // fails or both addresses are changed. The size cap of 4000 lies between the two lists' 3000
    // and 6000 bytes, so it stops geosite alone.
    const std::vector<Case> cases = {
        {"geoip answers 404",
         [&](auto &s) { s.sources[1].url = url("dl/missing.dat"); },
         {"[GeoUpdate] staged geosite (6000 bytes)", "[GeoUpdate] geoip failed: daemon(\"HTTP 404\")"}, 1},
        {"geosite answers 503, geoip 407: statuses, not transfer failures",
         [&](auto &s) {
             s.sources[0].url = url("status/503");
             s.sources[1].url = url("status/407");
         },
         {"[GeoUpdate] geosite failed: daemon(\"HTTP 503\")", "[GeoUpdate] geoip failed: daemon(\"HTTP 407\")"}, 0},
        {"one byte short of the floor",
         [&](auto &s) { s.sources[0].minimumBytes = 6001; },
         {"[GeoUpdate] geosite failed: tooSmall(\"geosite\")", "[GeoUpdate] staged geoip (3000 bytes)"}, 1},
        {"daemon rejects without a reason",
         [&](auto &) {
             daemon.updateState([](FakeTunDaemon::State &st) { st.queueGeoOk = false; st.queueGeoError.reset(); });
         },
         {"[GeoUpdate] geosite failed: daemon(\"rejected\")", "[GeoUpdate] geoip failed: daemon(\"rejected\")"}, 0},
        {"daemon rejects with a reason",
         [&](auto &) {
             daemon.updateState([](FakeTunDaemon::State &st) { st.queueGeoOk = false; st.queueGeoError = "disk full"; });
         },
         {"[GeoUpdate] geosite failed: daemon(\"disk full\")", "[GeoUpdate] geoip failed: daemon(\"disk full\")"}, 0},
        {"no daemon socket",
         [&](auto &) { daemon.stop(); },
         {"[GeoUpdate] geosite failed: notInstalled", "[GeoUpdate] geoip failed: notInstalled"}, 0},
        {"the list's server refuses connections",
         [&](auto &s) {
             // The system picks the port, and the server closes when this lambda ends. The address
             // then points to a port where nothing listens, which gives a refusal and not a
             // timeout.
             QTcpServer closed;
             closed.listen(QHostAddress::LocalHost);
             s.sources[0].url = QUrl(QStringLiteral("http://127.0.0.1:%1/dlc.dat").arg(closed.serverPort()));
         },
         {"[GeoUpdate] geosite failed: Connection refused", "[GeoUpdate] staged geoip (3000 bytes)"}, 1},
        {"larger than the size cap",
         [&](auto &s) { s.maximumDownloadBytes = 4000; },
         {"[GeoUpdate] geosite failed: download is larger than 4000 bytes", "[GeoUpdate] staged geoip (3000 bytes)"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case did to the shared daemon: one case stops it and two make
        // it reject.
        daemon.start();
        daemon.setState(FakeTunDaemon::State{});
        logs.clear();
        QTemporaryDir dir;
        GeoUpdateManager::Settings s = settings();
        s.stateDirectory = dir.path();
        GeoUpdateManager::StateMap old;
        old.insert("geosite", {QStringLiteral("\"kept\""), now().addingSeconds(-9 * day)});
        // The first manager just writes the old state. The case then changes the settings, and the
        // run goes through a second manager built from them with the same state folder.
        GeoUpdateManager geo(s);
        geo.persist(old);
        c.setup(s);
        GeoUpdateManager configured(s);
        run(configured);
        EXPECT_EQ(logs, c.expectedLogs);
        const auto state = configured.readState();
        ASSERT_EQ(state.size(), 2) << "every attempt is recorded";
        // Failed lists get the new attempt time too, so a broken server is not asked again until a
        // week has passed.
        EXPECT_EQ(state["geosite"].lastAttempt, now());
        EXPECT_EQ(state["geoip"].lastAttempt, now());
        // The first line is geosite's in each case because the lists are taken in order. Its old
        // tag must stay, as no newer list reached the daemon.
        if (c.expectedLogs[0].contains("failed")) {
            EXPECT_EQ(state["geosite"].etag, QStringLiteral("\"kept\"")) << "a failure keeps the stored etag";
        }
        int ok = 0;
        for (const auto &l : logs)
            ok += l.contains("staged");
        EXPECT_EQ(ok, c.stagedOk);
    }
}

TEST_F(GeoTest, AStalledServerCannotHoldTheSingleFlightGuard)
{
    // Headers at once, then a body that never comes.
    tarvo::test::ScriptedTcpPeer stalled({{{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nETag: \"st\"\r\n\r\npartial"}},
                                          true,
                                          false});
    GeoUpdateManager::Settings s = settings();
    // The working list comes second, so staging it shows that the run goes on after the stall.
    s.sources = {{"geosite", QUrl(QStringLiteral("http://127.0.0.1:%1/dlc.dat").arg(stalled.port())), 1},
                 {"geoip", url("dl/cn.dat"), 1}};
    s.downloadInactivityTimeout = 300ms;
    GeoUpdateManager geo(s);
    const TunDaemonClient client = daemon.client();

    // Started as a task of its own so that the test can call the updater again while this run is
    // stuck.
    auto first = tarvo::TaskHandle<void>::start(
        [&geo, client](tarvo::CancellationToken) { return geo.refreshIfDue(client); });
    // The first connection is the HEAD and the second the GET, so the run is now waiting inside
    // the download.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return geo.isRefreshInFlight() && stalled.connectionCount() >= 2; }));
    // A second run while one is active returns at once, without any work.
    runTask(geo.refreshIfDue(client), 1s);
    // Shows that the call above was turned away while the first run was active, and did not just
    // wait for it to end.
    EXPECT_FALSE(first.isFinished());

    runTask(first.result(), 30s);
    EXPECT_FALSE(geo.isRefreshInFlight());
    ASSERT_EQ(logs.size(), 2);
    EXPECT_TRUE(logs[0].startsWith("[GeoUpdate] geosite failed: no data received")) << logs[0].toStdString();
    EXPECT_EQ(logs[1], QStringLiteral("[GeoUpdate] staged geoip (3000 bytes)"));
}

// The stall bound is timed precisely: Qt times a wait of 2 s or more
// coarsely unless told otherwise, which may fire up to 5 % early. Staggered
// starts land on either side of its rounding.
TEST_F(GeoTest, AStalledCheckIsAbandonedNoEarlierThanItsBound)
{
    tarvo::test::ScriptedTcpPeer silent({{}, true, false}); // accepts, never answers
    GeoUpdateManager::Settings s = settings();
    s.headTimeout = 2s;
    GeoUpdateManager geo(s);
    // Passed straight to refresh(), because refreshIfDue() lets one run through at a time and
    // these six have to overlap.
    const GeoUpdateManager::Source source{"geosite", QUrl(QStringLiteral("http://127.0.0.1:%1/dlc.dat").arg(silent.port())), 1};
    constexpr int runs = 6;
    std::array<QElapsedTimer, runs> elapsed;
    std::array<std::optional<qint64>, runs> endedAfterMs;
    // Has no captures: all it needs comes in as arguments, which the coroutine keeps while it is
    // suspended. The objects behind the pointers must live until each run has ended.
    auto measure = [](GeoUpdateManager *g, TunDaemonClient client, GeoUpdateManager::Source src, QElapsedTimer *timer,
                      std::optional<qint64> *ended) -> QCoro::Task<> {
        timer->start();
        auto one = g->refresh(client, src);
        co_await one;
        *ended = timer->elapsed();
    };
    std::vector<QCoro::Task<>> started;
    // The runs start 37 ms apart, from 0 to 185 ms, with a precise timer so that the spacing
    // itself is not rounded.
    for (int i = 0; i < runs; ++i)
        QTimer::singleShot(std::chrono::milliseconds(37 * i), Qt::PreciseTimer, [&, i] {
            started.push_back(measure(&geo, daemon.client(), source, &elapsed[i], &endedAfterMs[i]));
        });
    ASSERT_TRUE(tarvo::test::waitUntil(
        [&] { return std::all_of(endedAfterMs.begin(), endedAfterMs.end(), [](const auto &e) { return e.has_value(); }); },
        30s));
    // Firing 5 % early would end a run at about 1900 ms, which this catches.
    for (int i = 0; i < runs; ++i)
        EXPECT_GE(*endedAfterMs[i], 2000) << "run " << i;
    ASSERT_EQ(logs.size(), runs);
    EXPECT_TRUE(logs[0].startsWith("[GeoUpdate] geosite failed: no data received")) << logs[0].toStdString();
    EXPECT_TRUE(staged().isEmpty());
}

TEST_F(GeoTest, ABodyCutShortIsATransferFailureNotAList)
{
    // Status 200 and more bytes than the floor, but the connection ends
    // before the announced length, in one piece or after a pause.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nETag: \"cut\"\r\n\r\n";
    // Sends 3000 of the 5000 announced bytes. The floor below is 1, so the missing rest is the one
    // reason to refuse the list.
    const QByteArray body(3000, 'x');
    struct Case {
        const char *name;
        QList<tarvo::test::ScriptedTcpPeer::Step> steps;
    };
    // In the second case 1000 bytes come with the header and 2000 more after 50 ms, so the cut is
    // also met when part of the body has already been taken in.
    const std::vector<Case> cases = {
        {"at once", {{head + body}}},
        {"after a pause", {{head + body.left(1000)}, {body.mid(1000), 50ms}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::test::ScriptedTcpPeer cut({c.steps, true, true});
        logs.clear();
        QTemporaryDir dir;
        GeoUpdateManager::Settings s = settings();
        s.stateDirectory = dir.path();
        s.sources = {{"geosite", QUrl(QStringLiteral("http://127.0.0.1:%1/dlc.dat").arg(cut.port())), 1}};
        GeoUpdateManager geo(s);
        const int before = daemon.connectionCount();
        run(geo);
        EXPECT_EQ(daemon.connectionCount(), before) << "nothing staged";
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(logs[0].startsWith("[GeoUpdate] geosite failed: ")) << logs[0].toStdString();
        // The reply's tag must not be kept: the next HEAD would match it and skip a list that was
        // never staged.
        EXPECT_EQ(geo.readState().value("geosite").etag, std::nullopt);
        EXPECT_EQ(geo.readState().value("geosite").lastAttempt, now());
    }
}

TEST_F(GeoTest, AHeaderBlockPastTheClientsCapsIsATransferFailure)
{
    // Under Qt's own bounds, over the client's 64 KiB.
    tarvo::test::ScriptedTcpPeer peer({{{"HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(70 * 1024, 'p')
                                         + "\r\nContent-Length: 5000\r\nETag: \"big\"\r\n\r\n" + QByteArray(5000, 'x')}}});
    // The padding is 70 x 1024 = 71,680 bytes against a limit of 65,536. The body has its full
    // announced length and passes the floor, so the header's size is what fails.
    QTemporaryDir dir;
    GeoUpdateManager::Settings s = settings();
    s.stateDirectory = dir.path();
    s.sources = {{"geosite", QUrl(QStringLiteral("http://127.0.0.1:%1/dlc.dat").arg(peer.port())), 1}};
    GeoUpdateManager geo(s);
    const int before = daemon.connectionCount();
    run(geo);
    EXPECT_EQ(daemon.connectionCount(), before) << "nothing staged";
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0].startsWith("[GeoUpdate] geosite failed: response header is larger")) << logs[0].toStdString();
}

TEST_F(GeoTest, AStateFileThatCannotBeWrittenOnlyMeansTheNextRunTriesAgain)
{
    // The state folder would have to live below a regular file.
    QFile blocker(folder.filePath("blocker"));
    // A regular file as a parent makes creating the folder fail for any user, while permission
    // bits would not stop root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    GeoUpdateManager::Settings s = settings();
    s.stateDirectory = folder.filePath("blocker/geo-update");
    GeoUpdateManager geo(s);
    run(geo);
    // The lists still reach the daemon; a state that cannot be saved does not undo or block the
    // staging.
    EXPECT_EQ(staged().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(geo.stateFilePath()));
    EXPECT_FALSE(geo.isRefreshInFlight());
    run(geo);
    EXPECT_EQ(staged().size(), 4) << "nothing was remembered, so the run is due again";
}

TEST_F(GeoTest, WithoutAStateFolderNothingHappens)
{
    GeoUpdateManager::Settings s = settings();
    // An empty path turns the updater off, before a request is made or a line is logged.
    s.stateDirectory.clear();
    GeoUpdateManager geo(s);
    run(geo);
    EXPECT_EQ(daemon.connectionCount(), 0);
    EXPECT_TRUE(logs.isEmpty());
    EXPECT_FALSE(geo.isRefreshInFlight());
}

TEST(GeoUpdateState, EncodingRoundTripsAndReadingIsAllOrNothing)
{
    GeoUpdateManager::StateMap m;
    // Covers a weak tag, a time with a fraction, a time before the reference date and an entry
    // without a tag.
    m.insert("geosite", {QStringLiteral("W/\"1\""), ReferenceDate(123.456789)});
    m.insert("geoip", {std::nullopt, ReferenceDate(-5)});
    EXPECT_EQ(GeoUpdateManager::decodeState(GeoUpdateManager::encodeState(m)), m);
    // A leading U+FEFF of an entity tag is kept.
    m.insert("geosite", {QString(QChar(0xFEFF)) + "\"2\"", ReferenceDate(1)});
    EXPECT_EQ(GeoUpdateManager::decodeState(GeoUpdateManager::encodeState(m)), m);
    // Unknown keys are passed over, here and inside an entry. An empty sources object is a valid
    // empty map, which differs from the nullopt given for bad input.
    EXPECT_EQ(GeoUpdateManager::decodeState(R"({"sources":{},"other":1})"), GeoUpdateManager::StateMap{});
    EXPECT_EQ(GeoUpdateManager::decodeState(R"({"sources":{"geoip":{"lastAttempt":1,"x":true}}})")->value("geoip").lastAttempt,
              ReferenceDate(1));
    // One wrong field voids the whole text, so a half-read state cannot make a list look recently
    // tried. The last three need a strict parser: a number ending in a dot, an escape JSON lacks,
    // and text after the object.
    for (const char *bad : {R"({"sources":{"geoip":{"lastAttempt":"1"}}})", R"({"sources":{"geoip":{"lastAttempt":1,"etag":5}}})",
                            R"({"sources":[]})", R"([])", "",
                            // not strict JSON
                            R"({"sources":{"geoip":{"lastAttempt":1.}}})", R"({"sources":{"geoip":{"lastAttempt":1,"etag":"\v"}}})",
                            R"({"sources":{}} {})"})
        EXPECT_FALSE(GeoUpdateManager::decodeState(bad)) << bad;
}

TEST(QueueGeoCommand, TheLineIsOneCompactObjectWithTheListInBase64)
{
    // A fixed formula keeps the data the same in every run. As 7919 is odd, 256 neighbouring
    // positions give 256 different values: 13 at position 0, 252 at position 1.
    QByteArray random(1000, Qt::Uninitialized);
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 256);
    struct Case {
        const char *name;
        QString listName;
        QByteArray list;
        std::optional<QString> etag;
    };
    const std::vector<Case> cases = {
        {"empty list, no etag", "geoip", QByteArray(), std::nullopt},
        {"one byte: two pad characters", "geoip", "\xff", QStringLiteral("W/\"1\"")},
        {"two bytes: one pad character", "geoip", "\x00\x80", QStringLiteral("\"ab\"")},
        {"three bytes: none", "geosite", "abc", QStringLiteral("\"abc\"")},
        {"four and five bytes", "geosite", "abcde", std::nullopt},
        {"every byte value", "geosite", random, QStringLiteral("\"x\"")},
        {"an etag that needs escaping", "geo \"site\"", "list",
         QStringLiteral("\"quote\\\" back\\slash \x01 tab\t line\n é \u2028\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray line = QueueGeoCommand::line(c.listName, c.list, c.etag);
        ASSERT_TRUE(line.endsWith('\n'));
        // The closing newline is the only one, even for the case whose tag contains a line break,
        // which has to be written as an escape.
        EXPECT_EQ(line.count('\n'), 1);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.chopped(1), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.left(200).toStdString();
        // Whole objects are compared, so an extra key fails, and so does an etag key where no tag
        // was given. The order of keys does not matter.
        QJsonObject expected{{"cmd", "queue_geo"}, {"name", c.listName}, {"data", QString::fromLatin1(c.list.toBase64())}};
        if (c.etag)
            expected.insert("etag", *c.etag);
        EXPECT_EQ(doc.object(), expected);
    }
}

TEST_F(GeoTest, TheStateFileIsReplacedNotWrittenThroughALinkAndReadOnlyWhenRegular)
{
    GeoUpdateManager geo(settings());
    ASSERT_TRUE(QDir().mkpath(geo.settings().stateDirectory));
    const QString elsewhere = folder.filePath("elsewhere.json");
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    // The link stands where the state file belongs. Writing through it would overwrite "keep" in
    // the other file, so the new state has to take the link's place.
    ASSERT_TRUE(QFile::link(elsewhere, geo.stateFilePath()));
    run(geo);
    EXPECT_EQ(staged().size(), 2);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(geo.stateFilePath()).isSymLink());
    EXPECT_EQ(geo.readState().size(), 2);

    // A FIFO in the file's place reads as no state instead of blocking.
    ASSERT_TRUE(QFile::remove(geo.stateFilePath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(geo.stateFilePath()).constData(), 0600), 0);
    EXPECT_TRUE(geo.readState().isEmpty());
}

namespace {

// Answers HEAD at once and holds each GET until answer() (main thread).
class HeldDownloadServer {
public:
    // Its handlers run on the event loop. A test waits until gets() shows that a download is
    // pending, acts while it is held, and then calls answer().
    explicit HeldDownloadServer(QByteArray body) : m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Each socket has its own buffer, because a request may arrive in pieces and
                    // one read may hold more than one.
                    QByteArray &buffer = m_buffers[socket];
                    buffer += socket->readAll();
                    while (buffer.contains("\r\n\r\n")) {
                        // The four added bytes take in the blank line that ends the request, so
                        // the next one starts at the front of the buffer.
                        const qsizetype end = buffer.indexOf("\r\n\r\n") + 4;
                        const QByteArray head = buffer.left(end);
                        buffer.remove(0, end);
                        const QByteArray length = "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
                        // The reply has no ETag, so the updater cannot skip the download for a
                        // matching tag.
                        if (head.startsWith("HEAD ")) {
                            socket->write("HTTP/1.1 200 OK\r\n" + length + "\r\n");
                        } else {
                            ++m_gets;
                            m_held.append(socket);
                        }
                    }
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int gets() const { return m_gets; }
    void answer()
    {
        // The list is emptied before writing, so each held GET is answered once and a second call
        // sends nothing.
        for (QTcpSocket *socket : std::exchange(m_held, {}))
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
    }

private:
    QTcpServer m_server;
    QByteArray m_body;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QTcpSocket *> m_held;
    int m_gets = 0;
};

} // namespace

TEST_F(GeoTest, AStoppedUpdaterStagesNothingAndCountsNoAttempt)
{
    // The quit comes while a list is being downloaded.
    HeldDownloadServer server(geosite);
    GeoUpdateManager::Settings s = settings();
    s.sources = {{"geosite", QUrl(QStringLiteral("http://127.0.0.1:%1/dlc.dat").arg(server.port())), 6000}};
    GeoUpdateManager geo(s);
    auto scheduled = geo.scheduleAfterConnect(daemon.client());
    // Once the GET is held, the run is suspended in the middle of its download.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return server.gets() == 1; }, 60s));
    // The stop comes before the answer, so a complete list that meets its 6000-byte floor arrives
    // afterwards. Nothing but the stop can keep it from being staged.
    geo.stop();
    server.answer();
    runTask(scheduled.result(), 60s);
    EXPECT_TRUE(staged().isEmpty());
    EXPECT_FALSE(geo.readState().contains("geosite")) << "a run given up is no attempt";
    EXPECT_FALSE(geo.isRefreshInFlight());

    // Later runs, scheduled or direct, do nothing.
    auto again = geo.scheduleAfterConnect(daemon.client());
    runTask(again.result(), 60s);
    run(geo);
    // With no attempt recorded the list is still due, so the unchanged count comes from the stop
    // and not from the weekly limit.
    EXPECT_EQ(server.gets(), 1);
    EXPECT_TRUE(staged().isEmpty());
}
