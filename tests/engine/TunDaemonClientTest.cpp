/*
 * Exercises the TUN daemon client against a scripted fake daemon on a UNIX socket and checks what
 * the caller gets back: a decoded reply or a typed error. A typical test starts the daemon,
 * enqueues an action that says how the next connection is treated, and then sends a request, so
 * the action has to be queued before the request. Failures fall into kinds: a step that fails
 * before any reply byte is a socket error whose text names the step, while bytes that do not make
 * up a complete, valid reply are an invalid response. The later tests fill the listen backlog,
 * shorten the wait slices or interrupt system calls with signals, and scoped objects undo those
 * changes when the test ends.
 */
#include "app/Engine/TunDaemonClient.h"
#include "support/FakeTunDaemon.h"
#include "platform/Concurrency/TaskHandle.h"
#include "support/RunTask.h"
#include "platform/Concurrency/PreciseTimer.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace std::chrono_literals;
using tarvo::TunDaemonClient;
using tarvo::TunDaemonError;
using tarvo::TunDaemonResponse;
using tarvo::test::FakeTunDaemon;
using tarvo::test::runTask;
using Action = FakeTunDaemon::Action;

namespace {

const QJsonObject statusCommand{{QStringLiteral("cmd"), QStringLiteral("status")}};

// Runs the request to its end and returns the reply. A TunDaemonError is not caught here, so a
// test that expects a failure goes through askFailing instead.
TunDaemonResponse ask(const FakeTunDaemon &daemon, double timeout = 5, QJsonObject command = statusCommand)
{
    const TunDaemonClient client = daemon.client();
    return runTask(client.request(std::move(command), timeout));
}

// Turns the expected exception into a value, so that a test can look at its kind and text. The uid
// is the one the client demands of the server; the default is the fake daemon's own, which passes
// that check.
TunDaemonError askFailing(const QString &path, double timeout = 5, uid_t uid = FakeTunDaemon::peerUid(),
                          QJsonObject command = statusCommand)
{
    TunDaemonClient client(path, uid);
    try {
        runTask(client.request(std::move(command), timeout));
    } catch (const TunDaemonError &e) {
        return e;
    }
    // A request that succeeds has already failed the test at this point. The placeholder error
    // merely gives the caller something to return and compare, with a text that matches no
    // expected one.
    ADD_FAILURE() << "request did not fail";
    return TunDaemonError::socket(QStringLiteral("<none>"));
}

} // namespace

// The subscription holds a line feed and quotes, and the tag holds non-ASCII text, because the
// protocol ends a command at its first line feed. An unescaped one would cut the command in two.
TEST(TunDaemonClient, SendsOneCompactLineAndDecodesAMinimalReply)
{
    FakeTunDaemon daemon;
    daemon.start();
    daemon.enqueue(Action::raw("{\"ok\":true,\"running\":false}\n"));
    const QJsonObject start{{QStringLiteral("cmd"), QStringLiteral("start")},
                            {QStringLiteral("subscription"), QStringLiteral("line one\nline \"two\"")},
                            {QStringLiteral("tag"), QStringLiteral("节点 A")},
                            {QStringLiteral("dns_final_via_proxy"), true}};
    const TunDaemonResponse r = ask(daemon, 5, start);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.running);
    EXPECT_FALSE(r.tag);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.probe);
    EXPECT_FALSE(r.xrayVersion);

    // The reply can be back before the daemon's side has finished with the connection, so wait for
    // that before reading what it recorded.
    ASSERT_TRUE(daemon.waitForHandled(1));
    const QByteArray raw = daemon.received().at(0).raw;
    EXPECT_TRUE(raw.endsWith('\n'));
    EXPECT_EQ(raw.count('\n'), 1) << "a line feed inside the JSON must be escaped";
    // Dropping the final line feed leaves the bare JSON, which has to match Qt's compact form byte
    // for byte. The next check parses it again to show that the values survive the escaping.
    EXPECT_EQ(raw.chopped(1), QJsonDocument(start).toJson(QJsonDocument::Compact));
    EXPECT_EQ(QJsonDocument::fromJson(raw).object(), start);
}

// How the reply bytes are read and decoded.
TEST(TunDaemonClient, ReplyFramingAndDecoding)
{
    const QByteArray longTag(10'000, 'x');
    const QByteArray full = "{\"ok\":true,\"running\":true,\"tag\":\"A\",\"xray_version\":\"1.8\",\"error\":null,"
                            "\"probe\":{\"port\":1080,\"accounts\":[{\"tag\":\"A\",\"user\":\"u\",\"password\":\"p\"}]},"
                            "\"extra\":[1,2]}";
    // An empty tag alone does not mean failure: the null tag case decodes well and expects no tag.
    // The invalid flag is what sends a case down the error path.
    struct Case {
        const char *name;
        Action action;
        std::optional<QString> tag; // expected when decoded
        bool invalid = false;
    };
    // The invalid cases include input that a lenient parser would let through: a raw byte below
    // 0x20 in a string, the escape \x, the number "1." and the byte C3 followed by 28, which is no
    // UTF-8 continuation byte. The long tag makes a line of 33 + 10,000 + 3 = 10,036 bytes, sent
    // in four pieces, so it takes at least three reads of 4096 bytes.
    const std::vector<Case> cases = {
        {"full reply, unknown keys ignored", Action::raw(full + "\n"), QStringLiteral("A")},
        {"no line feed, then close", Action::raw(full), QStringLiteral("A")},
        {"split into small writes", Action::split(full + "\n", 7, 2ms), QStringLiteral("A")},
        {"longer than one 4096-byte read",
         Action::split("{\"ok\":true,\"running\":true,\"tag\":\"" + longTag + "\"}\n", 3000, 2ms),
         QString::fromLatin1(longTag)},
        {"two lines: only the first counts",
         Action::raw("{\"ok\":true,\"running\":true,\"tag\":\"first\"}\n{\"ok\":false}\n"), QStringLiteral("first")},
        {"second line is garbage", Action::raw("{\"ok\":true,\"running\":true,\"tag\":\"B\"}\n\x01\x02garbage"),
         QStringLiteral("B")},
        {"null tag is absent", Action::raw("{\"ok\":true,\"running\":true,\"tag\":null}\n"), std::nullopt},
        {"a leading U+FEFF of the tag is kept",
         Action::raw("{\"ok\":true,\"running\":true,\"tag\":\"\xEF\xBB\xBF\xC3\xA9\"}\n"),
         QString(QChar(0xFEFF)) + QString::fromUtf8("\xC3\xA9")},
        {"only a line feed", Action::raw("\n"), std::nullopt, true},
        {"raw control character in a string", Action::raw("{\"ok\":true,\"running\":true,\"error\":\"a\x01\"}\n"),
         std::nullopt, true},
        {"unknown escape", Action::raw("{\"ok\":true,\"running\":true,\"error\":\"\\x41\"}\n"), std::nullopt, true},
        {"number without fraction digits",
         Action::raw("{\"ok\":true,\"running\":true,\"probe\":{\"port\":1.,\"accounts\":[]}}\n"), std::nullopt, true},
        {"data after the object", Action::raw("{\"ok\":true,\"running\":true} x\n"), std::nullopt, true},
        {"running missing", Action::raw("{\"ok\":true}\n"), std::nullopt, true},
        {"ok as text", Action::raw("{\"ok\":\"true\",\"running\":true}\n"), std::nullopt, true},
        {"tag as number", Action::raw("{\"ok\":true,\"running\":true,\"tag\":5}\n"), std::nullopt, true},
        {"probe without accounts", Action::raw("{\"ok\":true,\"running\":true,\"probe\":{\"port\":1}}\n"),
         std::nullopt, true},
        {"probe port not whole", Action::raw("{\"ok\":true,\"running\":true,\"probe\":{\"port\":1.5,\"accounts\":[]}}\n"),
         std::nullopt, true},
        {"account without password",
         Action::raw("{\"ok\":true,\"running\":true,\"probe\":{\"port\":1,\"accounts\":[{\"tag\":\"A\",\"user\":\"u\"}]}}\n"),
         std::nullopt, true},
        {"not an object", Action::raw("[true,false]\n"), std::nullopt, true},
        {"garbage", Action::raw("\xff\xfe not json at all\n"), std::nullopt, true},
        {"invalid UTF-8 inside a string", Action::raw("{\"ok\":true,\"running\":true,\"tag\":\"\xc3\x28\"}\n"),
         std::nullopt, true},
    };
    // One daemon serves the whole table. Each turn queues one action and makes one request, which
    // keeps the action and the case in step.
    FakeTunDaemon daemon;
    daemon.start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        daemon.enqueue(c.action);
        if (c.invalid) {
            const TunDaemonError e = askFailing(daemon.socketPath());
            EXPECT_EQ(e.kind(), TunDaemonError::Kind::invalidResponse) << e.debugDescription().toStdString();
            EXPECT_EQ(e.localizedDescription(), QStringLiteral("The TUN helper returned an invalid response."));
        } else {
            const TunDaemonResponse r = ask(daemon);
            EXPECT_TRUE(r.ok);
            // Both sides are optionals, so a reply without a tag equals std::nullopt, and an empty
            // string would not pass for an absent tag.
            EXPECT_EQ(r.tag, c.tag);
        }
    }
    // The full reply keeps every field the daemon sent.
    daemon.enqueue(Action::raw(full + "\n"));
    const TunDaemonResponse r = ask(daemon);
    EXPECT_EQ(r.xrayVersion, QStringLiteral("1.8"));
    ASSERT_TRUE(r.probe);
    EXPECT_EQ(r.probe->port, 1080);
    ASSERT_EQ(r.probe->accounts.size(), 1);
    EXPECT_EQ(r.probe->accounts[0].password, QStringLiteral("p"));
    // Encoding the reply and decoding it again must give an equal value, including the nested
    // probe and its account.
    EXPECT_EQ(TunDaemonResponse::fromJson(r.toJson()), r);
}

// The cap counts the JSON without its line feed, so the largest accepted reply puts one byte more
// than the cap on the wire.
TEST(TunDaemonClient, ReplyIsCappedAt16MiB)
{
    FakeTunDaemon daemon;
    daemon.start();
    // Exactly at the cap, with its line feed: accepted.
    QByteArray atCap = "{\"ok\":true,\"running\":true,\"tag\":\"";
    // The opening text is 33 bytes and the closing quote and brace are 2, so the tag gets the cap
    // less 35 bytes. The assertion below guards this sum if the opening text changes.
    const qsizetype tagBytes = TunDaemonClient::maximumReplyBytes - atCap.size() - 2;
    atCap += QByteArray(tagBytes, 'a');
    atCap += "\"}";
    ASSERT_EQ(atCap.size(), TunDaemonClient::maximumReplyBytes);
    daemon.enqueue(Action::raw(atCap + "\n"));
    EXPECT_EQ(ask(daemon, 30).tag->size(), tagBytes);

    // One byte more, never ending: refused without waiting for the end.
    Action endless = Action::raw(QByteArray(TunDaemonClient::maximumReplyBytes + 1, 'a'));
    // Holding the connection open means that no end of stream follows the bytes, and they contain
    // no line feed either.
    endless.hold = true;
    daemon.enqueue(endless);
    EXPECT_EQ(askFailing(daemon.socketPath(), 30).kind(), TunDaemonError::Kind::invalidResponse);
    daemon.releaseHeld();
}

TEST(TunDaemonClient, ReadFailures)
{
    FakeTunDaemon daemon;
    daemon.start();

    // Closed without a reply: a fixed text, not whatever errno held.
    daemon.enqueue(Action::closeWithoutReply());
    TunDaemonError e = askFailing(daemon.socketPath());
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::socket);
    EXPECT_EQ(e.localizedDescription(), QStringLiteral("read: the daemon closed the connection without a reply"));

    // Later than the timeout: the receive time-out ends the first read.
    daemon.enqueue(Action::reply(QJsonObject{{"ok", true}, {"running", true}}).delayed(3s));
    // No byte has arrived after 0.2 s, so this is a socket error of the read step. Had part of a
    // reply come in, the same timeout would give an invalid response, as the trickling test shows.
    e = askFailing(daemon.socketPath(), 0.2);
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::socket);
    // A socket receive time-out makes the call fail with EAGAIN, not ETIMEDOUT, and the client
    // passes that system text on.
    EXPECT_EQ(e.text(), QStringLiteral("read: ") + QString::fromLocal8Bit(std::strerror(EAGAIN)));

    // A daemon that never reads nor answers, with a command too large for
    // the socket buffers: the send time-out ends the write.
    Action deaf = Action::hang();
    // Nothing drains the socket, so the 8 MiB command fills the buffers and the write has to wait.
    // A short command would fit into them, and the wait would move on to the read.
    deaf.readCommand = false;
    daemon.enqueue(deaf);
    QJsonObject big = statusCommand;
    big.insert(QStringLiteral("data"), QString(8 * 1024 * 1024, QLatin1Char('d')));
    e = askFailing(daemon.socketPath(), 0.3, FakeTunDaemon::peerUid(), big);
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::socket);
    EXPECT_TRUE(e.text().startsWith(QStringLiteral("write: "))) << e.text().toStdString();
    daemon.releaseHeld();
}

TEST(TunDaemonClient, WriteToAClosedPeerIsAnErrorNotASignal)
{
    FakeTunDaemon daemon;
    daemon.start();
    Action rude = Action::closeWithoutReply();
    rude.readCommand = false;
    daemon.enqueue(rude);
    // With the default action for SIGPIPE, a plain write() would end the
    // test process here.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    QJsonObject big = statusCommand;
    // The size keeps the write under way when the peer closes. A small command could be buffered
    // whole, and the error would then come from the read instead of the write.
    big.insert(QStringLiteral("data"), QString(8 * 1024 * 1024, QLatin1Char('d')));
    const TunDaemonError e = askFailing(daemon.socketPath(), 5, FakeTunDaemon::peerUid(), big);
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::socket);
    EXPECT_TRUE(e.text().startsWith(QStringLiteral("write: "))) << e.text().toStdString();
}

// Three different states of the path lead to the same advice to reinstall: no file, a socket file
// without a listener, and a file that is not a socket. On Linux, connect reports ENOENT for the
// first and ECONNREFUSED for the other two.
TEST(TunDaemonClient, NotInstalledWhenNobodyListens)
{
    const QString text = QStringLiteral("Tarvo TUN helper is not installed. Reinstall Tarvo TUN.");
    FakeTunDaemon daemon;
    // No socket file at all.
    TunDaemonError e = askFailing(daemon.socketPath());
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::notInstalled);
    EXPECT_EQ(e.localizedDescription(), text);
    // A stale socket file that nobody listens on.
    daemon.start();
    daemon.stopLeavingStaleSocketFile();
    ASSERT_TRUE(QFileInfo::exists(daemon.socketPath()));
    e = askFailing(daemon.socketPath());
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::notInstalled);
    EXPECT_EQ(e.localizedDescription(), text);
    // Another kind of file in its place.
    QTemporaryDir dir;
    // The directory itself stands in for the socket: the path exists, but nothing can be listening
    // on it.
    e = askFailing(dir.path());
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::notInstalled) << e.debugDescription().toStdString();
}

TEST(TunDaemonClient, SocketPathOf103BytesIsTheLongest)
{
    // The short directory under /tmp leaves room to pad: 14 bytes plus the slash make 15, so 88
    // letters bring the path to 103. A long system temporary path could already exceed the limit.
    QTemporaryDir base(QStringLiteral("/tmp/tt-XXXXXX"));
    ASSERT_TRUE(base.isValid());
    QString path = base.path() + QLatin1Char('/');
    path += QString(103 - path.size(), QLatin1Char('s'));
    ASSERT_EQ(path.toUtf8().size(), 103);
    FakeTunDaemon daemon(path);
    daemon.start();
    daemon.enqueue(Action::raw("{\"ok\":true,\"running\":true}\n"));
    EXPECT_TRUE(ask(daemon).running);

    // 104 bytes (a two-byte character at the end) fail before any connect.
    const QString tooLong = path.chopped(1) + QStringLiteral("é");
    ASSERT_EQ(tooLong.toUtf8().size(), 104);
    const TunDaemonError e = askFailing(tooLong);
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::socket);
    EXPECT_EQ(e.text(), QStringLiteral("control socket path is too long"));
    // The one connection belongs to the request that succeeded above, which shows that the
    // overlong path never reached the daemon.
    EXPECT_EQ(daemon.connectionCount(), 1);
}

namespace {

// Fills the listen backlog of a daemon that accepts nothing, so the next
// connect waits in the kernel.
class FullBacklog {
public:
    explicit FullBacklog(FakeTunDaemon &daemon) : m_daemon(daemon)
    {
        m_daemon.setAcceptPaused(true);
        for (int i = 0; i < 4; ++i) {
            // A blocking connect would itself get stuck once the queue is full; a non-blocking one
            // returns at once with EAGAIN.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // The address was zeroed and the copy stops one byte short, so the path stays
            // terminated. The temporary byte array lives until the end of this statement, long
            // enough for the copy.
            std::strncpy(addr.sun_path, daemon.socketPath().toUtf8().constData(), sizeof addr.sun_path - 1);
            ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            m_fds.push_back(fd);
        }
    }
    // Accepting resumes after the filler sockets are closed, so the daemon finds their connections
    // already ended when it takes them.
    ~FullBacklog()
    {
        for (int fd : m_fds)
            ::close(fd);
        m_daemon.setAcceptPaused(false);
    }

private:
    FakeTunDaemon &m_daemon;
    std::vector<int> m_fds;
};

// A connect that runs out of time is reported as ETIMEDOUT, unlike read and write, which report
// EAGAIN. The signal test also compares against this text to recognise its connecting case.
const QString connectTimedOut = QStringLiteral("connect: ") + QString::fromLocal8Bit(std::strerror(ETIMEDOUT));

} // namespace

TEST(TunDaemonClient, ConnectIsBoundedByTheTimeoutWhenTheBacklogIsFull)
{
    FakeTunDaemon daemon;
    // The backlog of 0 is what allows a few filler connections to block the next one.
    daemon.start(0);
    const FullBacklog full(daemon);
    const TunDaemonError e = askFailing(daemon.socketPath(), 0.3);
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::socket);
    EXPECT_EQ(e.text(), connectTimedOut);
}

TEST(TunDaemonClient, ATricklingReplyEndsAtTheDeadline)
{
    // Every byte comes well within the timeout, the whole line long after
    // it: the exchange ends at the deadline with half a reply.
    FakeTunDaemon daemon;
    daemon.start();
    // The line is 33 + 200 + 3 = 236 bytes. At one byte every 40 ms it takes over nine seconds,
    // while the 0.4 s deadline falls after about ten bytes. A timeout that started over with each
    // byte would let the whole reply through.
    const QByteArray line = "{\"ok\":true,\"running\":true,\"tag\":\"" + QByteArray(200, 't') + "\"}\n";
    daemon.enqueue(Action::split(line, 1, 40ms));
    EXPECT_EQ(askFailing(daemon.socketPath(), 0.4).kind(), TunDaemonError::Kind::invalidResponse);
}

namespace {

// The first half of a reply long enough for the work pool, the rest held.
Action halfOfALongReply()
{
    Action half;
    // One piece of 33 + 102,400 bytes, without the closing quote, brace or line feed, so the
    // client has plenty of data but no end of the reply.
    half.chunks = {"{\"ok\":true,\"running\":true,\"tag\":\"" + QByteArray(100 * 1024, 't')};
    half.hold = true;
    return half;
}

} // namespace

// Each wait of the exchange ends at the deadline with the error of the step
// it was in: from the main thread, as blocking work, and after a long reply
// was handed to the work pool half way.
TEST(TunDaemonClient, EveryWaitEndsAtTheDeadlineNotBefore)
{
    const QString readTimedOut = QStringLiteral("read: ") + QString::fromLocal8Bit(std::strerror(EAGAIN));
    const Action halfLongReply = halfOfALongReply();
    struct Case {
        const char *name;
        Action action;
        bool blocking = false;
        bool fullBacklog = false;
        std::optional<QString> text; // nothing: an invalid response
    };
    const Case cases[] = {
        {"no answer, asked from the main thread", Action::hang(), false, false, readTimedOut},
        {"no answer, asked as blocking work", Action::hang(), true, false, readTimedOut},
        {"half a long reply", halfLongReply, false, false, std::nullopt},
        {"half a long reply, as blocking work", halfLongReply, true, false, std::nullopt},
        {"a full backlog", Action::hang(), false, true, connectTimedOut},
    };
    constexpr double timeout = 0.3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTunDaemon daemon;
        daemon.start(c.fullBacklog ? 0 : 128);
        // Declared after the daemon, so it is destroyed first, while the daemon it refers to still
        // exists. In this case no action is queued, because the request never gets past its
        // connect.
        std::optional<FullBacklog> full;
        if (c.fullBacklog)
            full.emplace(daemon);
        else
            daemon.enqueue(c.action);
        const auto began = std::chrono::steady_clock::now();
        std::optional<TunDaemonError> error;
        // The synchronous call waits on this thread, while askFailing goes through the task, so
        // the two branches cover different waiting code. If the call does not throw, the error
        // stays empty and the assertion below reports it.
        if (c.blocking) {
            try {
                TunDaemonClient::requestSync(statusCommand, timeout, daemon.socketPath(), FakeTunDaemon::peerUid());
            } catch (const TunDaemonError &e) {
                error = e;
            }
        } else {
            error = askFailing(daemon.socketPath(), timeout);
        }
        // Taken before the held connection is released, so the time covers the request alone.
        const auto waited = std::chrono::steady_clock::now() - began;
        daemon.releaseHeld();
        ASSERT_TRUE(error);
        if (c.text) {
            EXPECT_EQ(error->kind(), TunDaemonError::Kind::socket);
            EXPECT_EQ(error->text(), *c.text);
        } else {
            EXPECT_EQ(error->kind(), TunDaemonError::Kind::invalidResponse);
        }
        // This is the lower bound: a wait that gives up early fails here. Lateness is the subject
        // of the next test.
        EXPECT_GE(waited, std::chrono::duration<double>(timeout));
    }
}

// One long poll may end 0.1 % past its timeout (90 ms at 90 s): every wait
// runs in slices on the steady clock. Shortened slices show them at work in a
// bound of a few seconds, which ends on time on every path: from the main
// thread, as blocking work, and after a long reply went to the work pool.
TEST(TunDaemonClient, ALongBoundWaitsInSlicesAndEndsOnTime)
{
    // The slice setting outlives a single request, so a scoped object changes it back by passing
    // zero, even when the test is left early.
    struct ShortSlices {
        ShortSlices() { tarvo::detail::setWaitSliceForTesting(250ms); }
        ~ShortSlices() { tarvo::detail::setWaitSliceForTesting(std::chrono::nanoseconds::zero()); }
    } shortSlices;
    const Action halfLongReply = halfOfALongReply();
    struct Case {
        const char *name;
        Action action;
        bool blocking;
    };
    const Case cases[] = {
        {"from the main thread", Action::hang(), false},
        {"as blocking work", Action::hang(), true},
        {"a long reply handed to the work pool", halfLongReply, false},
    };
    constexpr auto timeout = 2s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTunDaemon daemon;
        daemon.start();
        daemon.enqueue(c.action);
        // The counter keeps running across requests, so each case compares it with its value just
        // before the request.
        const std::uint64_t slicesBefore = tarvo::detail::waitSlicesBegun();
        const auto began = std::chrono::steady_clock::now();
        if (c.blocking) {
            EXPECT_THROW(TunDaemonClient::requestSync(statusCommand, std::chrono::duration<double>(timeout).count(),
                                                      daemon.socketPath(), FakeTunDaemon::peerUid()),
                         TunDaemonError);
        } else {
            // The returned error is not needed: askFailing itself fails the test if the request
            // succeeds.
            askFailing(daemon.socketPath(), std::chrono::duration<double>(timeout).count());
        }
        const auto waited = std::chrono::steady_clock::now() - began;
        const std::uint64_t slices = tarvo::detail::waitSlicesBegun() - slicesBefore;
        daemon.releaseHeld();
        EXPECT_GE(waited, timeout);
        // Loose enough for a loaded machine; the slice count shows the cut.
        EXPECT_LE(waited, timeout + 500ms) << std::chrono::duration<double, std::milli>(waited - timeout).count()
                                           << " ms late";
        // Eight slices of 250 ms; fewer only if each ran late.
        EXPECT_GE(slices, 4u);
    }
}

TEST(TunDaemonClient, RefusesAPeerThatIsNotTheExpectedUser)
{
    FakeTunDaemon daemon;
    daemon.start();
    // The product expects root; a test run as root expects someone else.
    const uid_t expected = FakeTunDaemon::peerUid() == 0 ? 4242 : 0;
    const TunDaemonError e = askFailing(daemon.socketPath(), 5, expected);
    EXPECT_EQ(e.kind(), TunDaemonError::Kind::socket);
    EXPECT_EQ(e.text(), QStringLiteral("socket: the control socket is served by uid %1, not by the expected uid %2")
                            .arg(FakeTunDaemon::peerUid())
                            .arg(expected));
    // The command (it may carry the subscription) was never sent.
    ASSERT_TRUE(daemon.waitForHandled(1));
    // The uid is checked between connecting and writing, so the daemon sees a connection but not a
    // single byte.
    EXPECT_TRUE(daemon.received().at(0).raw.isEmpty());
}

namespace {

// Changed inside a signal handler, hence an atomic. The sending thread watches it to learn that a
// signal has really been delivered.
std::atomic<int> signalsHandled{0};
void noteSignal(int) { signalsHandled.fetch_add(1); }

// Installs a no-op handler for SIGUSR1 without SA_RESTART, so a blocking
// call that it interrupts returns EINTR.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        // Zeroed flags leave SA_RESTART out. With it, the kernel would resume many interrupted
        // calls by itself and the client's own handling of EINTR would go untested.
        struct sigaction sa {};
        sa.sa_handler = noteSignal;
        ::sigaction(SIGUSR1, &sa, &m_previous);
    }
    // The previous handler returns here, so this object must outlive the threads that are sent the
    // signal: the default action of SIGUSR1 ends the process.
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

} // namespace

TEST(TunDaemonClient, ASignalDuringTheExchangeIsRetried)
{
    FakeTunDaemon daemon;
    daemon.start();
    // The delay of 300 ms leaves time for signals to arrive while the client waits for its reply.
    daemon.enqueue(Action::raw("{\"ok\":true,\"running\":true,\"tag\":\"late\"}\n").delayed(300ms));

    const InterruptingSignal interrupting;

    std::optional<TunDaemonResponse> reply;
    std::optional<TunDaemonError> error;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            reply = TunDaemonClient::requestSync(statusCommand, 5, daemon.socketPath(), FakeTunDaemon::peerUid());
        } catch (const TunDaemonError &e) {
            error = e;
        }
        done = true;
    });
    // Once the command has arrived, the worker sits in its read.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return daemon.connectionCount() == 1; }));
    // Signals of the same number do not queue up, so several of these may merge into one delivery.
    // The yield gives the worker a chance to handle each.
    for (int i = 0; i < 5 && !done; ++i) {
        ::pthread_kill(worker.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    // Reply and error are plain objects written by the worker, so they may be read only after the
    // join.
    worker.join();
    ASSERT_FALSE(error) << error->debugDescription().toStdString();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tag, QStringLiteral("late"));
}

// A signal every 100 ms against a 600 ms timeout: were the timeout started
// over by each interrupted call, the exchange would outlast every signal.
TEST(TunDaemonClient, SignalsDoNotStartTheTimeoutOver)
{
    // Sent through requestLineSync, which takes a finished line, so the line feed is part of the
    // text here.
    const QByteArray big = "{\"cmd\":\"queue_geo\",\"data\":\"" + QByteArray(8 * 1024 * 1024, 'd') + "\"}\n";
    struct Case {
        const char *name;
        QByteArray line;
        QString text;
    };
    // The expected text also tells the step that must be waiting when the signals come: connect,
    // write or read.
    const std::vector<Case> cases = {
        {"connecting to a full backlog", "{\"cmd\":\"status\"}\n", connectTimedOut},
        {"writing to a daemon that reads nothing", big,
         QStringLiteral("write: ") + QString::fromLocal8Bit(std::strerror(EAGAIN))},
        {"reading from a daemon that never answers", "{\"cmd\":\"status\"}\n",
         QStringLiteral("read: ") + QString::fromLocal8Bit(std::strerror(EAGAIN))},
    };
    constexpr double timeout = 0.6;
    constexpr auto interval = 100ms;
    // 60 signals at 100 ms last 6 s. A timeout that holds ends the exchange after 0.6 s, or
    // roughly six signals, far from the limit.
    constexpr int signalLimit = 60; // ten times the timeout's worth
    const InterruptingSignal interrupting;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool connecting = c.text == connectTimedOut;
        FakeTunDaemon daemon;
        daemon.start(connecting ? 0 : 128);
        std::optional<FullBacklog> full;
        if (connecting) {
            full.emplace(daemon);
        } else {
            Action silent = Action::hang();
            // The daemon reads the 17-byte status command, so the client goes on to wait in its
            // read. It leaves the 8 MiB line unread, so the client waits in its write.
            silent.readCommand = c.line.size() < 1024;
            daemon.enqueue(silent);
        }

        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::optional<TunDaemonError> error;
        std::thread worker([&] {
            try {
                TunDaemonClient::requestLineSync(c.line, timeout, daemon.socketPath(), FakeTunDaemon::peerUid());
            } catch (const TunDaemonError &e) {
                error = e;
            }
            std::lock_guard lock(mutex);
            done = true;
            ended.notify_all();
        });
        // Connected (and, when it reads, given the command): the worker
        // waits in its connect, write or read.
        if (!connecting) {
            EXPECT_TRUE(tarvo::test::waitUntil([&] { return daemon.connectionCount() == 1; }));
        }
        int sent = 0;
        {
            std::unique_lock lock(mutex);
            while (!done && sent < signalLimit) {
                // The count is taken before sending. The loop below then yields until the handler
                // has run, so that the next signal does not merge with a pending one, and it gives
                // up after 100,000 turns.
                const int before = signalsHandled.load();
                ::pthread_kill(worker.native_handle(), SIGUSR1);
                ++sent;
                // The lock is released while spinning, so that the worker can report its end in
                // the meantime.
                lock.unlock();
                for (int spin = 0; spin < 100'000 && signalsHandled.load() == before; ++spin)
                    std::this_thread::yield();
                lock.lock();
                // Sleeps for the interval between two signals but wakes at once when the worker is
                // done, so that no further signal is counted after the exchange ended.
                ended.wait_for(lock, interval, [&] { return done; });
            }
        }
        worker.join();
        daemon.releaseHeld();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), c.text);
        // Both bounds matter: at least two signals show that the wait really was interrupted, and
        // staying under the limit shows that it ended while signals were still coming.
        EXPECT_GE(sent, 2) << "the signals came while the exchange waited";
        EXPECT_LT(sent, signalLimit) << "the exchange ended only once the signals stopped";
    }
}

TEST(TunDaemonClient, ConcurrentRequestsEachGetTheirOwnConnection)
{
    FakeTunDaemon daemon;
    daemon.start();
    // The first connection is held open without an answer; the others must
    // still be served meanwhile.
    daemon.enqueue(Action::hang());
    const TunDaemonClient client = daemon.client();
    auto held = tarvo::TaskHandle<QString>::start([client](tarvo::CancellationToken) -> QCoro::Task<QString> {
        try {
            auto r = client.request(statusCommand, 10);
            const TunDaemonResponse unexpected = co_await r;
            Q_UNUSED(unexpected);
        } catch (const TunDaemonError &e) {
            co_return e.text();
        }
        co_return QString();
    });
    // The other requests start only after this connection is in, so that the queued hang goes to
    // the held request and not to one of them.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return daemon.connectionCount() == 1; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(ask(daemon).running);
    // Checked before the release: the three answers above came while the first request was still
    // waiting.
    EXPECT_FALSE(held.isFinished());
    daemon.releaseHeld();
    // Releasing the connection ends it without a reply, which the client reports as a read error.
    // An empty text would mean that the request had succeeded.
    EXPECT_TRUE(runTask(held.result()).startsWith(QStringLiteral("read: ")));
    // Four commands: the held one and the three that were answered.
    EXPECT_EQ(daemon.receivedCommands(), QStringList(4, QStringLiteral("status")));
}
