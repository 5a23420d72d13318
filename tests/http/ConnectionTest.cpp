/*
 * Drives TarvoConnection over real loopback sockets against scripted peers and checks how reads,
 * sends and starts end. Most tests follow one path: start and wait until ready, send the request,
 * read to completion, then compare the bytes, the over-limit flag and the cancelled state. A peer
 * that stays open while the timeout is long proves that a read ended by its framing or a limit and
 * not by the close. The remaining tests cover refused and stalled starts, the TLS server name, UDP
 * datagrams and a send that nobody reads.
 */
#include "TarvoMacCore/TarvoConnection.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"
#include "support/TestCertificateAuthority.h"
#include "platform/Concurrency/Sleep.h"

#include <QTcpServer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tarvo::TarvoConnection;
using tarvo::test::runTask;
using tarvo::test::ScriptedTcpPeer;
using tarvo::test::waitUntil;

namespace {

const QByteArray kRequest = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// What a test needs after the connection is gone: the read result, and whether the connection had
// been cancelled by then.
struct ReadOutcome {
    TarvoConnection::HTTPRead read;
    bool cancelled = false;
};

// Runs one whole exchange on a fresh connection. A limit of -1 means unlimited, and the third
// field of the limits marks a reply that has no body.
ReadOutcome talk(ScriptedTcpPeer &peer, std::chrono::milliseconds readTimeout,
                 TarvoConnection::ReadLimits limits = {-1, -1, false}, bool tls = false)
{
    // The coroutine uses its captures by reference and does not copy them. That holds because
    // runTask finishes the task before it returns, while the lambda and the locals still exist.
    return runTask([&]() -> QCoro::Task<ReadOutcome> {
        auto c = tls ? TarvoConnection::tls(peer.address(), peer.port(), QStringLiteral("tarvo.test"))
                     : TarvoConnection::tcp(peer.address(), peer.port());
        // EXPECT and not ASSERT: a failed ASSERT executes a plain return, which a coroutine does
        // not allow.
        EXPECT_TRUE(co_await c->startAndWaitReady(5s));
        EXPECT_TRUE(co_await c->sendAndWait(kRequest, 5s));
        ReadOutcome out;
        out.read = co_await c->readToCompletion(readTimeout, limits);
        out.cancelled = c->isCancelled();
        co_return out;
    }());
}

TarvoConnection::ReadLimits limits(qint64 body, qint64 framing)
{
    return {body, framing, false};
}

} // namespace

TEST(Connection, ReadToCompletionAnswers)
{
    struct Case {
        const char *name;
        ScriptedTcpPeer::Script script;
        std::optional<QByteArray> expected;
    };
    // The head takes 39 bytes: 17 for the status line, 20 for Content-Length and 2 for the blank
    // line. The case sent in pieces cuts at 7, inside "HTTP/1.1", and at 37, just before the blank
    // line, so the end of the head arrives together with the body.
    const QByteArray framed = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    const std::vector<Case> cases = {
        // Framed and left open: answered at once, long before the 20 s timeout.
        {"framed, peer stays open", {{{framed}}, true, false}, framed},
        {"bytes after the message are dropped", {{{framed + "HTTP/1.1 200 OK\r\n"}}, true, false}, framed},
        {"framed in pieces", {{{framed.left(7)}, {framed.mid(7, 30), 20ms}, {framed.mid(37), 20ms}}, true, false}, framed},
        {"unframed until close", {{{"HTTP/1.1 200 OK\r\n\r\nab"}, {"cd", 20ms}}, true, true},
         QByteArray("HTTP/1.1 200 OK\r\n\r\nabcd")},
        {"LF-only head until close", {{{"HTTP/1.1 200 OK\nContent-Length: 2\n\nab"}}, true, true},
         QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nab")},
        {"close without bytes is an empty answer", {{}, true, true}, QByteArray("")},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedTcpPeer peer(tc.script);
        const auto out = talk(peer, 20s);
        // The bytes are optional: a close without data gives an empty array that is present, which
        // differs from the missing value of a failed read.
        EXPECT_EQ(out.read.bytes, tc.expected);
        EXPECT_FALSE(out.read.overCap);
        EXPECT_EQ(peer.request(0), kRequest);
    }
}

TEST(Connection, SilentPeerTimesOutAndIsCancelled)
{
    // Announces ten bytes, sends three and stays open, so only the 200 ms timeout can end the
    // read. The partial body is not handed out.
    ScriptedTcpPeer peer({{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}, true, false});
    const auto out = talk(peer, 200ms);
    EXPECT_FALSE(out.read.bytes);
    EXPECT_TRUE(out.cancelled);
    // Asks the peer's side as well: cancelling must really close the socket, not just set a flag.
    EXPECT_TRUE(waitUntil([&] { return peer.clientClosed(0); }));
}

// The body limit counts body bytes, the framing (head, chunk size lines and
// line ends) has a bound of its own: a body within its limit passes however
// small its chunks, and a response goes past a limit as soon as its bytes or
// its framing fields say so.
TEST(Connection, LimitsWatchTheBodyAndTheFramingApart)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk is 6 bytes on the wire, 1 of body and 5 of framing. That makes 3000 of body and,
    // with the 47-byte head and the 5-byte last chunk, 15052 of framing: under the bound of 16000
    // and over that of 14000.
    const QByteArray oneByteChunks = QByteArray("1\r\nx\r\n").repeated(3000);
    const QByteArray big(5000, 'x');
    struct Case {
        const char *name;
        ScriptedTcpPeer::Script script;
        TarvoConnection::ReadLimits limits;
        bool overCap;
    };
    // Chunk sizes are hexadecimal, so 800 announces 2048 bytes, one more than the limit of 2047.
    // Content-Length 4097 likewise passes 4096 by one, though only two body bytes ever arrive.
    const std::vector<Case> cases = {
        // 18 kB on the wire for a 3000-byte body.
        {"1-byte chunks within the body limit", {{{head + oneByteChunks + "0\r\n\r\n"}}, true, false},
         limits(3000, 16000), false},
        {"1-byte chunks one byte over it", {{{head + oneByteChunks + "1\r\nx\r\n0\r\n\r\n"}}, true, false},
         limits(3000, 16000), true},
        {"framing beyond its own bound", {{{head + oneByteChunks + "0\r\n\r\n"}}, true, false},
         limits(3000, 14000), true},
        {"unframed body over the limit", {{{"HTTP/1.1 200 OK\r\n\r\n"}, {big, 10ms}, {big, 10ms}}, true, false},
         limits(4096, 1 << 20), true},
        // The peer stays open: only the announced sizes can end the read.
        {"Content-Length above the limit", {{{"HTTP/1.1 200 OK\r\nContent-Length: 4097\r\n\r\nab"}}, true, false},
         limits(4096, 1 << 20), true},
        {"chunk size above the limit", {{{head + "800\r\nab"}}, true, false}, limits(2047, 1 << 20), true},
        {"a head that never ends", {{{"HTTP/1.1 200 OK\r\nX: " + big}}, true, false}, limits(1 << 20, 4096), true},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedTcpPeer peer(tc.script);
        const auto out = talk(peer, 20s, tc.limits);
        EXPECT_EQ(out.read.overCap, tc.overCap);
        // Going over a limit yields no bytes and cancels the connection, while a read that
        // completes leaves it usable.
        EXPECT_EQ(out.read.bytes.has_value(), !tc.overCap);
        EXPECT_EQ(out.cancelled, tc.overCap);
    }

    // Bytes after a complete response are dropped, never counted against
    // the limits, even when they arrive in the same receive.
    const QByteArray framed = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // The 10000 trailing bytes are well above both limits of 4096, so counting them would fail the
    // read.
    ScriptedTcpPeer trailing({{{framed + big + big}}, true, false});
    const auto kept = talk(trailing, 5s, limits(4096, 4096));
    EXPECT_EQ(kept.read.bytes, framed);
    EXPECT_FALSE(kept.read.overCap);
}

// The reply to HEAD ends at its head, whatever Content-Length announces.
TEST(Connection, BodylessReadEndsAtTheHead)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n";
    ScriptedTcpPeer peer({{{head + "stray"}}, true, false});
    // Without the bodyless flag the read would wait for 500 bytes that never come, as the peer
    // stays open. The stray bytes behind the head are dropped.
    const auto out = talk(peer, 20s, {-1, 4096, true});
    EXPECT_EQ(out.read.bytes, head);
}

// Over TLS only close_notify ends a response that has no length: a bare
// close of the TCP stream may be a cut by anyone on the path.
TEST(Connection, TlsResponseEndedByACloseNeedsCloseNotify)
{
    auto &ca = tarvo::test::TestCertificateAuthority::shared();
    // The run's own authority must be trusted before the first handshake, or the client would
    // reject the peer's certificate.
    ca.trust();
    const auto certificate = ca.serverCertificate({QStringLiteral("tarvo.test")});
    const QByteArray unframed = "HTTP/1.1 200 OK\r\n\r\nthe whole body";
    const QByteArray framed = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    struct Case {
        const char *name;
        QByteArray reply;
        bool cut;
        std::optional<QByteArray> expected;
    };
    // A cut matters only while the end is still open. The framed reply had its four bytes before
    // the cut and is kept. An empty reply that is cut gives no value, whereas over plain TCP a
    // close without bytes counts as an empty answer.
    const std::vector<Case> cases = {
        {"unframed, closed with close_notify", unframed, false, unframed},
        {"unframed, cut", unframed, true, std::nullopt},
        {"framed and complete, then cut", framed, true, framed},
        {"nothing, cut", {}, true, std::nullopt},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedTcpPeer::Script script{{{tc.reply}}};
        script.cutWithoutTlsClose = tc.cut;
        ScriptedTcpPeer peer(script, certificate);
        const auto out = talk(peer, 20s, {-1, -1, false}, true);
        EXPECT_EQ(out.read.bytes, tc.expected);
    }
}

TEST(Connection, StartFailsOnRefusalAndOnAHandshakeThatNeverComes)
{
    // The probe takes a free port from the system and releases it at the end of its block, which
    // leaves a port number where nothing listens.
    quint16 closedPort;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // Accepts connections but sends nothing and never closes.
    ScriptedTcpPeer silent({{}, false, false});
    runTask([&]() -> QCoro::Task<> {
        auto refused = TarvoConnection::tcp(QHostAddress::LocalHost, closedPort);
        EXPECT_FALSE(co_await refused->startAndWaitReady(5s));
        EXPECT_TRUE(refused->isCancelled());
        // After a failed start, a send reports failure as well.
        EXPECT_FALSE(co_await refused->sendAndWait("x", 1s));

        // TCP connects, but the TLS handshake never gets an answer.
        auto tls = TarvoConnection::tls(silent.address(), silent.port(), QStringLiteral("tarvo.test"));
        EXPECT_FALSE(co_await tls->startAndWaitReady(300ms));
        EXPECT_TRUE(tls->isCancelled());

        // Ready before the timer: the later timer changes nothing.
        auto plain = TarvoConnection::tcp(silent.address(), silent.port());
        EXPECT_TRUE(co_await plain->startAndWaitReady(500ms));
        // Sleeps past the 500 ms given to the start. A deadline still armed after success would
        // cancel the connection during this time.
        co_await tarvo::sleepFor(600ms);
        EXPECT_FALSE(plain->isCancelled());
        EXPECT_EQ(plain->socket()->state(), QAbstractSocket::ConnectedState);
    }());
}

TEST(Connection, TlsServerNameIsTrimmedAndBlankMeansNone)
{
    // The connection is only built, never started, so the port number does not matter.
    EXPECT_EQ(TarvoConnection::tls(QHostAddress::LocalHost, 1, QStringLiteral(" tarvo.test\n"))->tlsServerName(),
              QStringLiteral("tarvo.test"));
    EXPECT_TRUE(TarvoConnection::tls(QHostAddress::LocalHost, 1, QStringLiteral(" \t\n"))->tlsServerName().isEmpty());
}

TEST(Connection, UdpDatagramRoundTripAndTimeout)
{
    QUdpSocket server;
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    // The server lives on the test's own thread, so this handler runs only while the task below
    // waits and the event loop turns.
    QObject::connect(&server, &QUdpSocket::readyRead, &server, [&] {
        // Takes every waiting datagram, because readyRead is not emitted again for one that was
        // left unread.
        while (server.hasPendingDatagrams()) {
            auto d = server.receiveDatagram();
            // Echo, then a second, oversized datagram.
            server.writeDatagram(d.data(), d.senderAddress(), d.senderPort());
            server.writeDatagram(QByteArray(5000, 'z'), d.senderAddress(), d.senderPort());
        }
    });
    runTask([&]() -> QCoro::Task<> {
        auto c = TarvoConnection::udp(QHostAddress::LocalHost, server.localPort());
        EXPECT_TRUE(co_await c->startAndWaitReady(1s));
        EXPECT_TRUE(co_await c->sendAndWait("query", 1s));
        EXPECT_EQ(co_await c->readDatagram(2s), QByteArray("query"));
        const auto second = co_await c->readDatagram(2s);
        // Of the 5000 bytes sent, 4096 are delivered. The other 904 are lost and do not turn up as
        // a further datagram, so the next read times out, and that cancels the connection.
        EXPECT_EQ(second.value_or(QByteArray()).size(), 4096);
        EXPECT_FALSE(co_await c->readDatagram(100ms));
        EXPECT_TRUE(c->isCancelled());
    }());
}

TEST(Connection, TlsToScriptedPeerWithPerRunAuthority)
{
    auto &ca = tarvo::test::TestCertificateAuthority::shared();
    ca.trust();
    const QByteArray reply = "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc";
    // The first piece ends inside the status code, after "HTTP/1.1 2", so the reader has to join
    // pieces over TLS too. The head uses bare line feeds and must come back unchanged.
    ScriptedTcpPeer peer({{{reply.left(10)}, {reply.mid(10), 20ms}}},
                         ca.serverCertificate({QStringLiteral("tarvo.test")}));
    runTask([&]() -> QCoro::Task<> {
        auto c = TarvoConnection::tls(peer.address(), peer.port(), QStringLiteral("tarvo.test"));
        EXPECT_TRUE(co_await c->startAndWaitReady(5s));
        EXPECT_TRUE(co_await c->sendAndWait(kRequest, 5s));
        const auto read = co_await c->readToCompletion(5s);
        EXPECT_EQ(read.bytes, reply);
    }());
    EXPECT_EQ(peer.request(0), kRequest);
}

// Sending is bounded too: a peer that never reads cannot hold the sender.
TEST(Connection, SendToAPeerThatNeverReadsTimesOut)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The connection stays in the kernel's backlog, where nothing reads it.
    server.pauseAccepting();
    runTask([&]() -> QCoro::Task<> {
        auto c = TarvoConnection::tcp(QHostAddress::LocalHost, server.serverPort());
        // Succeeds although nobody accepts, because the kernel completes the TCP handshake for a
        // listening socket by itself.
        EXPECT_TRUE(co_await c->startAndWaitReady(2s));
        // 64 << 20 is 64 MiB, more than the socket buffers on both sides take in, so the send
        // stalls until its 300 ms are over. The connection is then cancelled, since part of the
        // data has already gone out.
        EXPECT_FALSE(co_await c->sendAndWait(QByteArray(64 << 20, 'r'), 300ms));
        EXPECT_TRUE(c->isCancelled());
    }());
}
