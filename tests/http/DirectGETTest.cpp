/*
 * Runs TarvoDirectGET against servers on this machine and checks the bytes that go out, the
 * response that comes back and the error code of a failure. The fixture tests share one nginx with
 * several HTTPS listeners, each with its own certificate, and use its access log as evidence of
 * what arrived. The scripted tests talk to a TCP peer that sends chosen bytes at chosen times, for
 * replies and delays that need exact control. fetch() turns a response, an error or a cancellation
 * into one plain value that the tests compare. The host resolver and the local address rule belong
 * to the class, not to a request, so a test that sets one has to take it back.
 */
#include "TarvoMacCore/TarvoDirectGET.h"
#include "TarvoMacCore/TarvoDirectGETCancelled.h"
#include "platform/Concurrency/CancellationToken.h"
#include "support/NginxFixture.h"
#include "support/ProxySettings.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"
#include "support/TestCertificateAuthority.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using tarvo::TarvoDirectGET;
using tarvo::TarvoDirectGETError;
using tarvo::TarvoDirectGETResponse;
using tarvo::test::NginxFixture;
using tarvo::test::runTask;
using tarvo::test::ScriptedTcpPeer;
using tarvo::test::TestCertificateAuthority;

namespace {

// Body limit in bytes that fetch() uses by default. The files and chunked replies set up for nginx
// are sized to end exactly at it or just beyond.
constexpr qint64 kLimit = 4096;

// The outcome of one get(): a response or the error code.
struct Outcome {
    // Filled only when get() returns; after an error or a cancellation it stays empty, so tests
    // check it before reading it.
    std::optional<TarvoDirectGETResponse> response;
    std::optional<TarvoDirectGETError::Code> error;
    // Read from the error together with the code; it stays none for failures that have nothing to
    // do with a certificate.
    TarvoDirectGETError::CertificateProblem certificate = TarvoDirectGETError::CertificateProblem::none;
    // Separate from error because a cancellation arrives as an exception type of its own and has
    // no code.
    bool cancelled = false;
};

// timeout is the client's own deadline in seconds, while bound limits how long the test waits for
// the whole call. A client that missed its deadline therefore still fails the test instead of
// blocking it. Exceptions of other types are not caught and reach the test.
Outcome fetch(const QString &url, qint64 maxBytes = kLimit, int maxRedirects = 5, double timeout = 10,
              const QMap<QString, QString> &headers = {}, tarvo::CancellationToken token = {},
              std::chrono::milliseconds bound = 60s)
{
    // The text as written where it is a URL the client accepts as text.
    const auto asWritten = tarvo::TarvoDirectGETURL::fromText(url);
    // Text that fromText() refuses still goes to get() as a QUrl, so that get() itself has to
    // judge it.
    const tarvo::TarvoDirectGETURL target = asWritten ? *asWritten : tarvo::TarvoDirectGETURL(QUrl(url));
    // The coroutine reads its captures through the lambda object, which is a temporary. It lives
    // until the end of this full expression, and since runTask() waits within that expression, the
    // references stay valid while the task runs.
    return runTask([&]() -> QCoro::Task<Outcome> {
        Outcome out;
        try {
            out.response = co_await TarvoDirectGET::get(target, headers, timeout, maxBytes, maxRedirects, token);
        } catch (const TarvoDirectGETError &e) {
            out.error = e.code();
            out.certificate = e.certificateProblem();
        } catch (const tarvo::TarvoDirectGETCancelled &) {
            out.cancelled = true;
        }
        co_return out;
    }(), bound);
}

// Real nginx over HTTPS with the per-run authority. Host names resolve
// through a recording stand-in for the node resolver: "*.test" → 127.0.0.1.
class DirectGETTest : public ::testing::Test {
protected:
    // Runs once for all tests of the fixture. Listeners, locations and files are all in place
    // before nginx starts.
    static void SetUpTestSuite()
    {
        auto &ca = TestCertificateAuthority::shared();
        // Only certificates from this authority become acceptable; those made as foreign or
        // self-signed below stay unknown to the client.
        ca.trust();
        nginx = std::make_unique<NginxFixture>();
        // Added first, since https() uses listener 0 by default. The certificate covers both host
        // names and the loopback address, so a redirect between the hosts and a request by address
        // literal can both pass the check.
        good = nginx->addHttpsListener(ca.serverCertificate(
            {QStringLiteral("tarvo.test"), QStringLiteral("other.test")}, {QStringLiteral("127.0.0.1")}));
        // This and the next three listeners each offer a certificate with a single defect; names
        // and address match, so the defect alone decides the result.
        expired = nginx->addHttpsListener(ca.expiredCertificate({QStringLiteral("tarvo.test")}, {QStringLiteral("127.0.0.1")}));
        foreign = nginx->addHttpsListener(ca.foreignCertificate({QStringLiteral("tarvo.test")}, {QStringLiteral("127.0.0.1")}));
        early = nginx->addHttpsListener(
            ca.notYetValidCertificate({QStringLiteral("tarvo.test")}, {QStringLiteral("127.0.0.1")}));
        selfSigned = nginx->addHttpsListener(
            ca.selfSignedCertificate({QStringLiteral("tarvo.test")}, {QStringLiteral("127.0.0.1")}));
        // Maps each step to the next lower one, so /chain/5 needs five redirects before /chain/0
        // gives a body.
        nginx->setHttpText(QStringLiteral(
            "map $uri $chain_next { /chain/5 /chain/4; /chain/4 /chain/3; /chain/3 /chain/2;"
            " /chain/2 /chain/1; /chain/1 /chain/0; }\n"));
        // The locations use different redirect codes and forms of Location. /chunked sends 1000 ×
        // 4 + 24 × 4 = 4096 bytes, exactly the limit, while /chunked-over already has 1024 × 4 =
        // 4096 bytes before its "!". /slow flushes and pauses, so its body arrives in two parts.
        nginx->setServerText(QStringLiteral(
            "location ~ ^/chain/[1-5]$ { return 302 $chain_next; }\n"
            "location = /chain/0 { return 200 \"end of chain\"; }\n"
            "location = /loop { return 307 /loop; }\n"
            "location = /r/relative { return 302 /_echo/request; }\n"
            "location = /r/scheme-relative { absolute_redirect off; return 301 \"//other.test:$server_port/_echo/sni\"; }\n"
            "location = /r/to-http { return 308 \"http://127.0.0.1:@HTTP_PORT@/plain.txt\"; }\n"
            "location = /r/not-modified { return 304; }\n"
            "location = /r/escaped { return 302 \"/_echo/%72equest?q=%7e%2f\"; }\n"
            "location = /status/404 { return 404 \"missing here\"; }\n"
            "location = /status/500 { return 500 \"server broke\"; }\n"
            "location = /chunked { echo_duplicate 1000 \"abcd\"; echo_duplicate 24 \"efgh\"; }\n"
            "location = /chunked-over { echo_duplicate 1024 \"abcd\"; echo \"!\"; }\n"
            "location = /slow { echo_duplicate 1 \"first \"; echo_flush; echo_sleep 0.3;"
            " echo_duplicate 1 \"second\"; }\n"));
        nginx->writeFile(QStringLiteral("plain.txt"), "plain body");
        nginx->writeFile(QStringLiteral("exact.bin"), QByteArray(kLimit, 'e'));
        // One byte more than exact.bin, so the two files show on which side of the limit a body is
        // refused.
        nginx->writeFile(QStringLiteral("over.bin"), QByteArray(kLimit + 1, 'o'));
        nginx->start();
    }
    // Ends nginx when the suite is done rather than during the destruction of static objects.
    static void TearDownTestSuite() { nginx.reset(); }

    void SetUp() override
    {
        // Several locations are built on echo directives, so without that module the tests have
        // nothing to talk to.
        if (!NginxFixture::echoAvailable())
            GTEST_SKIP() << "nginx echo module missing";
        resolved.clear();
        // Replaces the resolver for the whole class and records each name it is asked for. It
        // captures this fixture object, so it must be gone before the object is. Names outside
        // .test get no answer, which gives the DNS failure case its result.
        TarvoDirectGET::setHostResolver([this](const QString &host) -> QCoro::Task<std::optional<QString>> {
            resolved << host;
            if (host.endsWith(QLatin1String(".test")))
                co_return QStringLiteral("127.0.0.1");
            co_return std::nullopt;
        });
    }
    // An empty function removes the resolver that points to this object; the next test creates a
    // new fixture and sets its own.
    void TearDown() override { TarvoDirectGET::setHostResolver({}); }

    // The path is filled in last. Escapes in it such as %72 look like place markers to
    // QString::arg(), and a later arg() call could replace them.
    static QString https(const QString &path, const QString &host = QStringLiteral("tarvo.test"), int listener = 0)
    {
        return QStringLiteral("https://%1:%2%3").arg(host).arg(nginx->httpsPort(listener)).arg(path);
    }

    // Static because the one nginx outlives the single fixture objects, of which there is one per
    // test.
    static inline std::unique_ptr<NginxFixture> nginx;
    static inline int good = 0;
    static inline int expired = 0;
    static inline int foreign = 0;
    static inline int early = 0;
    static inline int selfSigned = 0;
    // Names passed to the resolver in the current test, in order; an empty list shows that no
    // lookup took place.
    QStringList resolved;
};

} // namespace

TEST_F(DirectGETTest, RequestBytesAsTheServerSawThemAndServerName)
{
    // The entries cover a name that needs trimming, a Host the client sets itself, and a value
    // with a line break that would otherwise start a header line of its own. The last two must not
    // appear in the request.
    const QMap<QString, QString> headers = {
        {QStringLiteral("User-Agent"), QStringLiteral("TarvoTest/1")},
        {QStringLiteral(" X-Foo "), QStringLiteral("bar")},
        {QStringLiteral("Host"), QStringLiteral("evil.example")},
        {QStringLiteral("X-Bad"), QStringLiteral("a\r\nInjected: 1")},
    };
    // Escapes go out as written: QUrl would send "%72" as "r" and "%7e" as "~".
    const auto out = fetch(https(QStringLiteral("/_echo/%72equest?x=%2f1&y=%7e")), kLimit, 5, 10, headers);
    ASSERT_TRUE(out.response) << int(out.error.value_or(TarvoDirectGETError::invalidURL));
    EXPECT_EQ(out.response->statusCode, 200);
    // X-Foo comes before User-Agent because the map is sorted by the untrimmed key, and its
    // leading space sorts before a letter. arg() replaces only the lowest marker, %1, so %2f, %7e
    // and %72 in the expected text stay as they are.
    EXPECT_EQ(out.response->body,
              QStringLiteral("GET /_echo/%72equest?x=%2f1&y=%7e HTTP/1.1\r\nHost: tarvo.test:%1\r\n"
                             "Accept-Encoding: identity\r\nConnection: close\r\n"
                             "X-Foo: bar\r\nUser-Agent: TarvoTest/1\r\n\r\n")
                  .arg(nginx->httpsPort(good))
                  .toUtf8());
    // The body arrived in chunks and was compared above in decoded form, while the header remains
    // readable in the response.
    EXPECT_EQ(out.response->valueForHTTPHeaderField(QStringLiteral("Transfer-Encoding")), QStringLiteral("chunked"));
    EXPECT_EQ(resolved, QStringList{QStringLiteral("tarvo.test")});

    // The server name is the URL's host; an address literal is not resolved
    // and is checked against the certificate's IP entry.
    EXPECT_EQ(fetch(https(QStringLiteral("/_echo/sni"))).response->body, "tarvo.test");
    resolved.clear();
    const auto literal = fetch(https(QStringLiteral("/_echo/sni"), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(literal.response);
    // TLS sends no server name for an address literal, so the server has none to echo.
    EXPECT_EQ(literal.response->body, "");
    EXPECT_TRUE(resolved.isEmpty());
}

TEST_F(DirectGETTest, RedirectsOfEveryKind)
{
    // maxRedirects is the allowance handed to the client. bodyStart is compared only in rows that
    // expect a response.
    struct Case {
        const char *name;
        QString url;
        int maxRedirects;
        std::optional<TarvoDirectGETError::Code> error;
        QByteArray bodyStart;
    };
    const std::vector<Case> cases = {
        {"relative keeps scheme, host and port", https(QStringLiteral("/r/relative")), 5, std::nullopt,
         "GET /_echo/request HTTP/1.1\r\nHost: tarvo.test:"},
        {"the Location's escapes go out as written", https(QStringLiteral("/r/escaped")), 5, std::nullopt,
         "GET /_echo/%72equest?q=%7e%2f HTTP/1.1\r\n"},
        {"scheme-relative keeps the scheme, new host and server name", https(QStringLiteral("/r/scheme-relative")), 5,
         std::nullopt, "other.test"},
        // The device id and the URL's token would travel in the clear.
        {"absolute to plain http is refused", https(QStringLiteral("/r/to-http")), 5, TarvoDirectGETError::invalidHTTP},
        {"five redirects in a row are allowed", https(QStringLiteral("/chain/5")), 5, std::nullopt, "end of chain"},
        {"the sixth is too many", https(QStringLiteral("/loop")), 5, TarvoDirectGETError::tooManyRedirects},
        {"any 3xx with no allowance", https(QStringLiteral("/r/relative")), 0, TarvoDirectGETError::tooManyRedirects},
        {"304 without Location", https(QStringLiteral("/r/not-modified")), 5, TarvoDirectGETError::invalidHTTP},
        {"304 with no allowance", https(QStringLiteral("/r/not-modified")), 0, TarvoDirectGETError::tooManyRedirects},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto out = fetch(tc.url, kLimit, tc.maxRedirects);
        EXPECT_EQ(out.error, tc.error);
        // Rows that expect an error have no response to look at, so their check ends with the
        // code.
        if (!tc.error) {
            ASSERT_TRUE(out.response);
            EXPECT_EQ(out.response->statusCode, 200);
            EXPECT_TRUE(out.response->body.startsWith(tc.bodyStart)) << out.response->body.constData();
        }
        // The first request plus five followed redirects make six. The sixth redirect reply is
        // refused without another request. The name is wrapped in QByteArray so that the text is
        // compared and not the pointer.
        if (QByteArray(tc.name) == "the sixth is too many") {
            // Counted by request: nginx may still be writing an earlier case's line.
            EXPECT_EQ(nginx->waitForRequests(0, QStringLiteral("GET /loop "), 6).size(), 6);
        }
    }
    // The caller's headers go with every hop.
    const auto relayed = fetch(https(QStringLiteral("/r/relative")), kLimit, 5, 10,
                               {{QStringLiteral("X-Keep"), QStringLiteral("1")}});
    ASSERT_TRUE(relayed.response);
    EXPECT_TRUE(relayed.response->body.contains("\r\nX-Keep: 1\r\n")) << relayed.response->body.constData();

    // The scheme-relative case has already left its entry here: the redirect to the other host
    // must have used TLS and the new name in the handshake, not the first host's.
    const auto log = nginx->accessLog();
    const auto toOther = std::find_if(log.begin(), log.end(), [](const QJsonObject &o) {
        return o.value(QStringLiteral("host")).toString().startsWith(QLatin1String("other.test:"));
    });
    // Ends the test before the iterator is read if there is no such entry.
    ASSERT_NE(toOther, log.end());
    EXPECT_EQ(toOther->value(QStringLiteral("sni")).toString(), QStringLiteral("other.test"));
    EXPECT_EQ(toOther->value(QStringLiteral("scheme")).toString(), QStringLiteral("https"));
}

TEST_F(DirectGETTest, StatusesBodiesAndTheLimit)
{
    struct Case {
        const char *path;
        std::optional<TarvoDirectGETError::Code> error;
        qint64 status = 0;
        QByteArray body;
    };
    // Error statuses are ordinary responses and come back with their bodies; in this table only
    // the size of a body leads to an error.
    const std::vector<Case> cases = {
        {"/status/404", std::nullopt, 404, "missing here"},
        {"/status/500", std::nullopt, 500, "server broke"},
        {"/exact.bin", std::nullopt, 200, QByteArray(kLimit, 'e')},
        {"/over.bin", TarvoDirectGETError::tooLarge},
        {"/chunked", std::nullopt, 200, QByteArray("abcd").repeated(1000) + QByteArray("efgh").repeated(24)},
        {"/chunked-over", TarvoDirectGETError::tooLarge},
        {"/slow", std::nullopt, 200, "first second"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.path);
        const auto out = fetch(https(QString::fromLatin1(tc.path)));
        EXPECT_EQ(out.error, tc.error);
        // A missing response has already been reported by the comparison of the codes; the check
        // only avoids reading an empty optional.
        if (!tc.error && out.response) {
            EXPECT_EQ(out.response->statusCode, tc.status);
            EXPECT_EQ(out.response->body, tc.body);
        }
    }
}

TEST_F(DirectGETTest, ConnectionFailures)
{
    quint16 closedPort;
    {
        // Port 0 lets the system pick a free port. The server closes at the end of the block,
        // which leaves a port number with nobody listening, so a connection to it is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    using Problem = TarvoDirectGETError::CertificateProblem;
    struct Case {
        const char *name;
        QString url;
        TarvoDirectGETError::Code error;
        // Rows without a fourth value expect that no certificate problem is reported, and the loop
        // checks that as well.
        Problem certificate = Problem::none;
    };
    const QString tarvo = QStringLiteral("tarvo.test");
    // Expired and not yet valid are told apart, while a self-signed certificate, an unknown
    // authority and a wrong name all count as untrusted. "wrong.test" still resolves and reaches
    // the good listener, so only the name check can fail there.
    const std::vector<Case> cases = {
        {"expired certificate", https(QStringLiteral("/plain.txt"), tarvo, expired), TarvoDirectGETError::cannotConnect,
         Problem::expired},
        {"not yet valid certificate", https(QStringLiteral("/plain.txt"), tarvo, early),
         TarvoDirectGETError::cannotConnect, Problem::notYetValid},
        {"self-signed certificate", https(QStringLiteral("/plain.txt"), tarvo, selfSigned),
         TarvoDirectGETError::cannotConnect, Problem::untrusted},
        {"unknown authority", https(QStringLiteral("/plain.txt"), tarvo, foreign), TarvoDirectGETError::cannotConnect,
         Problem::untrusted},
        {"name not in the certificate", https(QStringLiteral("/plain.txt"), QStringLiteral("wrong.test")),
         TarvoDirectGETError::cannotConnect, Problem::untrusted},
        // Not a certificate problem: the handshake itself fails.
        {"TLS to a plain listener", QStringLiteral("https://127.0.0.1:%1/").arg(nginx->httpPort()),
         TarvoDirectGETError::cannotConnect},
        {"refused", QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), TarvoDirectGETError::cannotConnect},
        {"resolver has no answer", QStringLiteral("http://nowhere.invalid:%1/").arg(nginx->httpPort()),
         TarvoDirectGETError::dnsFailed},
        {"not http", QStringLiteral("ftp://127.0.0.1/"), TarvoDirectGETError::invalidURL},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const Outcome out = fetch(tc.url);
        EXPECT_EQ(out.error, tc.error);
        EXPECT_EQ(out.certificate, tc.certificate);
    }
}

TEST_F(DirectGETTest, DeadlineAndCancellationBeforeAHop)
{
    // With a timeout of 0 the deadline has passed before the first hop begins. The query marks the
    // request so that it can be searched for in the log below.
    EXPECT_EQ(fetch(https(QStringLiteral("/plain.txt?late")), kLimit, 5, 0).error, TarvoDirectGETError::timedOut);
    tarvo::CancellationSource source;
    source.cancel();
    EXPECT_TRUE(fetch(https(QStringLiteral("/plain.txt?cancelled")), kLimit, 5, 10, {}, source.token()).cancelled);
    // Both calls ended before even the name was looked up.
    EXPECT_TRUE(resolved.isEmpty());

    // A redirect that arrives after the deadline is not followed.
    ScriptedTcpPeer late({{{"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", 300ms}}});
    // The peer holds the redirect back for 300 ms against a deadline of 100 ms.
    EXPECT_EQ(fetch(QStringLiteral("http://127.0.0.1:%1/").arg(late.port()), kLimit, 5, 0.1).error,
              TarvoDirectGETError::timedOut);
    // A followed redirect would have made a second connection to the same peer.
    EXPECT_EQ(late.connectionCount(), 1);

    // nginx logs in order: once a later request is logged, an earlier one
    // would be too.
    ASSERT_TRUE(fetch(https(QStringLiteral("/plain.txt?after"))).response);
    // A response can reach the client before nginx has written its log line, so the test waits for
    // the marker instead of reading the log once.
    ASSERT_TRUE(tarvo::test::waitUntil([] {
        const auto log = nginx->accessLog();
        return std::any_of(log.begin(), log.end(), [](const QJsonObject &entry) {
            return entry.value(QStringLiteral("request")).toString().contains(QLatin1String("?after"));
        });
    }));
    for (const QJsonObject &entry : nginx->accessLog()) {
        const QString request = entry.value(QStringLiteral("request")).toString();
        EXPECT_FALSE(request.contains(QLatin1String("?late")) || request.contains(QLatin1String("?cancelled")))
            << request.toStdString();
    }
}

// Replies real servers will not send.
// The client connects to the address it resolved itself: neither the proxy
// environment nor an application proxy, both of which Qt honours by
// default, ever sees its connections, plain or TLS.
TEST_F(DirectGETTest, NeverGoesThroughAProxy)
{
    using tarvo::test::ProxySettings;
    // Qt never proxies a loopback address; 0.0.0.0 is not one to Qt, and
    // the kernel delivers it to this machine's loopback listeners.
    TarvoDirectGET::setHostResolver([](const QString &) -> QCoro::Task<std::optional<QString>> {
        // Takes over from the resolver set in SetUp(), so the HTTPS URL with a host name also ends
        // at the address Qt would send through a proxy. TearDown() removes it.
        co_return QStringLiteral("0.0.0.0");
    });
    // A proxied request would arrive here ("CONNECT 0.0.0.0:<port>", a
    // plain GET, or a SOCKS greeting) and fail.
    ScriptedTcpPeer proxy({{{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}}, false});
    const QString plain = QStringLiteral("http://0.0.0.0:%1/plain.txt").arg(nginx->httpPort());
    struct Case {
        const char *name;
        ProxySettings::Through through;
        QNetworkProxy::ProxyType type;
    } cases[] = {
        {"http_proxy and https_proxy", ProxySettings::Through::environment, QNetworkProxy::HttpProxy},
        {"an HTTP application proxy", ProxySettings::Through::applicationProxy, QNetworkProxy::HttpProxy},
        {"a SOCKS5 application proxy", ProxySettings::Through::applicationProxy, QNetworkProxy::Socks5Proxy},
    };
    for (const auto &c : cases) {
        // Created anew for each case and gone at the end of the pass, so one kind of proxy setting
        // does not carry over into the next.
        const ProxySettings proxied(c.through, c.type, proxy.port());
        for (const QString &url : {plain, https(QStringLiteral("/plain.txt"))}) {
            const auto out = fetch(url);
            EXPECT_TRUE(out.response) << c.name << " " << url.toStdString() << ": "
                                      << int(out.error.value_or(TarvoDirectGETError::invalidURL));
            // The failure is already recorded; going on lets the other URL and the connection
            // count still be checked.
            if (!out.response)
                continue;
            EXPECT_EQ(out.response->statusCode, 200) << c.name;
            EXPECT_EQ(out.response->body, QByteArray("plain body")) << c.name;
        }
        // Two good responses alone would not prove the point, as a client could try the proxy
        // first and then connect directly. The count shows that no attempt was made.
        EXPECT_EQ(proxy.connectionCount(), 0) << c.name;
    }
}

TEST(DirectGETScripted, MalformedAndOversizedReplies)
{
    struct Case {
        const char *name;
        ScriptedTcpPeer::Script script;
        std::optional<TarvoDirectGETError::Code> error;
        QByteArray body;
    };
    const QByteArray flood(256 * 1024, 'f');
    // The header gives no length, so the client cannot tell from it that the body will be too
    // large and has to stop by what it has received.
    ScriptedTcpPeer::Script floodScript{{{"HTTP/1.1 200 OK\r\n\r\n"}}, true, false};
    // Qt reads a reset like a close, so the partial response reaches the
    // parser, which refuses it.
    ScriptedTcpPeer::Script resetScript{{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, {"de", 20ms}}};
    resetScript.resetAfter = true;
    // Twelve blocks of 256 KiB make 3 MiB, against a body limit of 10 bytes in the loop below.
    for (int i = 0; i < 12; ++i)
        floodScript.steps.append({flood, 5ms});
    // The rows fix how strictly a message is read: header lines end in CR LF, a chunk is followed
    // by CR LF, and a declared length must be reached. Bytes after a complete message are ignored,
    // and a body without any framing runs until the peer closes.
    const std::vector<Case> cases = {
        {"LF-only header", {{{"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}}}, TarvoDirectGETError::invalidHTTP},
        {"bad chunk terminator",
         {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXY0\r\n\r\n"}}},
         TarvoDirectGETError::invalidHTTP},
        {"short body at close", {{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}}}, TarvoDirectGETError::invalidHTTP},
        {"data after a complete message, peer stays open",
         {{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 500 No\r\n\r\n"}}, true, false},
         std::nullopt, "ok"},
        {"unframed body up to close", {{{"HTTP/1.1 201 Created\r\n\r\nall"}, {" of it", 20ms}}}, std::nullopt,
         "all of it"},
        {"closed without a byte", {{}}, TarvoDirectGETError::invalidHTTP},
        {"reset after part of the body", resetScript, TarvoDirectGETError::invalidHTTP},
        // Read buffer cap: stops long before the close or the deadline.
        {"endless unframed body", floodScript, TarvoDirectGETError::tooLarge},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedTcpPeer peer(tc.script);
        // A limit of 10 bytes leaves room for the valid bodies, the longest being "all of it" with
        // 9. The 30 seconds keep a timeout from being mistaken for the expected error.
        const auto out = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(peer.port()), 10, 5, 30);
        EXPECT_EQ(out.error, tc.error);
        if (!tc.error && out.response) {
            EXPECT_EQ(out.response->body, tc.body);
        }
    }
}

// No wait outlasts the deadline: a silent server is a timeout when it passes.
TEST(DirectGETScripted, SilentServerTimesOut)
{
    // Well below the connect and read waits' own ceilings (10 s, 20 s).
    ScriptedTcpPeer silent({{}, true, false});
    // The deadline is 50 ms and the test waits 5 seconds at most, so a client that sat out one of
    // its own ceilings would exceed the bound.
    const auto out = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(silent.port()), 10, 5, 0.05, {}, {}, 5s);
    EXPECT_EQ(out.error, TarvoDirectGETError::timedOut);
    // The request did go out, so the time ran out while waiting for the reply and not while
    // connecting.
    EXPECT_EQ(silent.request(0).left(16), "GET / HTTP/1.1\r\n");
    // The client must also let go of the connection after a timeout, which the peer can see.
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return silent.clientClosed(0); }));

    // Accepts, never answers the TLS handshake: not ready, and no time left.
    ScriptedTcpPeer noHandshake({{}, true, false});
    // Here the deadline passes during the handshake, and the result is still a timeout rather than
    // cannotConnect, which other handshake failures give.
    const auto handshake = fetch(QStringLiteral("https://127.0.0.1:%1/").arg(noHandshake.port()), 10, 5, 0.05, {}, {}, 5s);
    EXPECT_EQ(handshake.error, TarvoDirectGETError::timedOut);
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return noHandshake.clientClosed(0); }));
}

// A Location's numeric host follows the rule of user text: a plain dotted
// quad is followed, every other numeric spelling refused ("010" is ten to
// some readers and eight to others). A resolver's answer is read as decimal.
TEST(DirectGETScripted, NumericHostsOfALocationFollowOneRule)
{
    // Listens on a loopback address ending in 10, so a response from it shows that the host was
    // read as exactly that address. Reading "010" as octal would lead to 8, where this peer does
    // not listen.
    ScriptedTcpPeer landing({{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlanded"}}}, std::nullopt,
                            QHostAddress(QStringLiteral("127.0.0.10")));
    const QByteArray port = QByteArray::number(landing.port());
    struct Case {
        const char *name;
        QByteArray location;
        std::optional<TarvoDirectGETError::Code> error;
    };
    // The refused rows spell the address of the landing peer as well, so it is the spelling that
    // decides and not the target. The single number, for example, is 127 × 16777216 + 10 =
    // 2130706442.
    const std::vector<Case> cases = {
        {"plain dotted quad", "http://127.0.0.10:" + port + "/a", std::nullopt},
        {"scheme-relative plain dotted quad", "//127.0.0.10:" + port + "/b", std::nullopt},
        {"leading zeros", "http://127.000.000.010:" + port + "/", TarvoDirectGETError::invalidHTTP},
        {"scheme-relative leading zeros", "//127.0.0.010:" + port + "/", TarvoDirectGETError::invalidHTTP},
        {"hexadecimal part", "http://0x7f.0.0.10:" + port + "/", TarvoDirectGETError::invalidHTTP},
        {"three parts", "http://127.0.10:" + port + "/", TarvoDirectGETError::invalidHTTP},
        {"one number", "http://2130706442:" + port + "/", TarvoDirectGETError::invalidHTTP},
    };
    // Counts the rows that were followed; it later serves as the index of the request made through
    // the resolver.
    int landed = 0;
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedTcpPeer first(
            {{{"HTTP/1.1 302 Found\r\nLocation: " + tc.location + "\r\nContent-Length: 0\r\n\r\n"}}});
        const auto out = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(first.port()));
        EXPECT_EQ(out.error, tc.error);
        if (!tc.error) {
            ASSERT_TRUE(out.response);
            EXPECT_EQ(out.response->body, "landed");
            ++landed;
        }
    }

    // The same padded spelling that a Location may not use is accepted here and leads to the
    // address ending in 10.
    TarvoDirectGET::setHostResolver([](const QString &) -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("127.000.000.010");
    });
    const auto viaResolver = fetch(QStringLiteral("http://landing.test:%1/c").arg(landing.port()));
    // Removed before the assertion, because a failed ASSERT leaves the test at once and would keep
    // the resolver for later tests.
    TarvoDirectGET::setHostResolver({});
    ASSERT_TRUE(viaResolver.response);
    EXPECT_EQ(viaResolver.response->body, "landed");
    // Two followed rows and the request through the resolver make three connections; the refused
    // rows made none.
    EXPECT_EQ(landing.connectionCount(), landed + 1);
    // Requests are counted from 0, so after two landed rows the one for /c has index 2.
    EXPECT_EQ(landing.request(landed).left(18), "GET /c HTTP/1.1\r\nH");
}

// The body limit counts body bytes: a body within it passes however small
// its chunks (here 6 bytes on the wire per body byte, well past twice the
// limit plus 1 MiB), and one byte more does not.
TEST(DirectGETScripted, SmallChunksAreHeldToTheBodyLimitNotTheirWireSize)
{
    constexpr qint64 kBody = 300000;
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk takes 6 bytes for one byte of body, so 300,000 of them make 1,800,000 bytes on
    // the wire. Twice the limit plus 1 MiB is 1,648,576, so a cap on raw bytes at that size would
    // refuse a body that is allowed.
    const QByteArray chunks = QByteArray("1\r\nc\r\n").repeated(kBody);
    for (const qint64 extra : {0, 1}) {
        SCOPED_TRACE(extra);
        ScriptedTcpPeer::Script script;
        // The last step adds the extra chunk, if any, and the zero-size chunk that ends the body.
        // With extra at 1 the body has 300,001 bytes, one above the limit.
        script.steps = {{head}, {chunks.left(chunks.size() / 2), 5ms}, {chunks.mid(chunks.size() / 2)},
                        {QByteArray("1\r\nc\r\n").repeated(extra) + "0\r\n\r\n"}};
        // The peer keeps the connection open, so the client has to recognise the end by the final
        // chunk and not by a close.
        script.closeAfter = false;
        ScriptedTcpPeer peer(script);
        const auto out = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(peer.port()), kBody, 5, 60);
        if (extra == 0) {
            ASSERT_TRUE(out.response) << int(out.error.value_or(TarvoDirectGETError::invalidURL));
            EXPECT_EQ(out.response->body, QByteArray(kBody, 'c'));
        } else {
            EXPECT_EQ(out.error, TarvoDirectGETError::tooLarge);
        }
    }
}

// A header block is refused while it arrives once it passes 64 KiB or 100
// fields: the peer, still sending, sees the connection closed.
TEST(DirectGETScripted, OversizedHeaderBlocksAreRefusedWhileTheyArrive)
{
    struct Case {
        const char *name;
        QByteArray start;
    };
    // The first row is one header line that never ends, so waiting for a complete line would not
    // stop it. The second has only about 800 bytes of fields and can be refused by their number
    // alone.
    const std::vector<Case> cases = {
        {"a huge header block", "HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(200 * 1024, 'p')},
        {"101 fields", "HTTP/1.1 200 OK\r\n" + QByteArray("X-F: 1\r\n").repeated(101)},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The rest would follow much later, after the client has gone.
        ScriptedTcpPeer::Script script{{{tc.start}, {"\r\nContent-Length: 2\r\n\r\nok", 60s}}, true, false};
        ScriptedTcpPeer peer(script);
        // The peer's next step comes after 60 seconds and the client's deadline after 120, but the
        // test waits only 30. The refusal must therefore come from the first step by itself.
        const auto out = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(peer.port()), kLimit, 5, 120, {}, {}, 30s);
        EXPECT_EQ(out.error, TarvoDirectGETError::invalidHTTP);
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return peer.clientClosed(0); }));
    }

    // At the caps a reply passes.
    const QByteArray atCaps = "HTTP/1.1 200 OK\r\n" + QByteArray("X-F: 1\r\n").repeated(98)
        + "X-Pad: " + QByteArray(60 * 1024, 'p') + "\r\nContent-Length: 2\r\n\r\nok";
    // 98 short fields, the padding and Content-Length make exactly 100, and 60 KiB of padding
    // keeps the block under 64 KiB. The cut after 30,000 bytes falls inside the padding, so an
    // incomplete block near the caps has to pass as well.
    ScriptedTcpPeer peer({{{atCaps.left(30000)}, {atCaps.mid(30000), 5ms}}});
    const auto out = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(peer.port()));
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->body, "ok");
}

// Redirects never leave TLS, and never turn from a public address to a
// local one; an address the caller gave is taken as given. All peers are
// on loopback, so here 127.0.0.1 counts as public.
TEST(DirectGETScripted, RedirectsFromPublicAddressesNeverReachLocalOnes)
{
    // Exempts the main loopback address and leaves the rest to the normal rule, so other loopback
    // addresses still count as local.
    TarvoDirectGET::setLocalAddressRule([](const QHostAddress &address) {
        return address != QHostAddress(QHostAddress::LocalHost) && TarvoDirectGET::isLocalAddress(address);
    });
    // Every name other than "public.test" leads to the local peer, which lets a row redirect to a
    // harmless-looking name with a local address.
    TarvoDirectGET::setHostResolver([](const QString &host) -> QCoro::Task<std::optional<QString>> {
        co_return host == QLatin1String("public.test") ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.21");
    });
    ScriptedTcpPeer local({{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlocal"}}}, std::nullopt,
                          QHostAddress(QStringLiteral("127.0.0.21")));
    const QByteArray port = QByteArray::number(local.port());
    struct Case {
        const char *name;
        QString host; // of the first hop
        QString address; // it listens on
        QByteArray location;
        std::optional<TarvoDirectGETError::Code> error;
    };
    // What counts is the address a hop leads to, whether it was written out or came from the
    // resolver. The last row begins at a local address the caller chose, so going on to another
    // local one is no step from public to local.
    const std::vector<Case> cases = {
        {"public name to a loopback address", "public.test", "127.0.0.1", "http://127.0.0.21:" + port + "/",
         TarvoDirectGETError::invalidHTTP},
        {"public name to a name of a loopback address", "public.test", "127.0.0.1", "http://local.test:" + port + "/",
         TarvoDirectGETError::invalidHTTP},
        {"public address to a loopback address", "127.0.0.1", "127.0.0.1", "http://127.0.0.21:" + port + "/",
         TarvoDirectGETError::invalidHTTP},
        {"public name to a public name", "public.test", "127.0.0.1", "http://public.test:%1/x", std::nullopt},
        {"local address, as given, to another local one", "127.0.0.22", "127.0.0.22",
         "http://127.0.0.21:" + port + "/", std::nullopt},
    };
    int landed = 0;
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Starts without a script because one Location has to contain this peer's own port, which
        // is known only once it listens.
        ScriptedTcpPeer first({}, std::nullopt, QHostAddress(tc.address));
        // Only the row that redirects back to this peer contains the marker; the others pass
        // through unchanged.
        const QByteArray location = QByteArray(tc.location).replace("%1", QByteArray::number(first.port()));
        ScriptedTcpPeer::Script redirect{{{"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"}}};
        first.setScript(redirect);
        const auto out = fetch(QStringLiteral("http://%1:%2/").arg(tc.host).arg(first.port()), kLimit, 1);
        if (tc.location.startsWith("http://public.test")) {
            // Followed: the peer redirects again, past the allowance of one.
            EXPECT_EQ(out.error, TarvoDirectGETError::tooManyRedirects);
            // One connection for the first request and one for the redirect that was followed.
            EXPECT_EQ(first.connectionCount(), 2);
            continue;
        }
        EXPECT_EQ(out.error, tc.error);
        if (!tc.error) {
            ASSERT_TRUE(out.response);
            EXPECT_EQ(out.response->body, "local");
            ++landed;
        }
    }
    // The refused hops never connected.
    EXPECT_EQ(local.connectionCount(), landed);
    // Typed by the caller, a local address is fetched.
    EXPECT_TRUE(fetch(QStringLiteral("http://127.0.0.21:%1/").arg(local.port())).response);
    // Both settings hold for the whole class, so they are taken back for the tests that run after
    // this one.
    TarvoDirectGET::setHostResolver({});
    TarvoDirectGET::setLocalAddressRule({});
}

TEST(DirectGETAddresses, LocalAddressesAreLoopbackLinkLocalPrivateAndThisNetwork)
{
    // The private 172 block runs from 16 to 31 in its second part; both ends are here and their
    // neighbours 15 and 32 are in the other list. An IPv4 address mapped into IPv6 is judged by
    // the IPv4 address inside it, so it can appear on either side.
    const char *local[] = {"127.0.0.1", "127.255.0.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                           "169.254.169.254", "0.0.0.0", "0.1.2.3", "::1", "fe80::1", "fd00::1", "::", "::ffff:127.0.0.1",
                           "::ffff:10.0.0.1"};
    // Near misses of the local ranges for the most part, to show that a range does not reach too
    // far. The shared block beginning with 100.64 is not treated as local.
    const char *global[] = {"1.1.1.1", "172.15.255.255", "172.32.0.1", "192.169.0.1", "11.0.0.1", "100.64.0.1",
                            "2001:db8::1", "::ffff:8.8.8.8"};
    for (const char *a : local)
        EXPECT_TRUE(TarvoDirectGET::isLocalAddress(QHostAddress(QString::fromLatin1(a)))) << a;
    for (const char *a : global)
        EXPECT_FALSE(TarvoDirectGET::isLocalAddress(QHostAddress(QString::fromLatin1(a)))) << a;
}
