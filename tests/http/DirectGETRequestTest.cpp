#include "TarvoMacCore/TarvoDirectGET.h"

#include <gtest/gtest.h>

using tarvo::TarvoDirectGET;
using tarvo::TarvoDirectGETError;
using tarvo::TarvoURLErrorCode;

TEST(DirectGETTarget, SchemesHostsAndPorts)
{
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
        const QByteArray bytes = TarvoDirectGET::requestData(url, t.host, t.port, t.usesTLS ? 443 : 80, {});
        EXPECT_EQ(bytes, QByteArray(tc.firstLines) + "Accept-Encoding: identity\r\nConnection: close\r\n\r\n");
    }
}

TEST(DirectGETRequest, CallerHeadersCannotInjectOrOverride)
{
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

TEST(DirectGETError, UrlErrorCodesAndReadBufferCap)
{
    const std::vector<std::pair<TarvoDirectGETError::Code, int>> codes = {
        {TarvoDirectGETError::invalidURL, -1011}, {TarvoDirectGETError::dnsFailed, -1006},
        {TarvoDirectGETError::timedOut, -1001},   {TarvoDirectGETError::cannotConnect, -1004},
        {TarvoDirectGETError::tooLarge, -1103},   {TarvoDirectGETError::invalidHTTP, -1011},
        {TarvoDirectGETError::tooManyRedirects, -1011},
    };
    for (const auto &[code, expected] : codes)
        EXPECT_EQ(int(TarvoDirectGETError(code).urlError()), expected) << code;

    EXPECT_EQ(TarvoDirectGET::readBufferCap(4096), 2 * 4096 + (1 << 20));
    EXPECT_EQ(TarvoDirectGET::readBufferCap(-5), 1 << 20);
    EXPECT_EQ(TarvoDirectGET::readBufferCap(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max());
}

TEST(DirectGETRequest, NumericHostsFromTextKeepTheirDecimalReading)
{
    const std::vector<std::pair<const char *, std::optional<QString>>> cases = {
        {"http://010.0.0.1/sub", QStringLiteral("10.0.0.1")},
        {"https://user@127.000.0.01:8443/x", QStringLiteral("127.0.0.1")},
        {"http://1.2.3.4/", QStringLiteral("1.2.3.4")},
        {"http://Example.COM/", QStringLiteral("example.com")},
        {"http://256.1.1.1/", QStringLiteral("256.1.1.1")},
        {"http://[::1]:80/", QStringLiteral("::1")},
        {"http://0x7f.1/", std::nullopt},
        {"http://1.2.3/", std::nullopt},
        {"http://4294967295/", std::nullopt},
        {"http://+1.2.3.4/", std::nullopt},
    };
    for (const auto &[text, host] : cases) {
        const auto url = TarvoDirectGET::urlFromText(QString::fromLatin1(text));
        EXPECT_EQ(url ? std::optional<QString>(url->host()) : std::nullopt, host) << text;
    }
    const auto url = TarvoDirectGET::urlFromText(QStringLiteral("http://010.0.0.1:81/a?b=1"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port(), 81);
    EXPECT_EQ(url->path(), QStringLiteral("/a"));
    EXPECT_EQ(url->query(), QStringLiteral("b=1"));
}
