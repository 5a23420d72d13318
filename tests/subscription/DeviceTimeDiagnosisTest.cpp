/*
 * Checks how a wrong device clock is told apart from other connection trouble. Direct evidence, a
 * flag or an error text about certificate time, answers at once; otherwise the time servers are
 * asked in turn and the Date headers they send are compared with the device clock. Skew is server
 * time minus device time, so a positive value means the device is behind. The nginx tests measure
 * against real time with the device clock shifted, while the scripted servers send fixed dates and
 * allow exact results. Connection counts show which servers were asked, and how often.
 */
#include "app/DeviceTimeDiagnosis.h"
#include "support/ManualClock.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTcpServer>

#include <memory>

using namespace tarvo;
using tarvo::test::ManualClock;
using tarvo::test::ScriptedTcpPeer;
using Result = DeviceTimeDiagnosis::Result;

namespace {

// 2026-01-01 00:00:00 UTC.
constexpr double kServerTime = 1767225600.0;
// Must name the same instant as kServerTime: tests that serve this text set the device clock from
// the number, so changing one alone shifts their expected skews.
constexpr char kServerDate[] = "Thu, 01 Jan 2026 00:00:00 GMT";

// The date is sent exactly as given, so a test can also serve a text that is no date.
std::unique_ptr<ScriptedTcpPeer> dateServer(const QByteArray &date, const QByteArray &status = "200 OK")
{
    ScriptedTcpPeer::Script script;
    script.steps = {{"HTTP/1.1 " + status + "\r\nDate: " + date + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
    return std::make_unique<ScriptedTcpPeer>(script);
}

// Accepts and never answers.
std::unique_ptr<ScriptedTcpPeer> silentServer()
{
    ScriptedTcpPeer::Script script;
    // With no steps and the connection left open, the probe has nothing to end it but its own
    // timeout.
    script.closeAfter = false;
    return std::make_unique<ScriptedTcpPeer>(script);
}

QUrl urlOf(const ScriptedTcpPeer &peer)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(peer.port()));
}

// Lets the system pick a free port and then gives it up, so a connect is refused at once instead
// of running into the timeout.
QUrl closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

// The C locale keeps day and month names English on every machine, as HTTP requires. Fractions of
// a second are cut off: kServerTime + 400 gives "Thu, 01 Jan 2026 00:06:40 GMT".
QByteArray httpDate(double unixSeconds)
{
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(unixSeconds), Qt::UTC),
                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// nginx stamps its responses with the machine's time, so the shifted device clocks must start from
// that too, not from kServerTime.
double realNow()
{
    return Clock::system().unixSecondsNow();
}

// The defaults describe a disconnected device without direct evidence, which is a case where the
// servers are probed. The 30 seconds limit the whole run, beyond the timeouts of its single
// probes.
std::optional<Result> diagnose(const DeviceTimeDiagnosis &d, const QString &mode = "rule", bool connected = false,
                               bool zh = false, bool directError = false,
                               std::optional<QString> directText = std::nullopt)
{
    return tarvo::test::runTask(d.diagnose(mode, connected, zh, directError, directText), std::chrono::seconds(30));
}

// One nginx is started for the whole suite and stopped after its last test, while the clock is a
// plain member, so each test sets its own. url() reads the running server's port and therefore
// works only between those two points.
class DeviceTimeDiagnosisNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nginx = std::make_unique<tarvo::test::NginxFixture>();
        nginx->setServerText(QStringLiteral("location = /generate_204 { return 204; }\n"
                                            "location = /moved { return 302 http://127.0.0.1:1/elsewhere; }\n"));
        nginx->start();
    }
    static void TearDownTestSuite() { nginx.reset(); }

    static QUrl url(const char *path) { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(nginx->httpPort()).arg(path)); }

    static inline std::unique_ptr<tarvo::test::NginxFixture> nginx;
    ManualClock clock;
};

} // namespace

// The server is 450 s, or 7m 30s, ahead. Losing up to a second of the Date header leaves the whole
// minutes at 7, where an offset of exactly 420 s could drop to 6.
TEST_F(DeviceTimeDiagnosisNginx, MeasuresSkewFromRealDateHeader)
{
    // nginx's clock is the real one; the device clock is shifted. Offsets
    // sit mid-minute because the Date header drops the fraction of a second.
    clock.setUnixSeconds(realNow() - 450);
    DeviceTimeDiagnosis behind({url("/generate_204")}, clock);
    auto english = diagnose(behind);
    ASSERT_TRUE(english);
    EXPECT_FALSE(english->directEvidence);
    EXPECT_TRUE(english->message.startsWith("Device time is behind the network time by 7m;")) << english->message.toStdString();
    auto chinese = diagnose(behind, "rule", false, true);
    ASSERT_TRUE(chinese);
    EXPECT_TRUE(chinese->message.startsWith(QStringLiteral("检测到设备时间比网络时间慢 7 分钟"))) << chinese->message.toStdString();

    // 12,030 s is 3h 20m 30s, so here too half a minute remains before the printed minutes would
    // change.
    clock.setUnixSeconds(realNow() + 3 * 3600 + 20 * 60 + 30);
    DeviceTimeDiagnosis ahead({url("/generate_204")}, clock);
    auto result = diagnose(ahead);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->message.startsWith("Device time is ahead of the network time by 3h 20m;")) << result->message.toStdString();

    // Well inside the threshold: nothing to report.
    clock.setUnixSeconds(realNow() + 120);
    EXPECT_FALSE(diagnose(DeviceTimeDiagnosis({url("/generate_204")}, clock)));
}

TEST_F(DeviceTimeDiagnosisNginx, RedirectIsNotFollowed)
{
    // The redirect points at a closed port; its own Date header is the sample.
    clock.setUnixSeconds(realNow() - 930);
    DeviceTimeDiagnosis d({url("/moved")}, clock);
    // Following the redirect would end in a refused connection and give 0, as the closed port
    // below does. A status of 302 shows that the first response is the one used.
    EXPECT_EQ(tarvo::test::runTask(DeviceTimeDiagnosis::headStatus(url("/moved"), 2.0)), 302);
    auto result = diagnose(d);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->message.contains("behind the network time by 15m"));
    EXPECT_EQ(tarvo::test::runTask(DeviceTimeDiagnosis::headStatus(url("/generate_204"), 2.0)), 204);
    EXPECT_EQ(tarvo::test::runTask(DeviceTimeDiagnosis::headStatus(closedPort(), 2.0)), 0);
}

TEST_F(DeviceTimeDiagnosisNginx, SilentServerCountsAsFailedSample)
{
    auto silent = silentServer();
    // The device clock stands still while the silent probe uses up its second, so the measured
    // skew grows from 630 s to about 631 s, which still reads as 10m.
    clock.setUnixSeconds(realNow() - 630);
    // The bound also covers the answering probe, so it keeps room for a
    // loaded machine.
    DeviceTimeDiagnosis d({urlOf(*silent), url("/generate_204")}, clock, 1.0);
    auto result = diagnose(d);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->message.contains("by 10m")) << result->message.toStdString();
    EXPECT_EQ(silent->connectionCount(), 1);
}

// Servers are asked in list order until two have given a usable sample. Two samples must agree
// within 300 s or there is no answer, while a single one is enough once the list is exhausted.
TEST(DeviceTimeDiagnosis, SamplingRules)
{
    ManualClock clock;
    clock.setUnixSeconds(kServerTime);

    {
        // 400 s and 800 s ahead disagree by 400 s: nothing, third not asked.
        auto a = dateServer(httpDate(kServerTime + 400));
        auto b = dateServer(httpDate(kServerTime + 800));
        auto c = dateServer(httpDate(kServerTime + 400));
        DeviceTimeDiagnosis d({urlOf(*a), urlOf(*b), urlOf(*c)}, clock);
        EXPECT_EQ(tarvo::test::runTask(d.probeSkew()), std::nullopt);
        EXPECT_EQ(c->connectionCount(), 0);
    }
    {
        // Two samples within 300 s of each other: the first one is the answer.
        auto a = dateServer(httpDate(kServerTime + 400));
        auto b = dateServer(httpDate(kServerTime + 650));
        auto c = dateServer(httpDate(kServerTime));
        DeviceTimeDiagnosis d({urlOf(*a), urlOf(*b), urlOf(*c)}, clock);
        // The samples are 250 s apart and agree. The answer is the first one, 400, not their mean
        // of 525.
        EXPECT_EQ(tarvo::test::runTask(d.probeSkew()), 400.0);
        EXPECT_EQ(c->connectionCount(), 0);
    }
    {
        // First fails, second 310 s behind the device, third still asked and
        // failing: the single sample answers.
        auto b = dateServer(httpDate(kServerTime - 310));
        auto c = dateServer("not a date");
        DeviceTimeDiagnosis d({closedPort(), urlOf(*b), urlOf(*c)}, clock);
        EXPECT_EQ(tarvo::test::runTask(d.probeSkew()), -310.0);
        // Read before the diagnose calls below, which probe again and would raise the count.
        EXPECT_EQ(c->connectionCount(), 1);
        // The skew of -310 s is 5m 10s; the sign picks the words "ahead of" and the rest is cut to
        // whole minutes.
        auto english = diagnose(d);
        ASSERT_TRUE(english);
        EXPECT_TRUE(english->message.startsWith("Device time is ahead of the network time by 5m;"));
        auto chinese = diagnose(d, "rule", false, true);
        ASSERT_TRUE(chinese);
        EXPECT_TRUE(chinese->message.startsWith(QStringLiteral("检测到设备时间比网络时间快 5 分钟")));
    }
    {
        // A sample 11 years off is ignored as if there had been no answer.
        auto a = dateServer(httpDate(kServerTime + 11 * 365.25 * 86400));
        auto b = dateServer(httpDate(kServerTime + 500));
        DeviceTimeDiagnosis d({urlOf(*a), urlOf(*b)}, clock);
        // Had the far-off sample counted, the two would disagree and the result would be nothing
        // instead of 500.
        EXPECT_EQ(tarvo::test::runTask(d.probeSkew()), 500.0);
    }
    {
        // Any status counts (a proxy's 407 too), a missing Date header does not.
        auto a = dateServer(httpDate(kServerTime + 1000), "503 Service Unavailable");
        DeviceTimeDiagnosis d({urlOf(*a)}, clock);
        EXPECT_EQ(tarvo::test::runTask(d.probeSkew()), 1000.0);
        auto proxy = dateServer(httpDate(kServerTime + 600), "407 Proxy Authentication Required");
        DeviceTimeDiagnosis behindProxy({urlOf(*proxy)}, clock);
        EXPECT_EQ(tarvo::test::runTask(behindProxy.probeSkew()), 600.0);
        EXPECT_EQ(tarvo::test::runTask(DeviceTimeDiagnosis::headStatus(urlOf(*proxy), 2.0)), 407);
        ScriptedTcpPeer::Script noDate;
        noDate.steps = {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}};
        ScriptedTcpPeer peer(noDate);
        DeviceTimeDiagnosis none({urlOf(peer)}, clock);
        EXPECT_EQ(tarvo::test::runTask(none.probeSkew()), std::nullopt);
        // The server was reached and answered 200, so the empty result comes from the absent
        // header and not from a failed connection.
        EXPECT_EQ(peer.connectionCount(), 1);
    }
    {
        // Everything failing gives nothing.
        DeviceTimeDiagnosis d({closedPort(), closedPort()}, clock);
        EXPECT_EQ(diagnose(d), std::nullopt);
    }
}

// A probe is one HEAD request, never resent: a server that fails it sees one
// connection, and three failing probes cost three requests.
TEST(DeviceTimeDiagnosis, EachProbeIsOneHeadRequest)
{
    ManualClock clock;
    clock.setUnixSeconds(kServerTime);
    ScriptedTcpPeer::Script closes; // reads the request, closes without a byte
    ScriptedTcpPeer::Script garbage;
    garbage.steps = {{"SSH-2.0-OpenSSH_9.2\r\n\r\n"}};
    ScriptedTcpPeer::Script headless; // a status line, never a whole head
    // The Date here is valid, so a probe that used it before the blank line ending the head would
    // report a skew of 0 instead of failing.
    headless.steps = {{"HTTP/1.1 200 OK\r\nDate: " + httpDate(kServerTime) + "\r\n"}};
    ScriptedTcpPeer::Script reset;
    reset.steps = {{"HTTP/1.1 200"}};
    reset.resetAfter = true;
    std::vector<std::unique_ptr<ScriptedTcpPeer>> peers;
    QList<QUrl> urls;
    // The order matters: the combined probe further down takes the first three servers and leaves
    // out the one that resets.
    for (const auto &script : {closes, garbage, headless, reset}) {
        peers.push_back(std::make_unique<ScriptedTcpPeer>(script));
        urls << urlOf(*peers.back());
    }
    for (int i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tarvo::test::runTask(DeviceTimeDiagnosis::headStatus(urls[i], 5.0)), 0);
        EXPECT_EQ(peers[i]->connectionCount(), 1);
        EXPECT_TRUE(peers[i]->request(0).startsWith("HEAD / HTTP/1.1\r\nHost: 127.0.0.1:"))
            << peers[i]->request(0).constData();
    }
    // No server here yields a sample, so the probe goes through the whole list. Each count then
    // rises from 1 to 2: one connection from headStatus above, one from this run, and none from a
    // retry.
    DeviceTimeDiagnosis d(urls.mid(0, 3), clock, 5.0);
    EXPECT_EQ(tarvo::test::runTask(d.probeSkew()), std::nullopt);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(peers[i]->connectionCount(), 2) << i;
}

TEST(DeviceTimeDiagnosis, ThresholdIsInclusive)
{
    auto server = dateServer(kServerDate);
    ManualClock clock;
    struct Case {
        double deviceOffset; // device time minus server time
        std::optional<QString> message;
    };
    // The signs are opposite on purpose: a device 300 s behind its server has an offset of -300
    // but a skew of +300. The cases at 299.9 show that the skew is compared with its fraction, as
    // rounding to 300 would report them.
    const QList<Case> cases = {
        {-300.0, DeviceTimeDiagnosis::skewMessage(300, false)},
        {-299.9, std::nullopt},
        {300.0, DeviceTimeDiagnosis::skewMessage(-300, false)},
        {299.9, std::nullopt},
        {0.0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.deviceOffset);
        clock.setUnixSeconds(kServerTime + c.deviceOffset);
        DeviceTimeDiagnosis d({urlOf(*server)}, clock);
        const auto result = diagnose(d);
        EXPECT_EQ(result ? std::optional<QString>(result->message) : std::nullopt, c.message);
    }
}

// Direct evidence is weighed first and answers in any mode. Without it, the combination of a live
// connection and global mode stops the probe; the mode's letter case does not matter.
TEST(DeviceTimeDiagnosis, DirectEvidenceAndModeGate)
{
    auto server = dateServer(kServerDate);
    ManualClock clock;
    // The device is an hour behind, so each probe would find a skew to report. A case without a
    // result therefore shows that no probe was made, not that the clock was right.
    clock.setUnixSeconds(kServerTime - 3600);
    DeviceTimeDiagnosis d({urlOf(*server)}, clock);
    const Result tls{DeviceTimeDiagnosis::tlsTimeMessage(false), true};
    const Result tlsZh{DeviceTimeDiagnosis::tlsTimeMessage(true), true};
    const Result skew{DeviceTimeDiagnosis::skewMessage(3600, false), false};

    struct Case {
        const char *what;
        QString mode;
        bool connected;
        bool zh;
        bool directError;
        std::optional<QString> directText;
        std::optional<Result> result;
        int probes; // connections the server sees
    };
    const QList<Case> cases = {
        {"direct error, no text", "global", true, false, true, std::nullopt, tls, 0},
        {"direct error in Chinese", "rule", false, true, true, std::nullopt, tlsZh, 0},
        {"certificate time in the text", "global", true, false, false,
         QStringLiteral("start failed\nx509: certificate has expired"), tls, 0},
        {"unrelated text probes", "rule", false, false, false, QStringLiteral("connection reset"), skew, 1},
        {"connected global does not probe", "GLOBAL", true, false, false, std::nullopt, std::nullopt, 0},
        {"connected RULE probes", "RULE", true, false, false, std::nullopt, skew, 1},
        {"disconnected probes whatever the mode", "global", false, false, false, std::nullopt, skew, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The server is shared by the cases and its count keeps growing, so each case is judged by
        // the difference.
        const int before = server->connectionCount();
        EXPECT_EQ(diagnose(d, c.mode, c.connected, c.zh, c.directError, c.directText), c.result);
        EXPECT_EQ(server->connectionCount() - before, c.probes);
    }
}
