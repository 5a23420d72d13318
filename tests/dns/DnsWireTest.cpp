/*
 * Checks the DNS wire helpers on hand-built packets, without a network: building a query, reading
 * A records from a reply, taking the host from an endpoint and encoding base64url. Small builders
 * join a header, a question and records written in hex, and the parser is given the same query
 * each time, so a reply has to match its ID and question. The layout matters throughout: the
 * header takes 12 octets and the usual question 14, so the first answer starts at 26, and the
 * compression pointers in the tables are written for those offsets.
 */
#include "TarvoMacCore/NodeDNSWire.h"

#include <QSet>

#include <gtest/gtest.h>

using tarvo::NodeDNSWire;

namespace {

// Spaces only group the digits for the reader: "0161 00" gives three octets.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray qnameOf(const QString &host)
{
    const auto q = NodeDNSWire::buildWireQuery(host);
    if (!q)
        return "<none>";
    return q->mid(12, q->size() - 16);
}

// Header for ID 0x1234: flags, QDCOUNT 1, ANCOUNT n.
QByteArray replyHeader(const char *flags, int answers, int questions = 1)
{
    // The counts are two octets each with the high one zero, so they reach 255 at most. The
    // authority and additional counts are zero; the cases that need other values cut this header
    // or write their own.
    QByteArray h = hex("1234");
    h += hex(flags);
    h += char(0);
    h += char(questions);
    h += char(0);
    h += char(answers);
    h += hex("0000 0000");
    return h;
}

// The name begins at offset 12 of a packet and its "test" label at 16, hence the pointers c00c for
// the whole name and c010 for the ending. It must stay above query, which is built from it during
// static initialisation, in order of definition.
const QByteArray question = hex("03777777 0474657374 00 0001 0001"); // www.test A IN
// The query those replies answer: ID 0x1234, the same question.
const QByteArray query = hex("1234 0100 0001 0000 0000 0000") + question;
// The length field is fixed at 4, so the address must be eight hex digits; records with another
// length go through record(). With a pointer as owner the whole record is 16 octets.
QByteArray aRecord(const char *owner, const char *address)
{
    return hex(owner) + hex("0001 0001 00000e10 0004") + hex(address);
}
// Takes the length from rdata and writes it high octet first: the six octets of "03 617070 c010"
// give 00 06. typeClassTTL has to supply all eight octets of those three fields.
QByteArray record(const char *owner, const char *typeClassTTL, const QByteArray &rdata)
{
    QByteArray r = hex(owner) + hex(typeClassTTL);
    r += char(rdata.size() >> 8);
    r += char(rdata.size() & 0xFF);
    return r + rdata;
}

} // namespace

TEST(DnsWireQuery, HasTheFixedHeaderAndQuestionAndAFreshID)
{
    const auto q = NodeDNSWire::buildWireQuery(QStringLiteral("app.tarvo.test"));
    ASSERT_TRUE(q);
    // The comparison starts behind the ID, which differs from query to query. 0100 sets only the
    // recursion desired bit, and the counts are one question and nothing else.
    EXPECT_EQ(q->mid(2, 10), hex("0100 0001 0000 0000 0000"));
    EXPECT_EQ(q->mid(12), hex("03 617070 05 746172766f 04 74657374 00 0001 0001"));
    // The casts to quint8 keep an octet of 0x80 or more from being sign-extended where char is
    // signed, which would spoil the high half of the ID.
    EXPECT_EQ(NodeDNSWire::queryID(*q), quint16((quint8((*q)[0]) << 8) | quint8((*q)[1])));

    // Sixteen queries for one name all carrying the same ID would mean a
    // fixed or badly seeded source (chance by luck: 2^-240).
    QSet<quint16> ids;
    for (int i = 0; i < 16; ++i)
        ids.insert(NodeDNSWire::queryID(*NodeDNSWire::buildWireQuery(QStringLiteral("app.tarvo.test"))));
    EXPECT_GT(ids.size(), 1);
}

TEST(DnsWireQuery, LabelsAreSplitAtDotsAndCountedInBytes)
{
    // 63 is the largest label length, 0x3f, since the top two bits of the length octet mark
    // pointers. One longer label refuses the whole host, wherever it stands; it is not cut short.
    const QString label63(63, QLatin1Char('a'));
    const QString label64(64, QLatin1Char('a'));
    // Empty labels are dropped, so ".a..b" encodes like "a.b". Written out, an empty label would
    // be a zero octet, which ends the name early.
    struct Case {
        QString host;
        QByteArray qname;
    } cases[] = {
        {QStringLiteral("a.b"), hex("0161 0162 00")},
        {QStringLiteral("a.b."), hex("0161 0162 00")},
        {QStringLiteral(".a..b"), hex("0161 0162 00")},
        {QString(), hex("00")},
        {QStringLiteral("."), hex("00")},
        {label63 + QStringLiteral(".x"), char(63) + label63.toUtf8() + hex("0178 00")},
        {label64 + QStringLiteral(".x"), "<none>"},
        {QStringLiteral("x.") + label64, "<none>"},
        // "é" is two bytes: 31 of them plus one ASCII letter are 63 bytes.
        {QString(31, QChar(0xE9)) + QLatin1Char('z'), char(63) + QString(31, QChar(0xE9)).toUtf8() + "z" + hex("00")},
        {QString(32, QChar(0xE9)), "<none>"},
        // No case folding and no check of the characters.
        {QStringLiteral("A_b"), hex("03 415f62 00")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qnameOf(c.host).toHex(' '), c.qname.toHex(' ')) << c.host.toStdString();
}

TEST(DnsWireReply, ReadsARecordsInAnswerOrderAndPassesOverOthers)
{
    // As the first answer its data begins at 26 + 2 + 10 = 38, or 0x26, so a later record owned by
    // c026 belongs to the CNAME's target, app.test.
    const QByteArray cname = record("c00c", "0005 0001 00000e10", hex("03 617070 c010"));
    const QByteArray aaaa = record("c00c", "001c 0001 00000e10", QByteArray(16, '\1'));
    // An A record whose length is not 4 yields no address, yet its length still has to be stepped
    // over, or the good record behind it would be read from the wrong place.
    const QByteArray shortA = record("c00c", "0001 0001 00000e10", hex("0a0000"));
    const QByteArray longA = record("c00c", "0001 0001 00000e10", hex("0a00000102"));
    const QByteArray chaosA = record("c00c", "0001 0003 00000e10", hex("0a000009")); // CLASS is not consulted

    // A reply that breaks off keeps the addresses read before the break: the first 12 octets of a
    // third answer hold its owner and fixed fields but no address, so two remain. Records past the
    // answer count are not read, even when they are A records for the asked name.
    struct Case {
        const char *name;
        QByteArray reply;
        QStringList addresses;
    } cases[] = {
        {"CNAME then two A", replyHeader("8180", 3) + question + cname + aRecord("c026", "c0000201") + aRecord("c026", "c0000202"),
         {"192.0.2.1", "192.0.2.2"}},
        {"A with RDLENGTH 3 and 5 passed over", replyHeader("8180", 4) + question + shortA + longA + aRecord("c00c", "01020304") + aaaa,
         {"1.2.3.4"}},
        {"duplicates kept, class ignored", replyHeader("8180", 3) + question + aRecord("c00c", "01010101") + aRecord("c00c", "01010101") + chaosA,
         {"1.1.1.1", "1.1.1.1", "10.0.0.9"}},
        {"owner as label then pointer", replyHeader("8180", 1) + question + aRecord("03777777c010", "7f000001"),
         {"127.0.0.1"}},
        {"owner as a full name", replyHeader("8180", 1) + question + aRecord("03777777047465737400", "00000000"),
         {"0.0.0.0"}},
        {"TC, AA and RA are not looked at", replyHeader("8780", 1) + question + aRecord("c00c", "08080808"), {"8.8.8.8"}},
        {"fewer records than ANCOUNT", replyHeader("8180", 9) + question + aRecord("c00c", "01020304"), {"1.2.3.4"}},
        {"cut in the third answer", replyHeader("8180", 3) + question + aRecord("c00c", "01000001") + aRecord("c00c", "01000002") + aRecord("c00c", "01000003").left(12),
         {"1.0.0.1", "1.0.0.2"}},
        {"cut inside the third owner name", replyHeader("8180", 3) + question + aRecord("c00c", "01000001") + aRecord("c00c", "01000002") + hex("0377"),
         {"1.0.0.1", "1.0.0.2"}},
        {"authority and additional ignored", replyHeader("8180", 1).left(8) + hex("0001 0001") + question + aRecord("c00c", "01020304") + aRecord("c00c", "05060708") + aRecord("c00c", "09090909"),
         {"1.2.3.4"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NodeDNSWire::parseWireARecords(c.reply, query), c.addresses) << c.name;
}

TEST(DnsWireReply, OnlyAnswersForTheAskedNameCount)
{
    // Offsets: the question's name at 12 ("www" 12, "test" 16), the first
    // answer at 26, its RDATA at 38.
    const QByteArray toApp = record("c00c", "0005 0001 00000e10", hex("03 617070 c010"));  // www.test -> app.test
    // The owner points at 38, the target name inside the first CNAME's data, so this record only
    // makes sense directly behind toApp at offset 26.
    const QByteArray appToMail = record("c026", "0005 0001 00000e10", hex("04 6d61696c c010")); // app.test -> mail.test
    const QByteArray otherName = hex("05 6f74686572 0474657374 00"); // other.test
    struct Case {
        const char *name;
        QByteArray reply;
        QStringList addresses;
    } cases[] = {
        {"question of another name", replyHeader("8180", 1) + otherName + hex("0001 0001") + aRecord("c00c", "0a000001"), {}},
        {"question of another type", replyHeader("8180", 1) + hex("03777777 0474657374 00 001c 0001") + aRecord("c00c", "0a000001"), {}},
        {"question of another class", replyHeader("8180", 1) + hex("03777777 0474657374 00 0001 0003") + aRecord("c00c", "0a000001"), {}},
        {"no question", replyHeader("8180", 1, 0) + aRecord("c00c", "ffffffff"), {}},
        {"two questions", replyHeader("8180", 1, 2) + question + question + aRecord("c00c", "0a000001"), {}},
        {"question in other letter case", replyHeader("8180", 1) + hex("03575757 0454657354 00 0001 0001") + aRecord("c00c", "0a000001"),
         {"10.0.0.1"}},
        {"record of another owner passed over", replyHeader("8180", 2) + question + aRecord("05 6f74686572 c010", "0a000002") + aRecord("c00c", "0a000003"),
         {"10.0.0.3"}},
        {"owner in other letter case", replyHeader("8180", 1) + question + aRecord("03 575757 c010", "0a000004"), {"10.0.0.4"}},
        {"two CNAMEs then the chain's end", replyHeader("8180", 4) + question + toApp + appToMail
                                                + aRecord("04 6d61696c c010", "0a000005") + aRecord("c026", "0a000006"),
         {"10.0.0.5", "10.0.0.6"}},
        {"A of a name outside the chain", replyHeader("8180", 2) + question + toApp + aRecord("05 6f74686572 c010", "0a000007"), {}},
        {"CNAME of another name opens no chain", replyHeader("8180", 2) + question + record("05 6f74686572 c010", "0005 0001 00000e10", hex("c00c"))
                                                    + aRecord("05 6f74686572 c010", "0a000008"),
         {}},
        {"a CNAME loop ends", replyHeader("8180", 3) + question + toApp + record("c026", "0005 0001 00000e10", hex("c00c")) + aRecord("c026", "0a000009"),
         {"10.0.0.9"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NodeDNSWire::parseWireARecords(c.reply, query), c.addresses) << c.name;
}

TEST(DnsWireReply, RejectedOrTruncatedRepliesGiveNothing)
{
    // 16 octets long; its first 11 hold the owner and nine of the ten fixed octets, one too few to
    // know the data length.
    const QByteArray answer = aRecord("c00c", "01020304");
    // The response codes sit in the low four bits of the flags, so 8183, 8182 and 8185 differ from
    // a good 8180 only there. In the last row the counts claim 65535 records, and reading must end
    // with the data and not with the count.
    struct Case {
        const char *name;
        QByteArray reply;
    } cases[] = {
        {"empty", {}},
        {"eleven octets", replyHeader("8180", 1).left(11)},
        {"header only, no answers", replyHeader("8180", 0)},
        {"other ID", hex("1235") + replyHeader("8180", 1).mid(2) + question + answer},
        {"QR clear", replyHeader("0180", 1) + question + answer},
        {"NXDOMAIN", replyHeader("8183", 1) + question + answer},
        {"SERVFAIL", replyHeader("8182", 1) + question + answer},
        {"REFUSED", replyHeader("8185", 1) + question + answer},
        {"runs out inside the questions", replyHeader("8180", 1, 2) + question},
        {"question name runs to the end", replyHeader("8180", 1) + hex("3f616263")},
        {"pointer in the last byte", replyHeader("8180", 1) + question + hex("c0")},
        {"pointer as the last byte of the question", replyHeader("8180", 1) + hex("c0")},
        {"fixed part one octet short", replyHeader("8180", 1) + question + answer.left(11)},
        {"label length past the end", replyHeader("8180", 1) + question + hex("ff") + answer},
        {"huge counts on a short reply", hex("1234 8180 ffff ffff 0000 0000") + question},
    };
    // Nothing complete comes before the break in these replies, so an empty list is expected here,
    // unlike the cut replies above that keep their earlier answers.
    for (const auto &c : cases)
        EXPECT_TRUE(NodeDNSWire::parseWireARecords(c.reply, query).isEmpty()) << c.name;
}

TEST(DnsWireReply, PointersOnlyLeadBackSoALoopEndsAtOnce)
{
    // The owner names point at themselves or forward; following them would
    // never end, or read what is not a name yet.
    EXPECT_TRUE(NodeDNSWire::parseWireARecords(replyHeader("8180", 1) + question + aRecord("c01a", "0a0b0c0d"), query).isEmpty());
    // 0x1c is 28, the type field right behind this record's two-octet owner; the case before uses
    // 0x1a, 26, where the record itself starts.
    EXPECT_TRUE(NodeDNSWire::parseWireARecords(replyHeader("8180", 1) + question + aRecord("c01c", "0a0b0c0d"), query).isEmpty());
}

TEST(DnsWireEndpoint, HostIsTheFirstRunBeforeSlashAndColon)
{
    struct Case {
        const char *endpoint;
        std::optional<QString> host;
    } cases[] = {
        {"https://192.0.2.1:443/dns-query", QStringLiteral("192.0.2.1")},
        {"h2c://192.0.2.1", QStringLiteral("192.0.2.1")},
        {"https:///x", QStringLiteral("x")},
        {"https://:53/x", QStringLiteral("53")},
        {"https://", std::nullopt},
        {"h2c://", std::nullopt},
        {"", std::nullopt},
        {"HTTPS://192.0.2.1/x", QStringLiteral("HTTPS")},
        {"https://h2c://1.2.3.4/", QStringLiteral("h2c")},
        {"192.0.2.9", QStringLiteral("192.0.2.9")},
        {" https://192.0.2.1/", QStringLiteral(" https")},
        {"https://Host.Example /q", QStringLiteral("Host.Example ")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NodeDNSWire::endpointHost(QString::fromUtf8(c.endpoint)), c.host) << c.endpoint;
}

TEST(DnsWireEndpoint, Base64URLHasNoPaddingAndURLSafeDigits)
{
    // The bits fall into 62, 63 and 60, giving "-", "_" and "8"; ordinary Base64 would write
    // "+/8=".
    EXPECT_EQ(NodeDNSWire::base64URL(hex("fbff")), QByteArray("-_8"));
    // Three octets made of 62 four times over, so there is nothing to pad.
    EXPECT_EQ(NodeDNSWire::base64URL(hex("fbef be")), QByteArray("----"));
    // A single octet gives 63 and then 48, its last two bits filled up with zeros, and the two
    // padding signs are left off.
    EXPECT_EQ(NodeDNSWire::base64URL(hex("ff")), QByteArray("_w"));
}
