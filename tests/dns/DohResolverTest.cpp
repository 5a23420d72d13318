#include "dns/ResolverTestHooks.h"
#include "support/DnsdistFixture.h"
#include "support/DnsmasqFixture.h"
#include "support/NginxFixture.h"
#include "support/ProxySettings.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"
#include "support/TestCertificateAuthority.h"
#include "platform/Concurrency/CancellationToken.h"

#include <QUdpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

using tarvo::NodeDNSResolver;
using tarvo::NodeDNSResolverTestHooks;
using tarvo::test::DnsdistFixture;
using tarvo::test::DnsmasqFixture;
using tarvo::test::NginxFixture;
using tarvo::test::runTask;
using tarvo::test::ScriptedTcpPeer;
using tarvo::test::TestCertificateAuthority;

namespace {

const QString token = QStringLiteral("/0a1b2c3d");

// One dnsmasq behind one dnsdist, and one nginx for redirects, odd replies
// and the request as a server sees it; shared by the tests of this suite.
class DohResolver : public tarvo::test::ResolverTest {
protected:
    // The product's 2.5 s deadline covers every hop of a redirect chain;
    // TLS handshakes under sanitizers on a loaded machine can take longer,
    // so these tests, which are about what is asked and not how fast, give
    // the exchange a deadline nothing here comes near.
    void SetUp() override
    {
        ResolverTest::SetUp();
        NodeDNSResolverTestHooks::setDoHTimeout(std::chrono::seconds(60));
    }

    static void SetUpTestSuite()
    {
        auto &ca = TestCertificateAuthority::shared();
        ca.trust();

        dns = new DnsmasqFixture;
        dns->addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.41"));
        dns->addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.42"));
        dns->addRecord(QStringLiteral("udp-only.tarvo.test"), QStringLiteral("127.0.0.43"));
        // The name a redirect points to: resolvable, so that only the
        // resolver's own rule stops the lookup from following it.
        dns->addRecord(QStringLiteral("doh.tarvo.test"), QStringLiteral("127.0.0.1"));
        dns->addLocalDomain(QStringLiteral("tarvo.test"));
        dns->start();

        doh = new DnsdistFixture(ca.serverCertificate({}, {QStringLiteral("127.0.0.1")}), dns->address(), dns->port());
        doh->addPath(token);
        doh->start();

        web = new NginxFixture;
        web->addHttpsListener(ca.serverCertificate({QStringLiteral("doh.tarvo.test")}, {QStringLiteral("127.0.0.1")}));
        const QString dohBase = QStringLiteral("https://127.0.0.1:%1").arg(doh->port());
        QString text;
        // r1..r5 lead to the resolver in five redirects; s1 takes six.
        for (int i = 1; i <= 6; ++i) {
            text += QStringLiteral("location = /r%1 { return 302 %2; }\n")
                        .arg(i)
                        .arg(i < 5 ? QStringLiteral("/r%1$is_args$args").arg(i + 1)
                                   : dohBase + QStringLiteral("/dns-query$is_args$args"));
        }
        text += QStringLiteral("location = /s1 { return 301 /r1$is_args$args; }\n");
        text += QStringLiteral("location = /to-name { return 307 https://doh.tarvo.test:%1/dns-query$is_args$args; }\n")
                    .arg(doh->port());
        text += QStringLiteral("location = /no-location { return 302; }\n");
        text += QStringLiteral("location = /html404 { default_type text/html; return 404 '<html>missing</html>'; }\n");
        web->setServerText(text);
        web->writeFile(QStringLiteral("body4096"), QByteArray(4096, 'x'));
        web->writeFile(QStringLiteral("body4097"), QByteArray(4097, 'x'));
        web->start();
    }

    static void TearDownTestSuite()
    {
        delete web;
        delete doh;
        delete dns;
        web = nullptr;
        doh = nullptr;
        dns = nullptr;
    }

    static QString webURL(const QString &path) { return QStringLiteral("https://127.0.0.1:%1%2").arg(web->httpsPort()).arg(path); }

    static std::optional<QStringList> wire(const QString &url, const QString &host = QStringLiteral("app.tarvo.test"))
    {
        return runTask(NodeDNSResolverTestHooks::wireDoHResolve(QUrl(url), host));
    }

    static std::optional<QString> resolve(const QString &host)
    {
        return runTask(NodeDNSResolver::resolveFirstIPv4(host));
    }

    static inline DnsmasqFixture *dns = nullptr;
    static inline DnsdistFixture *doh = nullptr;
    static inline NginxFixture *web = nullptr;
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

TEST_F(DohResolver, TokenPathAndDnsQueryAnswerOverHTTP1)
{
    const QStringList both{QStringLiteral("127.0.0.41"), QStringLiteral("127.0.0.42")};
    for (const QString &path : {QStringLiteral("/dns-query"), token}) {
        const auto records = wire(doh->url(path).toString());
        ASSERT_TRUE(records) << path.toStdString();
        EXPECT_EQ(sorted(*records), both) << path.toStdString();
    }

    configureResolvers({doh->url(token).toString()});
    const auto address = resolve(QStringLiteral("APP.tarvo.test "));
    ASSERT_TRUE(address);
    EXPECT_TRUE(both.contains(*address)) << address->toStdString();
    // NXDOMAIN through DoH: an empty answer, not an answer.
    EXPECT_EQ(wire(doh->url(token).toString(), QStringLiteral("missing.tarvo.test")), QStringList{});
}

TEST_F(DohResolver, AnsweredStatusWithoutADnsReplyIsAnEmptyListAndTheNextTargetIsAsked)
{
    // dnsdist's 404 for a path it does not serve, nginx's HTML 404.
    EXPECT_EQ(wire(doh->url(QStringLiteral("/wrong")).toString()), QStringList{});
    EXPECT_EQ(wire(webURL(QStringLiteral("/html404"))), QStringList{});
    EXPECT_EQ(wire(webURL(QStringLiteral("/body4096"))), QStringList{});

    const int before = dns->queriesFor(QStringLiteral("udp-only.tarvo.test"));
    configureResolvers({doh->url(QStringLiteral("/wrong")).toString(), dns->address()});
    NodeDNSResolverTestHooks::setUDPPort(dns->port());
    EXPECT_EQ(resolve(QStringLiteral("udp-only.tarvo.test")), QStringLiteral("127.0.0.43"));
    EXPECT_EQ(dns->queriesFor(QStringLiteral("udp-only.tarvo.test")), before + 1);
}

TEST_F(DohResolver, FailedExchangesGiveNothing)
{
    struct Case {
        const char *name;
        QString url;
    } cases[] = {
        {"body one byte over the limit", webURL(QStringLiteral("/body4097"))},
        {"redirect without Location", webURL(QStringLiteral("/no-location"))},
        {"sixth redirect in a row", webURL(QStringLiteral("/s1"))},
        {"nothing listening", QStringLiteral("https://127.0.0.1:%1/dns-query").arg(web->httpPort() == 1 ? 2 : 1)},
        {"plain HTTP to the TLS port", QStringLiteral("http://127.0.0.1:%1/dns-query").arg(doh->port())},
        {"h2c scheme", QStringLiteral("h2c://127.0.0.1:%1/dns-query").arg(doh->port())},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wire(c.url), std::nullopt) << c.name;
    // A label too long: no request at all.
    EXPECT_EQ(wire(doh->url(token).toString(), QString(64, QLatin1Char('a'))), std::nullopt);
}

TEST_F(DohResolver, RedirectsAreFollowedToAddressesButNeverToNames)
{
    const int before = int(web->accessLog().size());
    const auto viaFive = wire(webURL(QStringLiteral("/r1")));
    ASSERT_TRUE(viaFive);
    EXPECT_EQ(viaFive->size(), 2);
    // Hop by hop, in order, each with the query (a late line of an earlier
    // test may come first).
    auto logged = [](const QJsonObject &entry, int hop) {
        return entry.value(QStringLiteral("request")).toString().startsWith(QStringLiteral("GET /r%1?dns=").arg(hop));
    };
    ASSERT_TRUE(tarvo::test::waitUntil([&] {
        const auto entries = web->accessLog();
        return std::any_of(entries.begin() + std::min<qsizetype>(before, entries.size()), entries.end(),
                           [&](const QJsonObject &e) { return logged(e, 5); });
    }));
    const auto log = web->accessLog();
    qsizetype first = before;
    while (first < log.size() && !logged(log.at(first), 1))
        ++first;
    ASSERT_LE(first + 5, log.size());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(logged(log.at(first + i), i + 1)) << log.at(first + i).value(QStringLiteral("request")).toString().toStdString();

    // Following the redirect would need doh.tarvo.test resolved, which would
    // run this DoH lookup again. The target fails instead, the name is never
    // asked of any resolver, and the next target answers.
    std::atomic<int> systemAsked{0};
    NodeDNSResolverTestHooks::setSystemLookup([&](const QString &) -> std::optional<QString> {
        ++systemAsked;
        return std::nullopt;
    });
    NodeDNSResolverTestHooks::setUDPPort(dns->port());
    configureResolvers({webURL(QStringLiteral("/to-name")), dns->address(), QStringLiteral("system")});
    EXPECT_EQ(wire(webURL(QStringLiteral("/to-name"))), std::nullopt);
    EXPECT_EQ(resolve(QStringLiteral("udp-only.tarvo.test")), QStringLiteral("127.0.0.43"));
    EXPECT_EQ(dns->queriesFor(QStringLiteral("doh.tarvo.test")), 0);
    EXPECT_EQ(systemAsked.load(), 0);
}

TEST_F(DohResolver, TheRequestCarriesOnlyTheDnsItemAndTheAcceptHeader)
{
    const int before = int(web->accessLog().size());
    EXPECT_EQ(wire(webURL(QStringLiteral("/html404?x=1&dns=old")), QStringLiteral("app.tarvo.test")), QStringList{});
    const QList<QJsonObject> entries = web->waitForRequests(before, QStringLiteral("GET /html404?"), 1);
    ASSERT_FALSE(entries.isEmpty());
    const QJsonObject entry = entries.last();
    EXPECT_EQ(entry.value(QStringLiteral("accept")).toString(), QStringLiteral("application/dns-message"));

    const QString request = entry.value(QStringLiteral("request")).toString();
    ASSERT_TRUE(request.startsWith(QStringLiteral("GET /html404?dns="))) << request.toStdString();
    ASSERT_TRUE(request.endsWith(QStringLiteral(" HTTP/1.1"))) << request.toStdString();
    const QString value = request.mid(17, request.size() - 17 - 9);
    EXPECT_FALSE(value.contains(QLatin1Char('='))) << "padding or a second item: " << value.toStdString();
    EXPECT_FALSE(value.contains(QLatin1Char('&')));
    EXPECT_FALSE(value.contains(QLatin1Char('+')) || value.contains(QLatin1Char('/')));

    const QByteArray query = QByteArray::fromBase64(value.toLatin1(), QByteArray::Base64UrlEncoding);
    EXPECT_EQ(query.mid(2, 10), QByteArray::fromHex("01000001000000000000"));
    EXPECT_EQ(query.mid(12), QByteArray::fromHex("03617070 05746172766f 0474657374 00 0001 0001"));
}

TEST_F(DohResolver, AConfiguredListThatFailsFallsBackToTheBuiltInList)
{
    std::atomic<int> systemAsked{0};
    NodeDNSResolverTestHooks::setSystemLookup([&](const QString &) -> std::optional<QString> {
        ++systemAsked;
        return QStringLiteral("127.0.0.99");
    });
    configureResolvers({doh->url(QStringLiteral("/wrong")).toString()});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.99"));
    EXPECT_EQ(systemAsked.load(), 1);

    // A built-in entry the configured list already asked is not asked again.
    systemAsked = 0;
    NodeDNSResolverTestHooks::setSystemLookup([&](const QString &) -> std::optional<QString> {
        ++systemAsked;
        return std::nullopt;
    });
    configureResolvers({doh->url(QStringLiteral("/wrong")).toString(), QStringLiteral("system")});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), std::nullopt);
    EXPECT_EQ(systemAsked.load(), 1);

    // A repeated entry is asked once.
    const int before = dns->queriesFor(QStringLiteral("missing.tarvo.test"));
    configureResolvers({doh->url(token).toString(), doh->url(token).toString()});
    EXPECT_EQ(resolve(QStringLiteral("missing.tarvo.test")), std::nullopt);
    EXPECT_TRUE(dns->waitForQueries(QStringLiteral("missing.tarvo.test"), before + 1));
    EXPECT_EQ(dns->queriesFor(QStringLiteral("missing.tarvo.test")), before + 1);
}

// One provider's list must not lock out every other host: a configured
// resolver that never answers may use only its share of the request's
// deadline, and the built-in list answers in the rest.
TEST_F(DohResolver, ASilentConfiguredResolverFallsBackToTheBuiltInListWithinTheDeadline)
{
    // Both accept what is sent and never answer: no TLS handshake, no reply.
    ScriptedTcpPeer silentTcp({{}, false, false});
    QUdpSocket silentUdp;
    ASSERT_TRUE(silentUdp.bind(QHostAddress::LocalHost, 0));
    NodeDNSResolverTestHooks::setUDPPort(silentUdp.localPort());
    NodeDNSResolverTestHooks::setBuiltInEndpoints(QString(), doh->url(token).toString());
    const QStringList both{QStringLiteral("127.0.0.41"), QStringLiteral("127.0.0.42")};
    struct Case {
        const char *name;
        QString entry;
    } cases[] = {
        {"silent DoH", QStringLiteral("https://127.0.0.1:%1/dns-query").arg(silentTcp.port())},
        {"silent UDP", QStringLiteral("127.0.0.1")},
    };
    // The fixture's DoH timeout is a minute: only the deadline's split
    // leaves the built-in list any time.
    constexpr auto bound = std::chrono::seconds(6);
    for (const auto &c : cases) {
        configureResolvers({c.entry});
        const auto began = std::chrono::steady_clock::now();
        const auto address = runTask(NodeDNSResolver::resolveFirstIPv4(QStringLiteral("app.tarvo.test"), {}, began + bound));
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(address) << c.name;
        EXPECT_TRUE(both.contains(*address)) << c.name << ": " << address->toStdString();
        EXPECT_LE(took, bound) << c.name;
    }
    EXPECT_EQ(silentTcp.connectionCount(), 1);
    EXPECT_TRUE(silentUdp.hasPendingDatagrams());
}

// DNS-over-HTTPS and UDP lookups use the own client's connections, which
// no proxy sees (SOCKS5 would carry both). Qt never proxies a loopback
// address; 0.0.0.0 is not one to Qt, and the kernel delivers it to this
// machine's loopback listeners, so the servers here listen on 127.0.0.1.
TEST_F(DohResolver, LookupsNeverGoThroughAProxy)
{
    using tarvo::test::ProxySettings;
    DnsmasqFixture local(QStringLiteral("127.0.0.1"));
    local.addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.41"));
    local.addLocalDomain(QStringLiteral("tarvo.test"));
    local.start();
    auto &ca = TestCertificateAuthority::shared();
    DnsdistFixture localDoH(ca.serverCertificate({}, {QStringLiteral("0.0.0.0")}), local.address(), local.port());
    localDoH.start();
    NodeDNSResolverTestHooks::setUDPPort(local.port());

    ScriptedTcpPeer proxy({{}, false});
    const ProxySettings proxied(ProxySettings::Through::applicationProxy, QNetworkProxy::Socks5Proxy, proxy.port());
    const QString viaDoH = QStringLiteral("https://0.0.0.0:%1/dns-query").arg(localDoH.port());
    for (const QString &entry : {viaDoH, QStringLiteral("0.0.0.0")}) {
        configureResolvers({entry});
        EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.41")) << entry.toStdString();
    }
    EXPECT_EQ(proxy.connectionCount(), 0);
}

TEST_F(DohResolver, ACancelledLookupSkipsTheDoHStepsButStillAsksTheOthers)
{
    NodeDNSResolverTestHooks::setSystemLookup([](const QString &) -> std::optional<QString> {
        return QStringLiteral("127.0.0.99");
    });
    configureResolvers({doh->url(token).toString(), QStringLiteral("system")});
    tarvo::CancellationSource source;
    source.cancel();
    EXPECT_EQ(runTask(NodeDNSResolver::resolveFirstIPv4(QStringLiteral("app.tarvo.test"), source.token())),
              QStringLiteral("127.0.0.99"));
    // Not cancelled: the DoH step answers first.
    const auto address = resolve(QStringLiteral("app.tarvo.test"));
    ASSERT_TRUE(address);
    EXPECT_NE(*address, QStringLiteral("127.0.0.99"));
}

TEST_F(DohResolver, AnEndpointsPathGoesOutAsWritten)
{
    // "%41" is "A" to a URL parser that rewrites escapes; a server may tell
    // them apart, so the request carries the subscription's spelling.
    configureResolvers({webURL(QStringLiteral("/%41%7e?old=1"))});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), std::nullopt);
    EXPECT_EQ(web->waitForRequests(0, QStringLiteral("GET /%41%7e?dns="), 1).size(), 1);
}
