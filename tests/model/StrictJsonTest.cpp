/*
 * Holds StrictJson to RFC 8259 and checks that parse and parseWithOwnBuilder build the same
 * values. Tables of byte strings are refused or accepted, then numbers near the 64-bit limits are
 * followed through both builders, the cursor, exactInt64 and the writer, because a double at -2^63
 * can pass for an integer. The last tests compare two paths for the same data: JsonTextWriter with
 * compactBytes, and DiagnosticLogEntry::listFromJson with decoding entry by entry from parsed
 * values.
 */
#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"
#include "TarvoMacCore/StrictJson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

const QString bom = QString(QChar(0xFEFF));

// Well-formed at any depth, as nested(3) gives [[[]]], so a refusal can only come from the depth
// limit.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

TEST(StrictJson, RefusesWhatRfc8259Refuses)
{
    // Ordinary literals put the real byte in the text, raw ones leave the backslash for the parser
    // to see. The byte order mark inside the text is written as two joined literals, since \xBF
    // followed directly by 1 would be read as one longer hex escape.
    const QByteArray refused[] = {
        "",
        "   ",
        "[\"a\x01\"]",            // raw control character
        "[\"a\tb\"]",             // raw tab
        "{\"a\nb\":1}",           // raw line feed in a name
        R"(["\v"])",              // not a JSON escape
        R"(["\x41"])",            // not a JSON escape
        R"(["\u12"])",            // short \u
        R"(["\uZZZZ"])",          // not hexadecimal
        R"(["\ud800"])",          // lone high surrogate
        R"(["\udc00"])",          // lone low surrogate
        R"(["\ud800\u0041"])",    // high surrogate without its low one
        R"(["\ud800x"])",         //
        R"(["\udc00\ud800"])",    // pair in the wrong order
        "[\"\xC0\xAF\"]",         // overlong UTF-8
        "[\"\xED\xA0\x80\"]",     // UTF-8 of a surrogate
        "[\"\xE2\x82\"]",         // truncated sequence
        "[1]\xFF",                // stray byte after the value
        "[.5]",
        "[1.]",
        "[1.e5]",
        "[01]",
        "[-01]",
        "[+1]",
        "[-]",
        "[1e]",
        "[1e+]",
        "[0x10]",
        "[NaN]",
        "[Infinity]",
        "[1e400]",                // beyond the double range: refused, as before
        "[-1e400]",
        "{}x",                    // trailing garbage
        "{} {}",
        "[1],",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "['a']",
        "[1 2]",
        "[\"open",
        "[tru]",
        "[nul]",
        "[1,\v2]",                // \v is no JSON white space
        "\xEF\xBB\xBF\xEF\xBB\xBF[]", // a second byte order mark
        "[\xEF\xBB\xBF" "1]",     // a byte order mark inside the text
        nested(StrictJson::maximumDepth + 1),
    };
    for (const QByteArray &text : refused) {
        EXPECT_FALSE(StrictJson::check(text).ok()) << text.toStdString();
        EXPECT_THROW(StrictJson::parse(text), JsonDecodingError) << text.toStdString();
    }

    try {
        StrictJson::parse(R"({"a":[1,.5]})");
        FAIL() << "expected an error";
    } catch (const JsonDecodingError &e) {
        EXPECT_EQ(e.kind(), JsonDecodingError::Kind::dataCorrupted);
        // Offsets count from 0: the eight characters {"a":[1, take 0 to 7, so the dot of .5 is at
        // 8.
        EXPECT_EQ(e.description(), QStringLiteral("The given data was not valid JSON: invalid value at offset 8."));
    }
}

TEST(StrictJson, AcceptsRfc8259AndKeepsEveryCharacter)
{
    struct Case {
        QByteArray text;
        QJsonValue expected;
    };
    const Case accepted[] = {
        // A leading U+FEFF stays in names and values, raw or escaped.
        {"{\"\xEF\xBB\xBFk\":\"\xEF\xBB\xBFv\xC3\xA9\"}", QJsonObject{{bom + "k", bom + QString::fromUtf8("v\xC3\xA9")}}},
        {"[\"\xEF\xBB\xBF\"]", QJsonArray{bom}},
        {R"(["\ufeffx","a\n\ufeff"])", QJsonArray{bom + "x", "a\n" + bom}},
        {"[\"\\n\xEF\xBB\xBF\xEF\xBB\xBF\"]", QJsonArray{"\n" + bom + bom}},
        // One byte order mark before the text is skipped.
        {"\xEF\xBB\xBF {\"a\":1}", QJsonObject{{"a", 1}}},
        {R"(["\ud83d\ude00","\u00e9\/\"\\\b\f\r\t","a\u0000b"])",
         QJsonArray{QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xC3\xA9/\"\\\b\f\r\t"), QString::fromLatin1("a\0b", 3)}},
        {"[-9223372036854775808,9223372036854775807,-0,0.5,1E+2,1e-5,-2.5e-3]",
         QJsonArray{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 0, 0.5, 100, 1e-5, -2.5e-3}},
        {"{\"a\":1,\"b\":true,\"a\":null}", QJsonObject{{"a", QJsonValue::Null}, {"b", true}}}, // the last one counts
        {" \t\r\n[ { } , [ ] ] \r\n", QJsonArray{QJsonObject{}, QJsonArray{}}},
        {"\"top\"", QJsonValue("top")},
    };
    for (const Case &c : accepted) {
        EXPECT_TRUE(StrictJson::check(c.text).ok()) << c.text.toStdString();
        EXPECT_EQ(StrictJson::parse(c.text), c.expected) << c.text.toStdString();
        EXPECT_EQ(StrictJson::parseWithOwnBuilder(c.text), c.expected) << c.text.toStdString();
    }
    // The limit itself is allowed; one level more is among the refused texts above.
    EXPECT_TRUE(StrictJson::parse(nested(StrictJson::maximumDepth)).isArray());
    // A document reads as an object or an array only.
    EXPECT_THROW(JsonCoding::parseDocument("\"top\""), JsonDecodingError);
    EXPECT_THROW(JsonCoding::parseDocument("7"), JsonDecodingError);
}

TEST(StrictJson, IntegersOutsideSixtyFourBitsNeverPassForOne)
{
    // In order: -2^63 - 1, 2^63, -2^64, -2^63 as an integer, then 1.0 and 1e3, which count as
    // integers because they have no fraction, and 1.5, which does not.
    const QJsonArray a = StrictJson::parse("[-9223372036854775809,9223372036854775808,-18446744073709551616,"
                                           "-9223372036854775808,1.0,1e3,1.5]")
                             .toArray();
    EXPECT_FALSE(JsonCoding::exactInt64(a.at(0)));
    EXPECT_EQ(a.at(0).toDouble(), -9223372036854775808.0); // still the nearest double, for dates
    EXPECT_FALSE(JsonCoding::exactInt64(a.at(1)));
    EXPECT_FALSE(JsonCoding::exactInt64(a.at(2)));
    EXPECT_EQ(JsonCoding::exactInt64(a.at(3)), std::numeric_limits<qint64>::min());
    EXPECT_EQ(JsonCoding::exactInt64(a.at(4)), 1);
    EXPECT_EQ(JsonCoding::exactInt64(a.at(5)), 1000);
    EXPECT_FALSE(JsonCoding::exactInt64(a.at(6)));
    const QJsonObject o = StrictJson::parse(R"({"latencyMilliseconds":-9223372036854775809})").toObject();
    EXPECT_THROW(JsonCoding::requireInt64(o, "latencyMilliseconds"), JsonDecodingError);
}

TEST(StrictJson, NumbersThatRoundToTheLowestIntegerStayDoublesThroughEveryBuilderAndTheWriter)
{
    // Each has -2^63 as its nearest double; none is the integer literal -2^63.
    const QByteArray texts[] = {
        "[-9223372036854775855]",
        "[-9223372036854775808.0]",
        "[-9223372036854775807.9]",
        "[-9.2233720368547758e+18]",
        "[-92233720368547758080e-1]",
    };
    // Doubles next to -2^63 lie 1024 apart on the side towards zero and 2048 on the other, so
    // -9223372036854775855, only 47 away, rounds to it. Once it is a double the difference is
    // gone, and exactInt64 has to go by the kind of number stored, not by its value alone.
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.toStdString());
        for (const QJsonValue &built : {StrictJson::parse(text), StrictJson::parseWithOwnBuilder(text)}) {
            const QJsonValue n = built.toArray().at(0);
            EXPECT_EQ(n.toDouble(), -9223372036854775808.0);
            EXPECT_FALSE(JsonCoding::exactInt64(n));
        }
        // enter steps into the array and next moves to its first element; numberValue then reads
        // the element the cursor stands on, so the order matters.
        StrictJson::Cursor c = StrictJson::cursor(text);
        c.enter();
        ASSERT_TRUE(c.next());
        EXPECT_FALSE(JsonCoding::exactInt64(c.numberValue()));

        // Written and read again, it is still not an integer.
        const QByteArray again = JsonCoding::compactBytes(StrictJson::parse(text).toArray());
        // Written as plain digits the double would read back as the integer -2^63, and this
        // comparison would fail because the two kinds are not equal.
        EXPECT_EQ(StrictJson::parse(again), StrictJson::parse(text)) << again.toStdString();
        EXPECT_FALSE(JsonCoding::exactInt64(StrictJson::parse(again).toArray().at(0))) << again.toStdString();
    }
    // The integer literal itself is the integer, written back as it was.
    const QByteArray lowest = "[-9223372036854775808]";
    EXPECT_EQ(JsonCoding::exactInt64(StrictJson::parse(lowest).toArray().at(0)), std::numeric_limits<qint64>::min());
    EXPECT_EQ(JsonCoding::compactBytes(StrictJson::parse(lowest).toArray()), lowest);
}

TEST(StrictJson, BothBuildersAgreeOnAnOrdinaryDocument)
{
    const QByteArray text = R"({"log":{"level":"warn"},"outbounds":[{"type":"vless","tag":"香港 01 \u2764",)"
                            R"("server_port":443,"tls":{"enabled":true,"alpn":["h2","http/1.1"]},"x":null,)"
                            R"("mtu":1.5e3,"big":123456789012345678,"neg":-0.25e-7,"e":"\"\\\/\b\f\n\r\t"}],)"
                            R"("route":{"final":"Proxy","rules":[]}})";
    ASSERT_FALSE(StrictJson::check(text).needsOwnBuild);
    EXPECT_EQ(StrictJson::parse(text), StrictJson::parseWithOwnBuilder(text));

    // Qt keeps an integral number inside the 64-bit range as an integer, and
    // arrays compare by that kind too.
    const QByteArray numbers = "[55555555555555555.55,5.0,-0.0,1e3,55555555555555555550,0.5]";
    // From 2^55 to 2^56 doubles lie 8 apart, so 55555555555555555.55 becomes 55555555555555552, a
    // whole number inside the range, which both builders have to keep in the same kind.
    // 55555555555555555550 is above 2^63 - 1 and stays a double.
    EXPECT_EQ(StrictJson::parse(numbers), StrictJson::parseWithOwnBuilder(numbers));
}

TEST(JsonWriters, AgreeOnALoneSurrogate)
{
    // The b keeps the two halves apart; side by side D800 and DC00 would form a valid pair.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00);
    const QString paired = QString::fromUtf8("\xF0\x9F\x98\x80") + bom;
    const QJsonObject o{{"t", lone}, {"p", paired}};

    // QJsonObject writes its keys in sorted order, whatever the order in the initializer, so p has
    // to be written before t for the bytes to match.
    JsonTextWriter direct;
    direct.beginObject();
    direct.key(QLatin1StringView("p"));
    direct.string(paired);
    direct.key(QLatin1StringView("t"));
    direct.string(lone);
    direct.endObject();
    const QByteArray stored = direct.take();
    EXPECT_EQ(stored, JsonCoding::compactBytes(o));

    const QJsonObject back = JsonCoding::parseDocument(stored).toObject();
    const QString replacement(QChar::ReplacementCharacter);
    // Each lone half turns into one U+FFFD, so the stored text is valid UTF-8 but the original
    // halves are gone.
    EXPECT_EQ(back.value("t").toString(), "a" + replacement + "b" + replacement);
    EXPECT_EQ(back.value("p").toString(), paired);
}

TEST(DiagnosticLogEntry, ListReadStraightFromBytesMatchesTheValueReading)
{
    const QByteArray id = R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e")";
    // The documents aim at what a reader working straight on bytes can get wrong: brackets and an
    // escaped quote inside members it skips, a wrong type that a later duplicate makes good, a
    // good value that a later null spoils, and an error that comes after a complete entry.
    const QByteArray docs[] = {
        "[]",
        "[{" + id + R"(,"timestamp":1.25,"category":"tunnel","message":"a\n\u00e9\ud83d\ude00"}])",
        "[{" + id + R"(,"x":{"a":[1,"]}",{"b":null},true]},"timestamp":-3e2,"category":"c","message":"m","y":"\""}])",
        "[{" + id + R"(,"timestamp":1,"category":"c","message":5,"message":"later wins"}])",
        "[{" + id + R"(,"timestamp":1,"category":"c","message":"m","message":null}])",
        "[{" + id + R"(,"timestamp":1,"category":"c"}])",
        "[{" + id + R"(,"timestamp":null,"category":"c","message":"m"}])",
        "[{" + id + R"(,"timestamp":"1","category":"c","message":"m"}])",
        "[{" + id + R"(,"timestamp":1,"category":["c"],"message":"m"}])",
        R"([{"id":"not-a-uuid","timestamp":1,"category":"c","message":"m"}])",
        R"([{"id":7,"timestamp":1,"category":"c","message":"m"}])",
        "[{" + id + R"(,"timestamp":1,"category":"c","message":"m"},1])",
        R"({"entries":[]})",
        "[{" + id + R"(,"timestamp":1.,"category":"c","message":"m"}])",
    };
    int read = 0;
    for (const QByteArray &doc : docs) {
        // Empty stands for a decoding error, so the comparison below also covers documents that
        // both ways have to refuse. An empty list is a different result from no list.
        std::optional<QList<DiagnosticLogEntry>> expected;
        try {
            const QJsonArray a = JsonCoding::arrayValue(JsonCoding::parseDocument(doc), {});
            QList<DiagnosticLogEntry> list;
            for (const QJsonValue &v : a)
                list.append(DiagnosticLogEntry::fromJson(v));
            // Set only after the last entry has decoded, so an error halfway leaves no list, not a
            // partial one.
            expected = list;
        } catch (const JsonDecodingError &) {
        }
        std::optional<QList<DiagnosticLogEntry>> actual;
        try {
            actual = DiagnosticLogEntry::listFromJson(doc);
        } catch (const JsonDecodingError &) {
        }
        EXPECT_EQ(actual, expected) << doc.toStdString();
        if (actual && expected && !actual->isEmpty()) {
            ++read;
            EXPECT_EQ(actual->first().message, expected->first().message); // exact text, not only canonical
        }
    }
    // Guards against a run in which both ways fail alike; the empty first list matches but is not
    // counted.
    EXPECT_EQ(read, 3); // the second, third and fourth documents
}
