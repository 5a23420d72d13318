#include "dns/ResolverTestHooks.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using tarvo::NodeDNSResolver;
using tarvo::NodeDNSResolverTestHooks;
using tarvo::test::runTask;

namespace {

class ResolverConfiguration : public tarvo::test::ResolverTest {};

// What is in force with no usable list: the fixture's built-in list.
const QStringList builtIn{QStringLiteral("wire https://127.0.0.1:9/dns-query"), QStringLiteral("system")};

QStringList afterConfiguring(const QByteArray &document)
{
    NodeDNSResolver::configure(document);
    return NodeDNSResolverTestHooks::targetsInForce();
}

} // namespace

TEST_F(ResolverConfiguration, BuiltInListIsPrivateThenPublicDoHThenSystem)
{
    EXPECT_EQ(NodeDNSResolverTestHooks::builtInTargets(QStringLiteral("https://192.0.2.10/0a1b2c3d"),
                                                       QStringLiteral("https://192.0.2.20/dns-query")),
              (QStringList{"wire https://192.0.2.10/0a1b2c3d", "wire https://192.0.2.20/dns-query", "system"}));
    // An empty private endpoint is left out; so is one that would need a
    // name resolved.
    EXPECT_EQ(NodeDNSResolverTestHooks::builtInTargets(QString(), QStringLiteral("https://192.0.2.20/dns-query")),
              (QStringList{"wire https://192.0.2.20/dns-query", "system"}));
    EXPECT_EQ(NodeDNSResolverTestHooks::builtInTargets(QStringLiteral("https://doh.example/x"),
                                                       QStringLiteral("https://192.0.2.20/dns-query")),
              (QStringList{"wire https://192.0.2.20/dns-query", "system"}));

    // This build's list, in force with no subscription.
    EXPECT_EQ(NodeDNSResolverTestHooks::targetsInForce(), builtIn);
    NodeDNSResolverTestHooks::useTheBuildsBuiltInList();
    const QStringList buildsList = NodeDNSResolverTestHooks::defaultTargets();
    EXPECT_EQ(NodeDNSResolverTestHooks::targetsInForce(), buildsList);
    EXPECT_EQ(NodeDNSResolverTestHooks::builtInInForce(), buildsList);
    EXPECT_EQ(buildsList.last(), QStringLiteral("system"));
    // An h2c:// endpoint is no more usable built in than configured.
    EXPECT_EQ(NodeDNSResolverTestHooks::builtInTargets(QStringLiteral("h2c://192.0.2.10/0a1b2c3d"),
                                                       QStringLiteral("https://192.0.2.20/dns-query")),
              (QStringList{"wire https://192.0.2.20/dns-query", "system"}));
}

TEST_F(ResolverConfiguration, EntriesBecomeTargetsInWrittenOrder)
{
    struct Case {
        const char *name;
        QStringList entries;
        QStringList targets; // empty: the built-in list stays in force
    } cases[] = {
        {"system alone", {"system"}, {"system"}},
        {"system in capitals with spaces", {"  SYSTEM\n"}, {"system"}},
        {"UDP with spaces around it", {" 192.0.2.53 \t"}, {"udp 192.0.2.53"}},
        {"UDP with a port", {"192.0.2.53:5353"}, {}},
        {"three-part UDP", {"192.0.2"}, {}},
        {"UDP out of range", {"192.0.2.256"}, {}},
        {"DoH with a port", {"https://192.0.2.1:8443/dns-query"}, {"wire https://192.0.2.1:8443/dns-query"}},
        {"DoH path case kept", {"https://192.0.2.1/DNS-Query"}, {"wire https://192.0.2.1/DNS-Query"}},
        {"DoH query kept until a lookup replaces it", {"https://192.0.2.1/q?x=1"}, {"wire https://192.0.2.1/q?x=1"}},
        // The own client does not speak cleartext HTTP/2.
        {"h2c entry dropped", {"h2c://192.0.2.1/q"}, {}},
        {"h2c entry dropped before a usable one", {"H2C://192.0.2.1/q", "system"}, {"system"}},
        // Never sent; "#" inside it would not read back the same once written out.
        {"DoH fragment dropped", {"https://192.0.2.1/d###"}, {"wire https://192.0.2.1/d"}},
        {"DoH query after an empty port", {"https://192.0.2.1:?x=1"}, {"wire https://192.0.2.1/?x=1"}},
        {"DoH by host name", {"https://doh.example/dns-query"}, {}},
        {"DoH scheme in capitals", {"HTTPS://192.0.2.1/dns-query"}, {}},
        {"DoH with a space before it", {" https://192.0.2.1/dns-query"}, {}},
        {"DoH with a user part hiding a name", {"https://192.0.2.1:443@doh.example/x"}, {}},
        {"plain http", {"http://192.0.2.1/dns-query"}, {}},
        {"other scheme", {"tls://192.0.2.1"}, {}},
        {"two unusable", {"bogus", "ftp://192.0.2.1/"}, {}},
        {"empty entries skipped",
         {"", "   ", "system"},
         {"system"}},
        {"DoH path escapes kept", {"https://192.0.2.1/%41%7e"}, {"wire https://192.0.2.1/%41%7e"}},
        {"repeats removed, first place kept",
         {"192.0.2.53", "https://192.0.2.1/dns-query", " 192.0.2.53", "SYSTEM", "https://192.0.2.1/dns-query#x", "system"},
         {"udp 192.0.2.53", "wire https://192.0.2.1/dns-query", "system"}},
    };
    for (const auto &c : cases) {
        configureResolvers(c.entries);
        EXPECT_EQ(NodeDNSResolverTestHooks::targetsInForce(), c.targets.isEmpty() ? builtIn : c.targets) << c.name;
        NodeDNSResolver::configure(std::nullopt);
    }
}

TEST_F(ResolverConfiguration, AHugeListKeepsItsFirstEightUsableDistinctEntries)
{
    // Unusable entries (h2c:// ones too) and repeats take no place; the rest
    // of 100,000 is dropped.
    QStringList entries{"bogus", "192.0.2.1", "192.0.2.1", "https://doh.example/q"};
    for (int i = 0; i < 8; ++i)
        entries << QStringLiteral("h2c://192.0.2.%1/dns-query").arg(100 + i);
    for (int i = 0; entries.size() < 100000; ++i)
        entries << QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 0xFF).arg(i >> 8 & 0xFF).arg(i & 0xFF);
    configureResolvers(entries);
    const QStringList expected{"udp 192.0.2.1", "udp 10.0.0.0", "udp 10.0.0.1", "udp 10.0.0.2",
                               "udp 10.0.0.3",  "udp 10.0.0.4", "udp 10.0.0.5", "udp 10.0.0.6"};
    EXPECT_EQ(NodeDNSResolverTestHooks::targetsInForce(), expected);
}

TEST_F(ResolverConfiguration, LeadingZerosAreReadAsDecimal)
{
    // URL parsers read "010" as octal (8); the resolver never does.
    configureResolvers({"https://010.000.002.001:8443/dns-query", "010.0.0.077"});
    EXPECT_EQ(NodeDNSResolverTestHooks::targetsInForce(),
              (QStringList{"wire https://10.0.2.1:8443/dns-query", "udp 010.0.0.077"}));

    // A literal is passed on as written; its reader takes it as decimal.
    const auto literal = runTask(NodeDNSResolver::resolveFirstIPv4(QStringLiteral(" 010.001.000.001 ")));
    EXPECT_EQ(literal, QStringLiteral("010.001.000.001"));
    EXPECT_EQ(NodeDNSResolver::ipv4Value(literal.value_or(QString())), 0x0A010001u);
}

TEST_F(ResolverConfiguration, DocumentsWithoutAUsableListLeaveOrBringBackTheDefaults)
{
    const QByteArray systemOnly = R"({"tarvo":{"dns":{"resolver":["system"]}}})";
    struct Case {
        const char *name;
        QByteArray document;
    } cases[] = {
        {"not JSON", "outbounds: []"},
        {"Base64 form", QByteArray(systemOnly).toBase64()},
        {"top level array", R"([{"tarvo":{"dns":{"resolver":["system"]}}}])"},
        {"no tarvo key", R"({"outbounds":[]})"},
        {"tarvo not an object", R"({"tarvo":"dns"})"},
        {"dns not an object", R"({"tarvo":{"dns":["system"]}})"},
        {"resolver not an array", R"({"tarvo":{"dns":{"resolver":"system"}}})"},
        {"one number among strings", R"({"tarvo":{"dns":{"resolver":["system", 53, "192.0.2.53"]}}})"},
        {"null element", R"({"tarvo":{"dns":{"resolver":[null, "system"]}}})"},
        {"empty list", R"({"tarvo":{"dns":{"resolver":[]}}})"},
    };
    for (const auto &c : cases) {
        // Each starts from a configured list: an unusable document must
        // bring the defaults back, not keep the earlier list.
        ASSERT_EQ(afterConfiguring(systemOnly), QStringList{"system"});
        EXPECT_EQ(afterConfiguring(c.document), builtIn) << c.name;
    }

    ASSERT_EQ(afterConfiguring(systemOnly), QStringList{"system"});
    NodeDNSResolver::configure(std::nullopt);
    EXPECT_EQ(NodeDNSResolverTestHooks::targetsInForce(), builtIn);
}

TEST_F(ResolverConfiguration, IPv4TestTakesFourPiecesOfOneToThreeDigits)
{
    struct Case {
        const char *text;
        std::optional<quint32> value;
    } cases[] = {
        {"192.0.2.1", 0xC0000201u},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"010.001.000.001", 0x0A010001u},
        {"192.0.2", std::nullopt},
        {"192.0.2.1.5", std::nullopt},
        {"192.0.2.", std::nullopt},
        {".192.0.2", std::nullopt},
        {"192..2.1", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"0001.0.0.1", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"1.2.3.\xd9\xa4", std::nullopt}, // Arabic-Indic digit four
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NodeDNSResolverTestHooks::ipv4Value(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(ResolverConfiguration, LookupTrimsAndLowerCasesAndAnswersLiteralsWithoutAsking)
{
    // Only the system step is configured, and it answers "localhost" only.
    configureResolvers({"system"});
    EXPECT_EQ(runTask(NodeDNSResolver::resolveFirstIPv4(QStringLiteral("\t LocalHost \n"))), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(runTask(NodeDNSResolver::resolveFirstIPv4(QStringLiteral("  "))), std::nullopt);
    EXPECT_EQ(runTask(NodeDNSResolver::resolveFirstIPv4(QStringLiteral("192.0.2.7"))), QStringLiteral("192.0.2.7"));

    // A three-part number is a name: asked of the targets, which know none.
    int asked = 0;
    NodeDNSResolverTestHooks::setSystemLookup([&](const QString &host) -> std::optional<QString> {
        ++asked;
        EXPECT_EQ(host, QStringLiteral("192.0.2"));
        return std::nullopt;
    });
    EXPECT_EQ(runTask(NodeDNSResolver::resolveFirstIPv4(QStringLiteral("192.0.2"))), std::nullopt);
    EXPECT_EQ(asked, 1);
}
