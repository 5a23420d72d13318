/*
 * Runs tables of inputs through the text, number, date and URL helpers and compares exact results.
 * Several tests go full circle: a value is written by JsonCoding or JsonTextWriter, parsed again
 * and must come back equal, doubles without tolerance. Bad input is expected to end in a
 * JsonDecodingError or JsonEncodingError, or in an empty optional where ids and URLs are parsed.
 * The tests share no state, and the current time comes from a ManualClock that is set before it is
 * read.
 */
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/ReferenceDate.h"
#include "TarvoMacCore/TextTrimming.h"
#include "support/ManualClock.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Goes through Qt's own parser, not the one in JsonCoding. Malformed text or a top-level array
// yields an empty object instead of an error, so a typo in a literal would show up as missing
// keys.
QJsonObject parseObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

TEST(TextTrimming, BothSetsTrimOnlyTheirOwnCharacters)
{
    struct Case {
        QString input;
        QString withNewlines;
        QString whitespaceOnly;
    };
    const QString nbsp = QString(QChar(0x00A0));
    const QString ideographic = QString(QChar(0x3000));
    const QString lineSep = QString(QChar(0x2028));
    const QString paraSep = QString(QChar(0x2029));
    const QString nel = QString(QChar(0x0085));
    const QString zwsp = QString(QChar(0x200B)); // not a space separator
    // The two functions part ways at line breaks: from " \n\t " trimmingWhitespace strips the
    // space on the left and the space and tab on the right and stops at "\n", while the other
    // leaves nothing. U+0085, U+2028, U+2029, \v and \f count as line breaks too.
    const Case cases[] = {
        {QStringLiteral(" \t abc \t "), QStringLiteral("abc"), QStringLiteral("abc")},
        {QStringLiteral("\r\nabc\n"), QStringLiteral("abc"), QStringLiteral("\r\nabc\n")},
        {QStringLiteral("\v\fabc"), QStringLiteral("abc"), QStringLiteral("\v\fabc")},
        {nbsp + ideographic + QStringLiteral("a b") + nbsp, QStringLiteral("a b"), QStringLiteral("a b")},
        {lineSep + QStringLiteral("x") + paraSep + nel, QStringLiteral("x"), lineSep + QStringLiteral("x") + paraSep + nel},
        {zwsp + QStringLiteral("x"), zwsp + QStringLiteral("x"), zwsp + QStringLiteral("x")},
        {QStringLiteral(" \n\t "), QString(), QStringLiteral("\n")},
        {QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(trimmingWhitespaceAndNewlines(c.input), c.withNewlines) << c.input.toStdString();
        EXPECT_EQ(trimmingWhitespace(c.input), c.whitespaceOnly) << c.input.toStdString();
        EXPECT_EQ(trimmingWhitespaceAndNewlinesUtf8(c.input.toUtf8()), c.withNewlines.toUtf8()) << c.input.toStdString();
    }
    // Bytes that are not UTF-8 at an end are kept, not taken for spaces.
    EXPECT_EQ(trimmingWhitespaceAndNewlinesUtf8("\xC2 a \xA0"), QByteArray("\xC2 a \xA0"));
    // A0 alone is a continuation byte; only after C2 does it spell a no-break space. Here 80
    // precedes it, so nothing is cut.
    EXPECT_EQ(trimmingWhitespaceAndNewlinesUtf8("\x80\xA0x"), QByteArray("\x80\xA0x"));
}

TEST(JsonCoding, UuidTextIsStrictInShapeAndLenientInCase)
{
    const QUuid expected = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    struct Case {
        const char *text;
        bool valid;
    };
    // Length and hyphen count are not enough: the row ending in "-" has 36 characters and four
    // hyphens, but one is out of place, and the row with a leading space reaches 36 by dropping
    // the last digit.
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0F8fad5B-d9CB-469f-A165-70867728950e", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"0f8fad5b-d9cb469f-a165-70867728950e-", false},
        {" 0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"", false},
    };
    for (const Case &c : cases) {
        const auto parsed = JsonCoding::parseUUID(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid && parsed) {
            EXPECT_EQ(*parsed, expected);
        }
    }
    EXPECT_EQ(JsonCoding::uuidText(expected), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // The direct writer agrees with the value form.
    for (const QUuid &id : {expected, QUuid(), QUuid::createUuid()}) {
        // A new writer for each id, so that take returns one quoted value and nothing from the id
        // before.
        JsonTextWriter w;
        w.uuid(id);
        EXPECT_EQ(QString::fromLatin1(w.take()), u'"' + JsonCoding::uuidText(id) + u'"');
    }
}

TEST(JsonCoding, StrictScalarTypes)
{
    // The numbers sit at the edges: bigOk is 2^53, exact is 2^53 + 1, which no double can hold,
    // max and min bound qint64, and over is max + 1.
    const QJsonObject o = parseObject(
        R"({"b":true,"bs":"true","bn":1,"i":42,"neg":-7,"frac":1.5,"big":1e19,"s":"x","n":null,"bigOk":9007199254740992,"max":9223372036854775807,"min":-9223372036854775808,"over":9223372036854775808,"exact":9007199254740993})");
    EXPECT_TRUE(JsonCoding::requireBool(o, "b"));
    EXPECT_THROW(JsonCoding::requireBool(o, "bs"), JsonDecodingError);
    EXPECT_THROW(JsonCoding::requireBool(o, "bn"), JsonDecodingError);
    EXPECT_EQ(JsonCoding::requireInt64(o, "i"), 42);
    EXPECT_EQ(JsonCoding::requireInt64(o, "neg"), -7);
    EXPECT_EQ(JsonCoding::requireInt64(o, "bigOk"), 9007199254740992LL);
    // The whole signed 64-bit range reads exactly, not through a double.
    EXPECT_EQ(JsonCoding::requireInt64(o, "max"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(JsonCoding::requireInt64(o, "min"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(JsonCoding::requireInt64(o, "exact"), 9007199254740993LL);
    EXPECT_THROW(JsonCoding::requireInt64(o, "over"), JsonDecodingError);
    EXPECT_THROW(JsonCoding::requireInt64(o, "frac"), JsonDecodingError);
    // 1e19 is a whole number but lies above 2^63 - 1, about 9.22e18, so it has to fail on range,
    // where 1.5 fails on its fraction.
    EXPECT_THROW(JsonCoding::requireInt64(o, "big"), JsonDecodingError);
    EXPECT_THROW(JsonCoding::requireInt64(o, "s"), JsonDecodingError);
    EXPECT_THROW(JsonCoding::requireString(o, "i"), JsonDecodingError);

    // Missing and null are both "no value" for optionals, errors for required.
    EXPECT_FALSE(JsonCoding::optionalString(o, "n").has_value());
    EXPECT_FALSE(JsonCoding::optionalString(o, "missing").has_value());
    EXPECT_THROW(JsonCoding::optionalString(o, "i"), JsonDecodingError);
    try {
        JsonCoding::requireString(o, "missing", "outer");
        FAIL() << "expected an error";
    } catch (const JsonDecodingError &e) {
        EXPECT_EQ(e.kind(), JsonDecodingError::Kind::keyNotFound);
        EXPECT_TRUE(e.description().contains("missing"));
    }
    try {
        JsonCoding::requireString(o, "n");
        FAIL() << "expected an error";
    } catch (const JsonDecodingError &e) {
        EXPECT_EQ(e.kind(), JsonDecodingError::Kind::valueNotFound);
    }
}

TEST(JsonCoding, DatesRoundTripExactlyThroughText)
{
    // Thirds and long fractions need up to 17 significant digits in the text to give the same
    // double again; a writer that rounds to fewer would fail here.
    const double values[] = {0.0, 1.0 / 3.0, 787654321.123456789, -1234.000001, 1e-9, 7.5e8 + 0.1};
    for (double v : values) {
        QJsonObject o;
        o.insert("t", JsonCoding::dateJson(ReferenceDate(v)));
        const QByteArray bytes = JsonCoding::compactBytes(o);
        const QJsonObject back = JsonCoding::objectValue(JsonCoding::parseDocument(bytes), {});
        EXPECT_EQ(JsonCoding::requireDate(back, "t").secondsSinceReferenceDate(), v) << bytes.constData();
    }
    EXPECT_THROW(JsonCoding::dateJson(ReferenceDate(std::numeric_limits<double>::infinity())), JsonEncodingError);
    EXPECT_THROW(JsonCoding::dateJson(ReferenceDate(std::numeric_limits<double>::quiet_NaN())), JsonEncodingError);
}

TEST(JsonTextWriter, NumbersReadBackAsWritten)
{
    struct Case {
        QJsonValue value;
        bool integral;
    };
    // 1e17 is given as a double but has no fraction, so it is compared as a 64-bit integer.
    // 9007199254740993 would lose its last digit if the writer went through a double.
    const Case cases[] = {
        {QJsonValue(std::numeric_limits<qint64>::max()), true},
        {QJsonValue(std::numeric_limits<qint64>::min()), true},
        {QJsonValue(qint64(9007199254740993)), true},
        {QJsonValue(-3), true},
        {QJsonValue(1e17), true},
        {QJsonValue(0.1 + 0.2), false},
        {QJsonValue(-1e300), false},
        {QJsonValue(1.5), false},
    };
    for (const Case &c : cases) {
        JsonTextWriter w;
        // The number is wrapped in an array because parseDocument refuses a bare value.
        w.beginArray();
        w.value(c.value);
        w.endArray();
        const QByteArray text = w.take();
        const QJsonValue back = JsonCoding::arrayValue(JsonCoding::parseDocument(text), {}).at(0);
        if (c.integral) {
            // The defaults 1 and 0 differ, so a value that is no integer on both sides gives 1
            // against 0 and fails instead of matching by accident.
            EXPECT_EQ(back.toInteger(1), c.value.toInteger(0)) << text.constData();
        } else {
            EXPECT_EQ(back.toDouble(), c.value.toDouble()) << text.constData();
        }
    }
}

TEST(JsonCoding, UrlsMustBeAbsoluteAndRoundTrip)
{
    // The %20, port, query and fragment have to come back letter for letter; decoding %20 to a
    // space would fail.
    const char *good[] = {"https://example.com/sub/abc?token=x%20y&b=1", "http://127.0.0.1:8080/a#frag"};
    for (const char *text : good) {
        const auto url = JsonCoding::parseAbsoluteURL(QString::fromLatin1(text));
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(JsonCoding::urlText(*url), QString::fromLatin1(text));
    }
    const char *bad[] = {"", "/relative/path", "not a url", "http://exa mple.com/"};
    for (const char *text : bad)
        EXPECT_FALSE(JsonCoding::parseAbsoluteURL(QString::fromLatin1(text)).has_value()) << text;
}

TEST(JsonCoding, MalformedDocumentIsADecodingError)
{
    EXPECT_THROW(JsonCoding::parseDocument("{\"a\":"), JsonDecodingError);
    EXPECT_THROW(JsonCoding::parseDocument(""), JsonDecodingError);
    EXPECT_TRUE(JsonCoding::parseDocument("[1,2]").isArray());
}

TEST(ReferenceDate, ConvertsExactlyBetweenEpochs)
{
    // 978307200 is the number of seconds from 1970-01-01 to 2001-01-01 UTC, the zero of
    // ReferenceDate. What remains is 0.25, which binary holds exactly and which shows as 250 ms.
    const ReferenceDate d = ReferenceDate::fromUnixSeconds(978307200.0 + 0.25);
    EXPECT_EQ(d.secondsSinceReferenceDate(), 0.25);
    EXPECT_EQ(d.toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 250), QTimeZone::utc()));
    EXPECT_EQ(ReferenceDate::fromDateTime(QDateTime(QDate(2001, 1, 2), QTime(0, 0), QTimeZone::utc())),
              ReferenceDate(86400.0));
    // Dates beyond what a date-time can hold show as no date.
    for (double far : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(ReferenceDate(far).toDateTime().isValid()) << far;
    EXPECT_NE(ReferenceDate(1.0), ReferenceDate(std::nextafter(1.0, 2.0)));
    EXPECT_LT(ReferenceDate(1.0), ReferenceDate(std::nextafter(1.0, 2.0)));

    // now reads the clock it is given, so the result is fixed: the offset between the epochs drops
    // out and 12.5 is left.
    test::ManualClock clock;
    clock.setUnixSeconds(978307200.0 + 12.5);
    EXPECT_EQ(ReferenceDate::now(clock), ReferenceDate(12.5));
}

TEST(LocalizedText, FillsPlaceholdersInOnePass)
{
    struct Case {
        const char *format;
        QStringList args;
        QString expected;
    };
    // Plain %@, %d, %ld and %lld take the arguments in order; %1 and %2$@ pick one by its number,
    // counted from 1. A placeholder without an argument stays as text, as does a lone %. Replacing
    // one argument at a time over the whole string would break the second row: the inserted %@
    // would take "x" and give "x then %@".
    const Case cases[] = {
        {"Core active node is %@, UI selected %@.", {"A", "B"}, "Core active node is A, UI selected B."},
        // An argument holding a placeholder is not substituted again.
        {"%@ then %@", {"%@", "x"}, "%@ then x"},
        {"%1 and %2", {"%2", "y"}, "%2 and y"},
        {"%2$@ before %1$@", {"a", "b"}, "b before a"},
        {"%d items, %ld bytes, %lld ms", {"3", "4", "5"}, "3 items, 4 bytes, 5 ms"},
        {"100%% sure about %@", {"it"}, "100% sure about it"},
        {"missing %@ and %@", {"one"}, "missing one and %@"},
        {"no placeholders %", {"z"}, "no placeholders %"},
        {"%3 out of range", {"a"}, "%3 out of range"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localizedFormat(c.format, "test", c.args), c.expected) << c.format;
    EXPECT_EQ(localized("Connect", "Connect button connect"), QStringLiteral("Connect"));
}
