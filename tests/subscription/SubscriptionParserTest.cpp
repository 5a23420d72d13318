/*
 * Checks how subscription text becomes a list of nodes, and how the Base64 and UTF-8 decoders
 * treat good and malformed input. Small builders make JSON text, encode it and wrap it; parse()
 * runs a standard parser on it and reduces the result to names and sources or an error code, which
 * the tests compare with tables of expected results. Documents that QJsonObject cannot express,
 * such as those with repeated names, are written as raw strings.
 */
#include "app/Services/StrictBase64.h"
#include "app/Services/StrictUtf8.h"
#include "app/Services/SubscriptionParser.h"
#include "app/Services/SubscriptionParserError.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

using namespace tarvo;

namespace {

struct Expected {
    QString name;
    NodeSource source;
};

// Parses and reduces the nodes to (name, source), or gives the error code.
struct Outcome {
    // Set when the parser throws; nodes then stays empty, because nothing is appended until
    // parseNodes has returned.
    std::optional<SubscriptionParserError::Code> error;
    QList<Expected> nodes;
};

// Each node is also checked here for a non-null id and for no latency or test time. The checks are
// EXPECT, not ASSERT, because gtest's fatal assertions need a function that returns void. An
// exception of another type is not caught and fails the test.
Outcome parse(const QString &text)
{
    Outcome out;
    try {
        const auto nodes = SubscriptionParser::standard().parseNodes(text);
        for (const auto &n : nodes) {
            EXPECT_FALSE(n.id.isNull());
            EXPECT_FALSE(n.latencyMilliseconds.has_value());
            EXPECT_FALSE(n.lastTestedAt.has_value());
            out.nodes.append({n.name, n.source});
        }
    } catch (const SubscriptionParserError &e) {
        out.error = e.code();
    }
    return out;
}

// QJsonObject writes its keys sorted, so "tag" comes before "type" in these documents. Raw strings
// in the tables cover other orders.
QString document(const QJsonArray &outbounds)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"outbounds", outbounds}}).toJson(QJsonDocument::Compact));
}

QJsonObject outbound(const QJsonValue &type, const QJsonValue &tag, const char *typeKey = "type")
{
    QJsonObject o;
    if (!type.isUndefined())
        o.insert(QLatin1String(typeKey), type);
    if (!tag.isUndefined())
        o.insert(QStringLiteral("tag"), tag);
    return o;
}

// Gives two nodes, since "direct" is skipped. The text is 110 bytes, so its Base64 form has 148
// characters, enough to be broken at 76 columns.
const QString kVlessDoc = document({outbound("vless", "HK-01"), outbound("vless", "JP-02"), outbound("direct", "direct")});

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// Puts eol between the pieces and none after the last: "abcdef" at 4 columns gives "abcd", eol,
// "ef". columns must be positive, or the loop would not reach the end.
QString wrap(const QString &text, int columns, const QString &eol)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); i += columns) {
        if (i)
            out += eol;
        out += text.mid(i, columns);
    }
    return out;
}

const auto S = NodeSource::subscription;
const auto G = NodeSource::selector;
const auto unsupported = SubscriptionParserError::Code::unsupportedFormat;

} // namespace

TEST(SubscriptionParser, DocumentsToNodes)
{
    struct Case {
        const char *what;
        QString text;
        std::optional<SubscriptionParserError::Code> error;
        QList<Expected> nodes;
    };
    // One vless entry is enough to drop the entries of group type: of "proxy-auto" and "Select"
    // just the first is left, and it is marked G for its tag, as its type is the same as that of
    // "HK-01". With protocol "selector" beside type "vless", tag "A" counts as a group, so "B"
    // hides it. The wrapped rows split 148 characters into 76 and 72, so a single CR LF is enough
    // for a refusal.
    const QList<Case> cases = {
        {"blank text", " \n\t\r\n ", SubscriptionParserError::Code::emptyResult, {}},
        {"empty object", "{}", unsupported, {}},
        {"top-level array", "[" + kVlessDoc + "]", unsupported, {}},
        {"not JSON", "hello world", unsupported, {}},
        {"outbounds not an array", R"({"outbounds":{"tag":"a","type":"vless"}})", unsupported, {}},
        {"plain document, other types skipped", kVlessDoc, std::nullopt, {{"HK-01", S}, {"JP-02", S}}},
        {"blanks around the document", "\n  " + kVlessDoc + " \r\n", std::nullopt, {{"HK-01", S}, {"JP-02", S}}},
        {"proxies hide the groups; group words make a selector",
         document({outbound("vless", "proxy-auto"), outbound("selector", "Select")}),
         std::nullopt,
         {{"proxy-auto", G}}},
        {"group words in any case", document({outbound("vless", "MySELECTor"), outbound("vless", "x-URLTest"),
                                              outbound("vless", "plain")}),
         std::nullopt,
         {{"MySELECTor", G}, {"x-URLTest", G}, {"plain", S}}},
        {"only groups are listed as selectors",
         document({outbound("selector", "Proxy"), outbound("urltest", "Auto"), outbound("fallback", "F"),
                   outbound("LoadBalance", "LB"), outbound("direct", "direct")}),
         std::nullopt,
         {{"Proxy", G}, {"Auto", G}, {"F", G}, {"LB", G}}},
        {"no supported or group type", document({outbound("direct", "d"), outbound("vmess", "v")}), unsupported, {}},
        {"duplicate tags collapse, case counts",
         document({outbound("vless", "Node"), outbound("vless", "node"), outbound("vless", "Node")}),
         std::nullopt,
         {{"Node", S}, {"node", S}}},
        {"type compared lower-cased", document({outbound("VLESS", "A", "protocol")}), std::nullopt, {{"A", S}}},
        {"protocol preferred over type",
         QStringLiteral(R"({"outbounds":[{"protocol":"selector","type":"vless","tag":"A"},{"type":"vless","tag":"B"}]})"),
         std::nullopt,
         {{"B", S}}},
        {"numeric protocol falls back to type",
         QStringLiteral(R"({"outbounds":[{"protocol":7,"type":"vless","tag":"A"}]})"), std::nullopt, {{"A", S}}},
        {"empty, missing or non-text tags skipped",
         QStringLiteral(R"({"outbounds":[{"type":"vless","tag":""},{"type":"vless"},{"type":"vless","tag":5},)"
                        R"({"type":"vless","tag":"ok"}]})"),
         std::nullopt,
         {{"ok", S}}},
        {"entry without a type skipped", QStringLiteral(R"({"outbounds":[{"tag":"x"},{"type":"vless","tag":"y"}]})"),
         std::nullopt,
         {{"y", S}}},
        {"one string element spoils the document",
         QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"a"},"direct"]})"), unsupported, {}},
        {"tag kept exactly", document({outbound("vless", QStringLiteral(" 香港 01 🇭🇰 "))}), std::nullopt,
         {{QStringLiteral(" 香港 01 🇭🇰 "), S}}},
        {"Base64, one line", base64(kVlessDoc), std::nullopt, {{"HK-01", S}, {"JP-02", S}}},
        {"Base64 wrapped at 76 columns with LF", wrap(base64(kVlessDoc), 76, "\n"), std::nullopt,
         {{"HK-01", S}, {"JP-02", S}}},
        {"Base64 wrapped with CR LF does not decode", wrap(base64(kVlessDoc), 76, "\r\n"), unsupported, {}},
        {"Base64 of a document without nodes", base64("{}"), unsupported, {}},
        {"Base64 of bytes that are not UTF-8", QString::fromLatin1(QByteArray("\xff\xfe{}").toBase64()), unsupported,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = parse(c.text);
        EXPECT_EQ(out.error, c.error);
        // The sizes must match before the loop indexes both lists. ASSERT_EQ leaves the whole
        // test, so rows after a wrong count are not run.
        ASSERT_EQ(out.nodes.size(), c.nodes.size());
        for (qsizetype i = 0; i < c.nodes.size(); ++i) {
            EXPECT_EQ(out.nodes[i].name, c.nodes[i].name);
            EXPECT_EQ(out.nodes[i].source, c.nodes[i].source);
        }
    }
}

TEST(SubscriptionParser, TagsAreReadStrictlyAndWhole)
{
    // The first tag starts with U+FEFF and the second does not, so they are different names. The
    // literal is split before "de" because a hex escape takes in every hex digit that follows, and
    // d and e are hex digits.
    const QString bom(QChar(0xFEFF));
    // Written raw, in a string with other non-ASCII characters and no escapes.
    const QString marked = QString::fromUtf8("{\"outbounds\":[{\"type\":\"vless\",\"tag\":\"\xEF\xBB\xBFN\xC3\xB3" "de\"},"
                                             "{\"type\":\"vless\",\"tag\":\"N\xC3\xB3" "de\"}]}");
    const Outcome out = parse(marked);
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.nodes.size(), 2); // not merged
    EXPECT_EQ(out.nodes[0].name, bom + QString::fromUtf8("N\xC3\xB3" "de"));
    EXPECT_EQ(out.nodes[1].name, QString::fromUtf8("N\xC3\xB3" "de"));
    // Here the text also passes through Base64 and UTF-8 decoding; if that lost the mark, the two
    // tags would merge into one node.
    EXPECT_EQ(parse(base64(marked)).nodes.size(), 2);

    // One byte order mark before the document is skipped, as in a body.
    EXPECT_EQ(parse(bom + kVlessDoc).nodes.size(), 2);

    // What Qt's reader took and the daemon's would not.
    const char *refused[] = {
        R"({"outbounds":[{"type":"vless","tag":"HK\v"}]})",
        R"({"outbounds":[{"type":"vless","tag":"HK\x41"}]})",
        "{\"outbounds\":[{\"type\":\"vless\",\"tag\":\"HK\x01\"}]}",
        R"({"outbounds":[{"type":"vless","tag":"HK","server_port":.5}]})",
        R"({"outbounds":[{"type":"vless","tag":"HK","mtu":1.e3}]})",
        R"({"outbounds":[{"type":"vless","tag":"HK\ud800"}]})",
        R"({"outbounds":[{"type":"vless","tag":"HK"}]} trailing)",
    };
    // The backslashes in the raw strings reach the parser as written, and JSON has no \v or \x
    // escape. The server_port and mtu rows have a usable type and tag, so their refusal shows that
    // values without a use here are still checked: .5 lacks a digit before the point and 1.e3
    // lacks one after it.
    for (const char *text : refused) {
        const Outcome o = parse(QString::fromUtf8(text));
        EXPECT_EQ(o.error, unsupported) << text;
    }
}

// The document is walked, not built: only the root's last "outbounds" and
// each entry's last "type", "protocol" and "tag" count, whatever is nested,
// escaped or skipped around them.
TEST(SubscriptionParser, TheWalkReadsTheLastOfRepeatedNamesAndNothingNested)
{
    struct Case {
        const char *what;
        QString text;
        QStringList names; // empty: unsupported
    };
    // An unusable last value does not bring back the earlier one: tag "a" followed by tag 5 gives
    // no node, and a document left without nodes is unsupported.
    QList<Case> cases = {
        {"repeated outbounds: the last",
         R"({"outbounds":[{"type":"vless","tag":"first"}],"x":1,"outbounds":[{"type":"vless","tag":"last"}]})", {"last"}},
        {"repeated outbounds: the last is not a list",
         R"({"outbounds":[{"type":"vless","tag":"first"}],"outbounds":{"type":"vless","tag":"o"}})", {}},
        {"repeated tag: the last", R"({"outbounds":[{"type":"vless","tag":"a","tag":"b"}]})", {"b"}},
        {"repeated tag: the last is a number", R"({"outbounds":[{"tag":"a","type":"vless","tag":5}]})", {}},
        {"repeated type: the last",
         R"({"outbounds":[{"type":"direct","type":"vless","tag":"a"},{"type":"vless","type":"direct","tag":"b"}]})",
         {"a"}},
        {"escaped names", R"({"outb\u006funds":[{"t\u0079pe":"vless","\u0074ag":"esc"}]})", {"esc"}},
        {"nested names are not the entry's",
         R"({"outbounds":[{"type":"vless","tls":{"tag":"inner","type":"selector","outbounds":[]},"tag":"outer"}]})",
         {"outer"}},
        {"outbounds below the root are not the list",
         R"({"route":{"outbounds":[{"type":"vless","tag":"deep"}]}})", {}},
        {"an entry that is not an object spoils the list",
         R"({"outbounds":[{"type":"vless","tag":"a"},[],{"type":"vless","tag":"b"}]})", {}},
    };
    // Skipped strings with escaped quotes and backslashes at every offset
    // of an eight-byte word.
    for (int k = 0; k < 10; ++k) {
        // The raw part is an escaped backslash, an escaped quote, }],{ and another escaped
        // backslash, so a scan that misreads an escape ends the string in the wrong place. The pad
        // is 19 characters for every k: k letters, 10 raw characters and 9 - k letters. At k = 9
        // the last escaped backslash stands right before the closing quote.
        const QString pad = QString(k, 'p') + R"(\\\"}],{\\)" + QString(9 - k, 'q');
        // The first arg() fills all three %1 places and the second fills %2, which works because
        // pad holds no % sign. For k = 3 the tag is "t3".
        cases.append({"escapes in a skipped string",
                      QStringLiteral(R"({"pad":"%1","outbounds":[{"type":"vless","note":"%1","tag":"t%2"}],"end":"%1"})")
                          .arg(pad)
                          .arg(k),
                      {QStringLiteral("t%1").arg(k)}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Outcome out = parse(c.text);
        QStringList names;
        for (const Expected &n : out.nodes)
            names.append(n.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(out.error, c.names.isEmpty() ? std::optional(unsupported) : std::nullopt);
        // The Base64 form must give the same count, which is 0 for a refused text.
        EXPECT_EQ(parse(base64(c.text)).nodes.size(), c.names.size());
    }
}

TEST(SubscriptionParser, UrlSafeBase64WithoutPaddingMatchesStandard)
{
    // A document whose Base64 needs padding and contains both '+' and '/'.
    QString doc;
    QByteArray b64;
    for (int i = 0;; ++i) {
        doc = document({outbound("vless", QStringLiteral("~~~~~~??????%1").arg(i))});
        b64 = doc.toUtf8().toBase64();
        if (b64.endsWith('=') && b64.contains('+') && b64.contains('/'))
            break;
        ASSERT_LT(i, 5000);
    }
    QByteArray urlSafe = doc.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    ASSERT_FALSE(urlSafe.contains('='));
    const Outcome standard = parse(QString::fromLatin1(b64));
    const Outcome safe = parse(QString::fromLatin1(urlSafe));
    ASSERT_FALSE(safe.error.has_value());
    ASSERT_EQ(safe.nodes.size(), 1);
    // value(0) gives a default Expected if the standard form yielded no node, so the names differ
    // and no empty list is indexed.
    EXPECT_EQ(safe.nodes[0].name, standard.nodes.value(0).name);
}

TEST(SubscriptionParser, TwoParsesGiveFreshIds)
{
    // One parser object is used twice: names and sources must repeat, while ids must differ both
    // between the parses and within one.
    const auto parser = SubscriptionParser::standard();
    const auto a = parser.parseNodes(kVlessDoc);
    const auto b = parser.parseNodes(kVlessDoc);
    ASSERT_EQ(a.size(), 2);
    ASSERT_EQ(b.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].source, b[i].source);
        EXPECT_NE(a[i].id, b[i].id);
    }
    EXPECT_NE(a[0].id, a[1].id);
}

TEST(SubscriptionParser, ErrorMessages)
{
    EXPECT_EQ(SubscriptionParserError::unsupportedFormat().localizedDescription(),
              "Subscription must be sing-box JSON (optionally Base64-encoded).");
    EXPECT_EQ(SubscriptionParserError::emptyResult().localizedDescription(), "No available nodes in the subscription.");
}

TEST(StrictBase64, AcceptsOnlyWellFormedInput)
{
    struct Case {
        const char *text;
        // nullopt means refused, which is not the same as an empty result: "" decodes to a present
        // but empty array.
        std::optional<QByteArray> decoded;
    };
    const QList<Case> cases = {
        {"", QByteArray()},
        {"TWFu", QByteArray("Man")},
        {"TWE=", QByteArray("Ma")},
        {"TQ==", QByteArray("M")},
        {"TWFuTWE=", QByteArray("ManMa")},
        {"TWF", std::nullopt},       // length not a multiple of four
        {"TWE=TWFu", std::nullopt},  // padding in the middle
        {"TQ=A", std::nullopt},      // data after padding
        {"T===", std::nullopt},      // three padding characters
        {"====", std::nullopt},
        {"TW u", std::nullopt},      // blanks are not skipped
        {"TW-u", std::nullopt},      // URL-safe alphabet is the caller's business
        {"TWF\n", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrictBase64::decode(QByteArrayView(c.text)), c.decoded);
    }
    // Every byte value survives a round trip.
    QByteArray all;
    // 256 bytes are 85 groups of three and one byte over, so the round trip also covers the "=="
    // ending.
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    EXPECT_EQ(StrictBase64::decode(all.toBase64()), all);
}

TEST(SubscriptionParser, Base64Detection)
{
    struct Case {
        const char *what;
        QString text;
        std::optional<QByteArray> decoded;
    };
    // Unlike StrictBase64::decode, this call puts the text into standard form first: "fn5-Pz8_" is
    // read as "fn5+Pz8/" and "TWE" gets one '='. "TWFuT" leaves one character over, whose six bits
    // are too few for a byte. The last row is well-formed Base64, but its bytes are not UTF-8, so
    // it is refused as well.
    const QList<Case> cases = {
        {"line feeds anywhere are dropped", "TW\nFu\n", QByteArray("Man")},
        {"missing padding is added", "TWE", QByteArray("Ma")},
        {"URL-safe characters are mapped", "fn5-Pz8_", QByteArray("~~~???")},
        {"carriage return is not dropped", "TWFu\r", std::nullopt},
        {"one character too many cannot be padded", "TWFuT", std::nullopt},
        {"JSON is not Base64", "{\"a\":1}", std::nullopt},
        {"non-ASCII letter", QStringLiteral("TWFé"), std::nullopt},
        {"decodes to invalid UTF-8", QString::fromLatin1(QByteArray("\xc0\xaf").toBase64()), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SubscriptionParser::decodeBase64IfPossible(c.text), c.decoded);
    }
}

TEST(StrictUtf8, KeepsALeadingByteOrderMark)
{
    // The three bytes become one character, even when nothing follows them.
    EXPECT_EQ(StrictUtf8::decode("\xEF\xBB\xBF{}"), QString(QChar(0xFEFF)) + "{}");
    EXPECT_EQ(StrictUtf8::decode("\xEF\xBB\xBF"), QString(QChar(0xFEFF)));
}

TEST(StrictUtf8, RejectsMalformedSequences)
{
    struct Case {
        QByteArray bytes;
        bool valid;
    };
    // Simply joining the bits would give a number for the overlong, surrogate and range rows: c0
    // af and e0 80 af both come to 0x2F, ed a0 80 to 0xD800 and f4 90 80 80 to 0x110000.
    const QList<Case> cases = {
        {"plain ascii text that is longer than eight bytes", true},
        {"\xe4\xb8\xad\xe6\x96\x87", true},         // 中文
        {"\xf0\x9f\x87\xad\xf0\x9f\x87\xb0", true}, // flag
        {"\xef\xbb\xbf{}", true},                   // BOM is a character
        {"\xc0\xaf", false},                        // overlong "/"
        {"\xe0\x80\xaf", false},                    // overlong
        {"\xed\xa0\x80", false},                    // surrogate
        {"\xf4\x90\x80\x80", false},                // above U+10FFFF
        {"\xe4\xb8", false},                        // truncated
        {"abcdefgh\x80", false},                    // lone continuation after a fast run
        {"\xff", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        // Both functions are run on each row because they must agree on what is valid.
        EXPECT_EQ(StrictUtf8::isValid(c.bytes), c.valid);
        EXPECT_EQ(StrictUtf8::decode(c.bytes).has_value(), c.valid);
    }
}
