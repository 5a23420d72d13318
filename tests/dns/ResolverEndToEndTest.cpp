#include "TarvoMacCore/TarvoDirectGET.h"
#include "dns/ResolverTestHooks.h"
#include "support/DnsdistFixture.h"
#include "support/DnsmasqFixture.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"
#include "support/TestCertificateAuthority.h"

#include <gtest/gtest.h>

using tarvo::NodeDNSResolver;
using tarvo::NodeDNSResolverTestHooks;
using tarvo::TarvoDirectGET;
using tarvo::test::DnsdistFixture;
using tarvo::test::DnsmasqFixture;
using tarvo::test::NginxFixture;
using tarvo::test::runTask;
using tarvo::test::TestCertificateAuthority;

namespace {

class ResolverEndToEnd : public tarvo::test::ResolverTest {};

// The resolver text goes into the JSON without escaping, so it must not hold a quote or a
// backslash.
QByteArray subscriptionNaming(const QString &resolver)
{
    return QStringLiteral(R"({
  "outbounds": [{"type": "direct", "tag": "direct"}],
  "tarvo": {"dns": {"resolver": ["%1"]}}
})")
        .arg(resolver)
        .toUtf8();
}

} // namespace

TEST_F(ResolverEndToEnd, SubscriptionResolverListTakesTheClientToTheRightServer)
{
    auto &ca = TestCertificateAuthority::shared();
    ca.trust();

    DnsmasqFixture dns;
    dns.addRecord(QStringLiteral("sub.tarvo.test"), QStringLiteral("127.0.0.1"));
    dns.addLocalDomain(QStringLiteral("tarvo.test"));
    dns.start();
    DnsdistFixture doh(ca.serverCertificate({}, {QStringLiteral("127.0.0.1")}), dns.address(), dns.port());
    doh.addPath(QStringLiteral("/0a1b2c3d"));
    doh.start();

    NginxFixture web;
    web.addHttpsListener(ca.serverCertificate({QStringLiteral("sub.tarvo.test")}));
    web.writeFile(QStringLiteral("sub.json"), "{\"outbounds\":[]}");
    web.start();
    NodeDNSResolverTestHooks::setUDPPort(dns.port());

    struct Case {
        const char *name;
        QString resolver;
    } cases[] = {
        {"UDP DNS", dns.address()},
        {"DNS-over-HTTPS", doh.url(QStringLiteral("/0a1b2c3d")).toString()},
    };
    int served = 0;
    for (const auto &c : cases) {
        NodeDNSResolver::configure(subscriptionNaming(c.resolver));
        const int asked = dns.queriesFor(QStringLiteral("sub.tarvo.test"));

        const QUrl url(QStringLiteral("https://sub.tarvo.test:%1/sub.json").arg(web.httpsPort()));
        const auto response = runTask(TarvoDirectGET::get(url, {}, 30, 8 << 20, 5));
        EXPECT_EQ(response.statusCode, 200) << c.name;
        EXPECT_EQ(response.body, QByteArray("{\"outbounds\":[]}")) << c.name;
        EXPECT_TRUE(dns.waitForQueries(QStringLiteral("sub.tarvo.test"), asked + 1)) << c.name;
        EXPECT_EQ(dns.queriesFor(QStringLiteral("sub.tarvo.test")), asked + 1) << c.name;

        // The certificate names only sub.tarvo.test: the handshake carried
        // the URL's host, not the address the resolver gave.
        ++served;
        ASSERT_TRUE(web.waitForAccessLogLines(served));
        EXPECT_EQ(web.accessLog().at(served - 1).value(QStringLiteral("sni")).toString(), QStringLiteral("sub.tarvo.test"))
            << c.name;
    }

    // Back to a list that cannot know the name: the same fetch fails as a
    // DNS failure.
    NodeDNSResolver::configure(subscriptionNaming(doh.url(QStringLiteral("/wrong")).toString()));
    try {
        runTask(TarvoDirectGET::get(QUrl(QStringLiteral("https://sub.tarvo.test:%1/sub.json").arg(web.httpsPort())), {},
                                    30, 8 << 20, 5));
        ADD_FAILURE() << "fetched without an address";
    } catch (const tarvo::TarvoDirectGETError &error) {
        EXPECT_EQ(error.code(), tarvo::TarvoDirectGETError::dnsFailed);
    }

    // A stored provider's resolver that never answers no longer locks out
    // every other host: the fetch by name falls back to the built-in list
    // within its own deadline.
    tarvo::test::ScriptedTcpPeer silent({{}, false, false});
    NodeDNSResolver::configure(subscriptionNaming(QStringLiteral("https://127.0.0.1:%1/dns-query").arg(silent.port())));
    NodeDNSResolverTestHooks::setBuiltInEndpoints(QString(), doh.url(QStringLiteral("/0a1b2c3d")).toString());
    const auto response = runTask(TarvoDirectGET::get(
        QUrl(QStringLiteral("https://sub.tarvo.test:%1/sub.json").arg(web.httpsPort())), {}, 8, 8 << 20, 5));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(silent.connectionCount(), 1);
}
