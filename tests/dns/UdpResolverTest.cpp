/*
 * Checks how lookups through resolveFirstIPv4 treat DNS servers asked over UDP: which replies
 * count as an answer, when the next server is asked, and how much time silence may cost. Real
 * dnsmasq servers cover ordinary records and chains, while peers inside the test process send
 * hand-built reply bytes. The servers share one port and differ by loopback address, because the
 * resolver has a single port setting and the UDP entries here are bare addresses. The in-process
 * peers answer from the Qt event loop, so a lookup has to be awaited with runTask and not by
 * blocking the thread.
 */
#include "dns/ResolverTestHooks.h"
#include "TarvoMacCore/TarvoDirectGET.h"
#include "support/DnsmasqFixture.h"
#include "support/RunTask.h"
#include "support/ScriptedTcpPeer.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

using tarvo::NodeDNSResolver;
using tarvo::NodeDNSResolverTestHooks;
using tarvo::test::DnsmasqFixture;
using tarvo::test::runTask;

namespace {

// A UDP peer on its own loopback address that answers each query with what
// `reply` makes of it (nothing: stays silent).
class ScriptedDnsPeer {
public:
    using Script = std::function<std::optional<QByteArray>(const QByteArray &query)>;

    ScriptedDnsPeer(quint16 port, Script script)
        : m_address(DnsmasqFixture::uniqueLoopbackAddress()), m_script(std::move(script))
    {
        // A failed bind has to stop the test here: an unbound peer would look just like a silent
        // server, and the cases that expect a fallback could pass for the wrong reason.
        if (!m_socket.bind(QHostAddress(m_address), port))
            throw std::runtime_error("cannot bind the scripted DNS peer");
        // The handler captures this, so a peer must stay at the address where it was built. The
        // connection ends with m_socket, its sender.
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            // One readyRead may stand for several datagrams, so the queue is emptied before
            // returning.
            while (m_socket.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                QByteArray query(4096, Qt::Uninitialized);
                // The buffer starts uninitialised at 4096 bytes; it is cut to what was received so
                // that a script sees the query alone.
                query.truncate(m_socket.readDatagram(query.data(), query.size(), &from, &fromPort));
                // Counted before the script runs, so a peer that stays silent still shows that it
                // was asked.
                ++m_queries;
                if (auto answer = m_script(query))
                    m_socket.writeDatagram(*answer, from, fromPort);
            }
        });
    }

    QString address() const { return m_address; }
    int queries() const { return m_queries; }

private:
    QString m_address;
    Script m_script;
    // Declared after m_script and therefore destroyed before it, so the handler cannot run with a
    // dead script.
    QUdpSocket m_socket;
    int m_queries = 0;
};

// A reply to `query` (same ID and question) with the given flags and
// answer records.
QByteArray replyTo(const QByteArray &query, const char *flags, int answers, const QByteArray &records)
{
    // The 12-byte header is rebuilt field by field: the ID from the query, the flags, one
    // question, the answer count in big-endian order, then zero authority and additional records.
    // With flags 8180 the reply bit is set and the code is 0; 8183 differs in code 3, NXDOMAIN.
    // The count is taken as given, so a caller must keep it in step with the records it passes.
    QByteArray r = query.left(2) + QByteArray::fromHex(flags) + QByteArray::fromHex("0001");
    r += char(answers >> 8);
    r += char(answers & 0xFF);
    r += QByteArray::fromHex("00000000");
    // Copies all that follows the query's header, which works as the question because the query
    // ends there.
    r += query.mid(12);
    return r + records;
}

// The default owner c00c is a compression pointer to offset 12, where the question's name starts.
// Type A, class IN and a TTL of 60 s are fixed. rdLength is not derived from the address, which
// lets a case send five data bytes; the two must be changed together.
QByteArray aRecord(const char *address, const char *owner = "c00c", const char *rdLength = "0004")
{
    return QByteArray::fromHex(owner) + QByteArray::fromHex("000100010000003c") + QByteArray::fromHex(rdLength)
           + QByteArray::fromHex(address);
}

class UdpResolver : public tarvo::test::ResolverTest {
protected:
    // Every UDP server of a test listens on this port, each on its own
    // loopback address.
    static quint16 sharedPort()
    {
        static const quint16 port = [] {
            // Binding to port 0 lets the system pick a free port. The probe closes when the lambda
            // returns, which frees the port for the servers, and the static keeps the same number
            // for the whole process.
            QUdpSocket probe;
            probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
            return probe.localPort();
        }();
        return port;
    }

    void SetUp() override
    {
        // The base class goes first because its reset sets port 53 and would overwrite the shared
        // port. Its TearDown puts 53 back.
        ResolverTest::SetUp();
        NodeDNSResolverTestHooks::setUDPPort(sharedPort());
    }

    static std::optional<QString> resolve(const QString &host)
    {
        return runTask(NodeDNSResolver::resolveFirstIPv4(host));
    }
};

} // namespace

TEST_F(UdpResolver, RealServerAnswersRecordsAndChainsAndFailsOverOnNXDOMAIN)
{
    DnsmasqFixture first;
    first.addRecord(QStringLiteral("multi.tarvo.test"), QStringLiteral("127.0.0.11"));
    first.addRecord(QStringLiteral("multi.tarvo.test"), QStringLiteral("127.0.0.12"));
    first.addCname(QStringLiteral("alias1.tarvo.test"), QStringLiteral("alias2.tarvo.test"));
    first.addCname(QStringLiteral("alias2.tarvo.test"), QStringLiteral("multi.tarvo.test"));
    first.addLocalDomain(QStringLiteral("tarvo.test"));
    first.start(sharedPort());

    DnsmasqFixture second;
    second.addRecord(QStringLiteral("only-second.tarvo.test"), QStringLiteral("127.0.0.22"));
    second.addLocalDomain(QStringLiteral("tarvo.test"));
    second.start(sharedPort());

    // The order of the entries is the order of asking, which the query counts at the end rely on.
    configureResolvers({first.address(), second.address()});

    // The record is stored in lower case, so this also needs names to be compared without regard
    // to case. Either address will do, since a server may reorder the records of one name.
    const auto multi = resolve(QStringLiteral("Multi.Tarvo.Test"));
    ASSERT_TRUE(multi);
    EXPECT_TRUE(*multi == QLatin1String("127.0.0.11") || *multi == QLatin1String("127.0.0.12")) << multi->toStdString();

    // CNAME, CNAME, then the two A records: the first A is taken.
    const auto alias = resolve(QStringLiteral("alias1.tarvo.test"));
    ASSERT_TRUE(alias);
    EXPECT_TRUE(*alias == QLatin1String("127.0.0.11") || *alias == QLatin1String("127.0.0.12"));

    // The first server answers NXDOMAIN; the second is asked and knows it.
    EXPECT_EQ(resolve(QStringLiteral("only-second.tarvo.test")), QStringLiteral("127.0.0.22"));
    // Neither knows it: nothing, after both were asked.
    EXPECT_EQ(resolve(QStringLiteral("nowhere.tarvo.test")), std::nullopt);

    // This name is the last one the second server is asked for, so waiting for it first keeps the
    // zero counts below from being read too early.
    EXPECT_TRUE(second.waitForQueries(QStringLiteral("nowhere.tarvo.test"), 1));
    EXPECT_EQ(first.queriesFor(QStringLiteral("nowhere.tarvo.test")), 1);
    // Answered by the first: the second was never asked.
    EXPECT_EQ(first.queriesFor(QStringLiteral("multi.tarvo.test")), 1);
    EXPECT_EQ(second.queriesFor(QStringLiteral("multi.tarvo.test")), 0);
    EXPECT_EQ(second.queriesFor(QStringLiteral("alias1.tarvo.test")), 0);
}

TEST_F(UdpResolver, RepliesThatDoNotAnswerTheQueryMoveOnToTheNextServer)
{
    DnsmasqFixture fallback;
    fallback.addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.99"));
    fallback.start(sharedPort());

    struct Case {
        const char *name;
        ScriptedDnsPeer::Script script;
    } cases[] = {
        {"wrong ID",
         [](const QByteArray &q) {
             // Bytes 0 and 1 hold the ID; flipping one bit of the second leaves everything else in
             // the reply valid.
             QByteArray r = replyTo(q, "8180", 1, aRecord("01010101"));
             r[1] = char(r[1] ^ 0x01);
             return r;
         }},
        {"QR clear", [](const QByteArray &q) { return replyTo(q, "0180", 1, aRecord("01010101")); }},
        {"NXDOMAIN with an answer", [](const QByteArray &q) { return replyTo(q, "8183", 1, aRecord("01010101")); }},
        {"empty answer section", [](const QByteArray &q) { return replyTo(q, "8180", 0, {}); }},
        {"only an A record of RDLENGTH 5", [](const QByteArray &q) { return replyTo(q, "8180", 1, aRecord("0101010101", "c00c", "0005")); }},
        {"pointer in the last byte", [](const QByteArray &q) { return replyTo(q, "8180", 1, QByteArray::fromHex("c0")); }},
        {"shorter than a header", [](const QByteArray &q) { return q.left(11); }},
        {"question of another name",
         [](const QByteArray &q) {
             // Offset 12 holds the length byte of the first label, so offset 13 is its first
             // letter.
             QByteArray asked = q;
             asked[13] = 'x'; // "xpp.tarvo.test"
             return replyTo(asked, "8180", 1, aRecord("01010101"));
         }},
        {"question of another type",
         [](const QByteArray &q) {
             // The question ends in two bytes of type and two of class, which puts the low byte of
             // the type three from the end.
             QByteArray asked = q;
             asked[asked.size() - 3] = 0x1c; // AAAA
             return replyTo(asked, "8180", 1, aRecord("01010101"));
         }},
        {"A record of another name", [](const QByteArray &q) { return replyTo(q, "8180", 1, aRecord("01010101", "036f7468c010")); }},
        {"CNAME to a name whose A is not in the reply",
         [](const QByteArray &q) {
             // Pointer c010 leads to offset 16, past the four bytes of the first label, and so
             // stands for "tarvo.test". The CNAME names one host below it and the A record belongs
             // to another, so the chain has no end in this reply.
             return replyTo(q, "8180", 2,
                            QByteArray::fromHex("c00c000500010000003c0006036d6178c010") + aRecord("01010101", "036f7468c010"));
         }},
    };
    for (const auto &c : cases) {
        ScriptedDnsPeer peer(sharedPort(), c.script);
        configureResolvers({peer.address(), fallback.address()});
        EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.99")) << c.name;
        EXPECT_EQ(peer.queries(), 1) << c.name;
    }
    // The fallback is asked anew for each of the 11 cases, so the right address did not come from
    // an earlier case.
    EXPECT_TRUE(fallback.waitForQueries(QStringLiteral("app.tarvo.test"), int(std::size(cases))));
}

TEST_F(UdpResolver, ScriptedRepliesWithPointersAndOddRecordsAreRead)
{
    struct Case {
        const char *name;
        ScriptedDnsPeer::Script script;
        QString address;
    } cases[] = {
        {"owner is a pointer to the question", [](const QByteArray &q) { return replyTo(q, "8180", 1, aRecord("0a000001")); }, "10.0.0.1"},
        {"owner is a label then a pointer",
         [](const QByteArray &q) { return replyTo(q, "8180", 1, aRecord("0a000002", "03617070c010")); }, "10.0.0.2"},
        {"RDLENGTH 5 passed over, then an A",
         [](const QByteArray &q) {
             // The odd record has to be skipped by its stated five bytes; stepping over four would
             // put the reader one byte off for the good record.
             return replyTo(q, "8180", 2, aRecord("0101010101", "c00c", "0005") + aRecord("0a000003"));
         },
         "10.0.0.3"},
        {"a CNAME first",
         [](const QByteArray &q) {
             return replyTo(q, "8180", 2,
                            QByteArray::fromHex("c00c000500010000003c0002c010") + aRecord("0a000004", "c010"));
         },
         "10.0.0.4"},
    };
    for (const auto &c : cases) {
        ScriptedDnsPeer peer(sharedPort(), c.script);
        // With no fallback server configured, an unread reply cannot be hidden by another server's
        // answer.
        configureResolvers({peer.address()});
        EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), c.address) << c.name;
    }
}

TEST_F(UdpResolver, SilentAndRefusingServersAreBoundedAndSkipped)
{
    DnsmasqFixture fallback;
    fallback.addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.99"));
    fallback.start(sharedPort());

    // An address nothing is bound on, and a peer that never answers: each
    // costs at most the reply bound.
    ScriptedDnsPeer silent(sharedPort(), [](const QByteArray &) { return std::nullopt; });
    // The two dead servers come first, so the answer can be reached only by giving up on both of
    // them.
    configureResolvers({DnsmasqFixture::uniqueLoopbackAddress(), silent.address(), fallback.address()});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.99"));
    EXPECT_EQ(silent.queries(), 1);
}

TEST_F(UdpResolver, ALabelTooLongSendsNothing)
{
    ScriptedDnsPeer peer(sharedPort(), [](const QByteArray &q) { return replyTo(q, "8180", 1, aRecord("0a000001")); });
    configureResolvers({peer.address()});
    EXPECT_EQ(resolve(QString(64, QLatin1Char('a')) + QStringLiteral(".test")), std::nullopt);
    EXPECT_EQ(resolve(QString(63, QLatin1Char('a')) + QStringLiteral(".test")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(peer.queries(), 1);
}

TEST_F(UdpResolver, AServerWrittenWithLeadingZerosIsAskedAtTheDecimalAddress)
{
    // 127.0.0.010 is 127.0.0.10 read as decimal, 127.0.0.8 read as octal;
    // only the first is listened on.
    DnsmasqFixture dns(QStringLiteral("127.0.0.10"));
    dns.addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.10"));
    dns.start(sharedPort());
    configureResolvers({QStringLiteral("127.0.0.010")});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.10"));
}

TEST_F(UdpResolver, ProductPort53WhenTheTestMayBindIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "binding port 53 needs root";
    // Undoes the shared port that SetUp put in place.
    NodeDNSResolverTestHooks::setUDPPort(53);
    DnsmasqFixture dns;
    dns.addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.53"));
    dns.start(53);
    configureResolvers({dns.address()});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.53"));
}

TEST_F(UdpResolver, ARequestsDeadlineBoundsItsWholeLookup)
{
    // One DNS-over-HTTPS server that accepts and never answers, then seven
    // silent UDP servers: without a bound they cost 2.5 s and 7 x 2 s.
    tarvo::test::ScriptedTcpPeer silentDoH({{}, false, false});
    QStringList entries{QStringLiteral("https://127.0.0.1:%1/dns-query").arg(silentDoH.port())};
    // Held by pointer because a peer cannot be moved when the vector grows.
    std::vector<std::unique_ptr<ScriptedDnsPeer>> silent;
    for (int i = 0; i < 7; ++i) {
        silent.push_back(std::make_unique<ScriptedDnsPeer>(sharedPort(), [](const QByteArray &) { return std::nullopt; }));
        entries << silent.back()->address();
    }
    configureResolvers(entries);
    // The built-in list, asked in the half of the deadline the configured
    // entries leave, is silent too.
    tarvo::test::ScriptedTcpPeer silentBuiltIn({{}, false, false});
    NodeDNSResolverTestHooks::setBuiltInEndpoints(QString(), QStringLiteral("https://127.0.0.1:%1/dns-query").arg(silentBuiltIn.port()));

    using tarvo::TarvoDirectGETError;
    // Turns the thrown error into a value to compare. A GET that ends without an error gives
    // nullopt, which fails the check as well.
    auto request = []() -> QCoro::Task<std::optional<TarvoDirectGETError::Code>> {
        try {
            auto get = tarvo::TarvoDirectGET::get(QUrl(QStringLiteral("http://app.tarvo.test/")), {}, 0.3, 4096, 5);
            co_await get;
        } catch (const TarvoDirectGETError &e) {
            co_return e.code();
        }
        co_return std::nullopt;
    };
    // Ends with the deadline's error, long before the servers' own bounds add up.
    EXPECT_EQ(runTask(request(), std::chrono::seconds(8)), TarvoDirectGETError::timedOut);
    // One connection to each shows that the built-in list still got its turn within the 0.3 s.
    // Without the deadline the configured servers alone would take 2.5 + 7 x 2 = 16.5 s, past the
    // 8 s allowed above.
    EXPECT_EQ(silentDoH.connectionCount(), 1);
    EXPECT_EQ(silentBuiltIn.connectionCount(), 1);
}
