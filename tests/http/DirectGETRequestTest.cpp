/*
 * Exercises the parts of a direct HTTP GET client that need no connection. Text or a QUrl goes
 * through target(), which yields host, port and the TLS flag, and those feed requestData(), whose
 * bytes are compared exactly. Other tests pin how errors map to numeric codes, how read limits are
 * derived from a body limit, and how a URL kept as text is accepted, refused and resolved. Most
 * tests walk a table of inputs, and they share no state.
 */
#include "TarvoMacCore/TarvoDirectGET.h"

#include <gtest/gtest.h>

using tarvo::TarvoDirectGET;
using tarvo::TarvoDirectGETError;
using tarvo::TarvoDirectGETURL;
using tarvo::TarvoURLErrorCode;

TEST(DirectGETTarget, SchemesHostsAndPorts)
{
    // Refused rows give only url and valid. The other fields then hold zero values that are not
    // read, because the loop continues before comparing them.
    struct Case {
        const char *url;
        bool valid;
        QString host;
        quint16 port;
        bool tls;
    };
    const std::vector<Case> cases = {
        {"HTTPS://Host.Example/a", true, QStringLiteral("host.example"), 443, true},
        {"http://h:8080/", true, QStringLiteral("h"), 8080, false},
        {"https://h:80/", true, QStringLiteral("h"), 80, true},
        {"http://[::1]:81/", true, QStringLiteral("::1"), 81, false},
        {"http://h:0/", true, QStringLiteral("h"), 0, false},
        {"ftp://h/", false},
        {"http:///path", false},
        {"h/path", false},
        {"http://h:65536/", false},
        {"", false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.url);
        const QUrl url(QString::fromLatin1(tc.url));
        if (!tc.valid) {
            // ADD_FAILURE records the problem without throwing, so a wrongly accepted URL is
            // reported under its trace and the remaining rows still run.
            try {
                TarvoDirectGET::target(url);
                ADD_FAILURE() << "accepted";
            } catch (const TarvoDirectGETError &e) {
                EXPECT_EQ(e.code(), TarvoDirectGETError::invalidURL);
            }
            continue;
        }
        const auto t = TarvoDirectGET::target(url);
        EXPECT_EQ(t.host, tc.host);
        EXPECT_EQ(t.port, tc.port);
        EXPECT_EQ(t.usesTLS, tc.tls);
    }
}

TEST(DirectGETRequest, RequestLineAndHostField)
{
    struct Case {
        const char *url;
        const char *firstLines;
    };
    // Host carries the port only if it differs from the scheme's default, so 443 vanishes for
    // https and stays for http. An empty path becomes "/", an empty query loses its "?", and an
    // IPv6 host gets its brackets back.
    const std::vector<Case> cases = {
        {"http://host:8080/a?b=1", "GET /a?b=1 HTTP/1.1\r\nHost: host:8080\r\n"},
        {"https://host:443/", "GET / HTTP/1.1\r\nHost: host\r\n"},
        {"http://host:443/", "GET / HTTP/1.1\r\nHost: host:443\r\n"},
        {"http://host", "GET / HTTP/1.1\r\nHost: host\r\n"},
        {"http://host/dir/", "GET /dir/ HTTP/1.1\r\nHost: host\r\n"},
        {"http://host/a%2Fb?q=%2F%20", "GET /a%2Fb?q=%2F%20 HTTP/1.1\r\nHost: host\r\n"},
        {"http://host/x?", "GET /x HTTP/1.1\r\nHost: host\r\n"},
        {"http://[::1]:8080/", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.url);
        const QUrl url(QString::fromLatin1(tc.url));
        const auto t = TarvoDirectGET::target(url);
        // The fourth argument is the default port that the real port is compared with when Host is
        // written.
        const QByteArray bytes = TarvoDirectGET::requestData(url, t.host, t.port, t.usesTLS ? 443 : 80, {});
        // The whole request is compared, so an extra field or a changed order fails too.
        EXPECT_EQ(bytes, QByteArray(tc.firstLines) + "Accept-Encoding: identity\r\nConnection: close\r\n\r\n");
    }
}

TEST(DirectGETRequest, CallerHeadersCannotInjectOrOverride)
{
    // Only the first and last entries written here survive: the client sets HOST, Connection and
    // accept-encoding itself, whatever their case, and names that are blank or hold a colon or
    // line break are dropped, as are values with a CR or LF. QMap sorts by the raw key, and the
    // leading space puts " X-Foo " before "User-Agent", hence the order expected below.
    const QMap<QString, QString> headers = {
        {QStringLiteral(" X-Foo "), QStringLiteral(" spaced value ")},
        {QStringLiteral("HOST"), QStringLiteral("evil")},
        {QStringLiteral("Connection"), QStringLiteral("keep-alive")},
        {QStringLiteral("accept-encoding"), QStringLiteral("gzip")},
        {QStringLiteral("A:B"), QStringLiteral("x")},
        {QStringLiteral("X-Split\r\nInjected"), QStringLiteral("x")},
        {QStringLiteral("X-Bad"), QStringLiteral("a\r\nInjected: 1")},
        {QStringLiteral("X-Lf"), QStringLiteral("a\nb")},
        {QStringLiteral("\t"), QStringLiteral("blank name")},
        {QStringLiteral("User-Agent"), QStringLiteral("Tarvo/1 \u00e9")},
    };
    const QUrl url(QStringLiteral("http://h/"));
    const QByteArray bytes = TarvoDirectGET::requestData(url, QStringLiteral("h"), 80, 80, headers);
    // The name is trimmed but the value is not, so the separator's space and the value's own make
    // two. The value goes out as UTF-8, where U+00E9 becomes the bytes C3 A9.
    EXPECT_EQ(bytes, QByteArray("GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: identity\r\nConnection: close\r\n"
                                "X-Foo:  spaced value \r\n"
                                "User-Agent: Tarvo/1 \xc3\xa9\r\n\r\n"));
}

TEST(DirectGETRequest, IPv4LiteralsAreShortestDecimalForm)
{
    for (const char *host : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "127.0.0.1"})
        EXPECT_TRUE(TarvoDirectGET::isIPv4Literal(QString::fromLatin1(host))) << host;
    for (const char *host : {"01.2.3.4", "1.2.3", "+1.2.3.4", "256.1.1.1", "1.2.3.4.", "1.2.3.4.5", "00.0.0.0",
                             "1..2.3", "0x7f.0.0.1", " 1.2.3.4", "1000.1.1.1", "host", ""})
        EXPECT_FALSE(TarvoDirectGET::isIPv4Literal(QString::fromLatin1(host))) << host;
}

TEST(DirectGETError, UrlErrorCodesAndReadLimits)
{
    using Problem = TarvoDirectGETError::CertificateProblem;
    // The mapping loses detail: three kinds of error share -1011. A certificate problem takes
    // precedence over the kind it comes with, so cannotConnect gives -1004 alone and -1201 with
    // expired.
    const std::vector<std::pair<TarvoDirectGETError, int>> codes = {
        {TarvoDirectGETError::invalidURL, -1011}, {TarvoDirectGETError::dnsFailed, -1006},
        {TarvoDirectGETError::timedOut, -1001},   {TarvoDirectGETError::cannotConnect, -1004},
        {TarvoDirectGETError::tooLarge, -1103},   {TarvoDirectGETError::invalidHTTP, -1011},
        {TarvoDirectGETError::tooManyRedirects, -1011},
        {{TarvoDirectGETError::cannotConnect, Problem::expired}, -1201},
        {{TarvoDirectGETError::cannotConnect, Problem::notYetValid}, -1204},
        {{TarvoDirectGETError::cannotConnect, Problem::untrusted}, -1202},
    };
    for (const auto &[error, expected] : codes)
        EXPECT_EQ(int(error.urlError()), expected) << error.what();

    using Errors = QList<QSslError>;
    EXPECT_EQ(TarvoDirectGET::certificateProblem({}), Problem::none);
    EXPECT_EQ(TarvoDirectGET::certificateProblem(Errors{QSslError(QSslError::SelfSignedCertificate)}), Problem::untrusted);
    // A date problem wins over a name mismatch, even when it is second in the list.
    EXPECT_EQ(TarvoDirectGET::certificateProblem(Errors{QSslError(QSslError::HostNameMismatch),
                                                        QSslError(QSslError::CertificateNotYetValid)}),
              Problem::notYetValid);
    EXPECT_EQ(TarvoDirectGET::certificateProblem(Errors{QSslError(QSslError::CertificateExpired)}), Problem::expired);

    const auto dns = TarvoDirectGET::readLimits(4096);
    EXPECT_EQ(dns.maxBodyBytes, 4096);
    // For 4096 this is 32768 + 1048576 = 1081344 bytes, framing included.
    EXPECT_EQ(dns.maxFramingBytes, 8 * 4096 + (1 << 20));
    EXPECT_EQ(TarvoDirectGET::readLimits(-5).maxBodyBytes, 0);
    // Eight times this value would overflow a signed 64-bit integer, so the framing limit stops at
    // the maximum.
    EXPECT_EQ(TarvoDirectGET::readLimits(std::numeric_limits<qint64>::max()).maxFramingBytes,
              std::numeric_limits<qint64>::max());
}

// The request target is the URL's text: QUrl would send "/%41" as "/A",
// "%7e" as "~" and "%2f" as "%2F", and signed or token URLs would break.
TEST(DirectGETURL, RequestTargetIsTheTextAsWritten)
{
    // Escapes and dot segments stay as written. A fragment or a bare "?" is left out, and
    // characters outside ASCII are escaped as UTF-8, so U+00FC becomes "%C3%BC".
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"http://h/%41/%7e/%2f?sig=%2b%2F%41&t=~", "/%41/%7e/%2f?sig=%2b%2F%41&t=~"},
        {"http://h", "/"},
        {"http://h?q=1", "/?q=1"},
        {"http://h/x?", "/x"},
        {"http://h/x#frag", "/x"},
        {"http://h/a/./b/../c", "/a/./b/../c"},
        {"http://h/\u00fc?\u00e9=1", "/%C3%BC?%C3%A9=1"},
    };
    for (const auto &[text, target] : cases) {
        const auto url = TarvoDirectGETURL::fromText(QString::fromUtf8(text));
        // The lines below dereference url, so a refused row has to end the test here.
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->text(), QString::fromUtf8(text));
        EXPECT_EQ(url->requestTarget(), QByteArray(target)) << text;
    }
    const auto url = *TarvoDirectGETURL::fromText(QStringLiteral("https://Example.COM:8443/%7E?a=%2f"));
    const auto t = TarvoDirectGET::target(url.url());
    // The path comes from the text, with its escapes intact, while the host comes from target()
    // and is therefore in lower case.
    EXPECT_TRUE(TarvoDirectGET::requestData(url, t.host, t.port, 443, {})
                    .startsWith("GET /%7E?a=%2f HTTP/1.1\r\nHost: example.com:8443\r\n"));
    // A URL the program built has its own text.
    EXPECT_EQ(TarvoDirectGETURL(QUrl(QStringLiteral("http://h/a%2Fb"))).requestTarget(), "/a%2Fb");
}

// One rule for numeric hosts: a plain dotted quad is an address, and every
// other spelling a URL parser would read as one is refused rather than read
// one way or another ("010" is ten to some, eight to others).
TEST(DirectGETURL, NumericHostsOtherThanAPlainDottedQuadAreRefused)
{
    // Digits alone do not make a host numeric: "a1.example" and "1a" are names. A trailing dot is
    // fine after a name, but not after a dotted quad.
    for (const char *text : {"http://10.0.0.1/", "https://user@127.0.0.1:8443/x", "http://0.0.0.0/",
                             "http://[::1]:80/", "http://Example.COM/", "http://a1.example/", "http://1a/",
                             "http://example.com./"}) {
        EXPECT_TRUE(TarvoDirectGETURL::fromText(QString::fromLatin1(text))) << text;
    }
    // Escaped digits count as digits: "%31%32%37" spells 127. One row holds raw UTF-8 bytes, so
    // the texts must be read with fromUtf8. The last two rows are refused for other reasons, a
    // missing scheme and host and an unescaped space.
    for (const char *text : {"http://010.0.0.1/", "http://127.1/", "http://0x7f.0.0.1/", "http://2130706433/",
                             "http://127.000.000.001/", "http://1.2.3.4./", "http://256.1.1.1/", "http://1.2.3.4.5/",
                             "http://example.123/", "http://0x7f/", "http://%31%32%37.0.0.1/",
                             "http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/", "/relative", "http://h/a b"}) {
        EXPECT_FALSE(TarvoDirectGETURL::fromText(QString::fromUtf8(text))) << text;
    }
}

// Redirect targets are resolved on the text (RFC 3986 section 5.4), so
// their escapes go out as the server wrote them.
TEST(DirectGETURL, ReferencesResolveOnTheText)
{
    const auto base = *TarvoDirectGETURL::fromText(QStringLiteral("http://a/b/c/d;p?q"));
    // Unlike fromText(), resolving removes dot segments, and surplus ".." stops at the root. A
    // fragment is dropped, so "#s" gives the same result as an empty reference, and "?y" keeps the
    // path but replaces the query.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},     {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},             {"//g", "http://g"},           {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},      {"#s", "http://a/b/c/d;p?q"},  {"", "http://a/b/c/d;p?q"},
        {"..", "http://a/b/"},            {"../g", "http://a/b/g"},      {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},           {"g;x=1/../y", "http://a/b/c/y"},
        {"https://other:8443/%7e?%2f", "https://other:8443/%7e?%2f"},
        {"/%41%7e?x=%2f", "http://a/%41%7e?x=%2f"},
    };
    for (const auto &[reference, expected] : cases) {
        const auto resolved = base.resolved(QString::fromLatin1(reference));
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->text(), QString::fromLatin1(expected)) << reference;
    }
    // A reference must pass the same rules as a whole URL, or there is no result.
    EXPECT_FALSE(base.resolved(QStringLiteral("//010.0.0.1/")));
    EXPECT_FALSE(base.resolved(QStringLiteral("/a b")));
}
