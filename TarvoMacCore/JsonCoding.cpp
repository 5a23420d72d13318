/*
 * Turns JSON values into typed values and back, with decoding errors that carry the path of the
 * failure. Reading is layered: the value functions check one value and throw, requiredMember() and
 * optionalMember() find a name in an object, and the typed require and optional helpers join the
 * two. Dates, UUIDs and URLs also have writers whose forms match these readers. Whole documents
 * are parsed by StrictJson and written by JsonTextWriter, while shallowValue() and membersValue()
 * take only the outline of a value from a cursor.
 */
#include "TarvoMacCore/JsonCoding.h"

#include "TarvoMacCore/JsonTextWriter.h"
#include "TarvoMacCore/StrictJson.h"

#include <QVariant>

#include <array>


namespace tarvo {

// The base class is initialised before the members, so what() gets its copy of the description
// before the last initialiser moves the string away.
JsonDecodingError::JsonDecodingError(Kind kind, QString codingPath, QString description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_description(std::move(description))
{
}

JsonEncodingError::JsonEncodingError(const QString &description)
    : std::runtime_error(description.toStdString())
    , m_description(description)
{
}

namespace JsonCoding {

namespace {

using Kind = JsonDecodingError::Kind;

const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a string";
    case QJsonValue::Array:
        return "an array";
    case QJsonValue::Object:
        return "an object";
    case QJsonValue::Undefined:
        break;
    }
    return "nothing";
}

// Null and undefined count as a value not found, any other wrong type as a type mismatch. A number
// where text is wanted reads "Expected to decode a string but found a number instead." It never
// returns, so callers convert right after their check.
[[noreturn]] void mismatch(const QJsonValue &v, const QString &path, const char *expected)
{
    if (v.isNull() || v.isUndefined()) {
        throw JsonDecodingError(Kind::valueNotFound, path,
                                QStringLiteral("Expected %1 value but found null instead.").arg(QLatin1StringView(expected)));
    }
    throw JsonDecodingError(Kind::typeMismatch, path,
                            QStringLiteral("Expected to decode %1 but found %2 instead.")
                                .arg(QLatin1StringView(expected), QLatin1StringView(typeName(v))));
}

int hexDigit(QChar c)
{
    // A table, not comparisons: the digits of a list of ids are random, and
    // mispredicted branches were most of reading one.
    static constexpr auto digits = [] {
        std::array<signed char, 128> t{};
        // Every entry starts as "no digit"; the loops then fill in 0 to 9 and both letter cases,
        // so 'c' and 'C' both give 12.
        t.fill(-1);
        for (int i = 0; i < 10; ++i)
            t[size_t('0' + i)] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            t[size_t('a' + i)] = static_cast<signed char>(10 + i);
            t[size_t('A' + i)] = static_cast<signed char>(10 + i);
        }
        return t;
    }();
    const char16_t u = c.unicode();
    // The table covers ASCII only, so the bound must be tested before indexing.
    return u < 128 ? digits[u] : -1;
}

} // namespace

// The top level has an empty path and adds no dot: "" and "nodes" give "nodes", then "id" gives
// "nodes.id".
QString childPath(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + u'.' + key;
}

QString childPath(const QString &path, qsizetype index)
{
    return childPath(path, QStringLiteral("Index %1").arg(index));
}

QJsonObject objectValue(const QJsonValue &v, const QString &path)
{
    if (!v.isObject())
        mismatch(v, path, "an object");
    return v.toObject();
}

QJsonArray arrayValue(const QJsonValue &v, const QString &path)
{
    if (!v.isArray())
        mismatch(v, path, "an array");
    return v.toArray();
}

QString stringValue(const QJsonValue &v, const QString &path)
{
    if (!v.isString())
        mismatch(v, path, "a string");
    return v.toString();
}

bool boolValue(const QJsonValue &v, const QString &path)
{
    if (!v.isBool())
        mismatch(v, path, "a boolean");
    return v.toBool();
}

std::optional<qint64> exactInt64(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // Integer literals within 64 bits are kept as integers, exactly (going
    // through the double would round 2^63 - 1 up to 2^63). A number held as
    // a double counts when it is whole and strictly inside the range: the
    // reader gives a literal below -2^63 as the double -2^63, which must not
    // pass for that integer.
    if (v.toVariant().typeId() == QMetaType::LongLong)
        return v.toInteger();
    const double d = v.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The range test must come before the cast, because casting a double outside the range of
    // qint64 is undefined. Written as a negation it also turns NaN away. The cast back finds
    // fractions: 3.0 passes, 3.5 becomes 3 and differs.
    if (!(d > -limit && d < limit) || d != static_cast<double>(static_cast<qint64>(d)))
        return std::nullopt;
    return static_cast<qint64>(d);
}

// Text or null fails as a wrong type, while a number that is fractional or too large fails as
// corrupted data. The message prints 17 significant digits, enough to identify the double exactly.
qint64 int64Value(const QJsonValue &v, const QString &path)
{
    if (!v.isDouble())
        mismatch(v, path, "an integer");
    if (const auto value = exactInt64(v))
        return *value;
    throw JsonDecodingError(Kind::dataCorrupted, path,
                            QStringLiteral("Parsed JSON number <%1> does not fit in Int64.").arg(v.toDouble(), 0, 'g', 17));
}

ReferenceDate dateValue(const QJsonValue &v, const QString &path)
{
    if (!v.isDouble())
        mismatch(v, path, "a date number");
    return ReferenceDate(v.toDouble());
}

// A value that is not a string already fails in stringValue(); only a string of the wrong form
// gets the corrupted data error.
QUuid uuidValue(const QJsonValue &v, const QString &path)
{
    const QString text = stringValue(v, path);
    if (auto uuid = parseUUID(text))
        return *uuid;
    throw JsonDecodingError(Kind::dataCorrupted, path, QStringLiteral("Attempted to decode UUID from invalid UUID string."));
}

QUrl urlValue(const QJsonValue &v, const QString &path)
{
    const QString text = stringValue(v, path);
    if (auto url = parseAbsoluteURL(text))
        return *url;
    throw JsonDecodingError(Kind::dataCorrupted, path, QStringLiteral("Invalid URL string."));
}

// An absent key is reported at the object's own path, a null at the path of the member. What is
// returned is never null, so the typed check that follows deals only with wrong types or contents.
QJsonValue requiredMember(const QJsonObject &o, const QString &key, const QString &path)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd()) {
        throw JsonDecodingError(Kind::keyNotFound, path,
                                QStringLiteral("No value associated with key \"%1\".").arg(key));
    }
    if (it->isNull()) {
        throw JsonDecodingError(Kind::valueNotFound, childPath(path, key),
                                QStringLiteral("Expected a value for key \"%1\" but found null instead.").arg(key));
    }
    return *it;
}

// Null is treated like an absent member. The value's type is not checked here.
std::optional<QJsonValue> optionalMember(const QJsonObject &o, const QString &key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

// The member helpers build a failing value's path only when it fails: a
// stored list of thousands of nodes would otherwise build several strings
// per node on every launch. Each kind has a reader of a good value and the
// value function above, which gives the failure.

namespace {

std::optional<QString> plainString(const QJsonValue &v)
{
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<bool> plainBool(const QJsonValue &v)
{
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

std::optional<ReferenceDate> plainDate(const QJsonValue &v)
{
    return v.isDouble() ? std::optional<ReferenceDate>(ReferenceDate(v.toDouble())) : std::nullopt;
}

std::optional<QUuid> plainUUID(const QJsonValue &v)
{
    return v.isString() ? parseUUID(v.toString()) : std::nullopt;
}

std::optional<QUrl> plainURL(const QJsonValue &v)
{
    return v.isString() ? parseAbsoluteURL(v.toString()) : std::nullopt;
}

// Both functions must accept the same values: `value` runs only after `read` has refused, and is
// there to throw the detailed error.
template <typename T>
T member(const QJsonValue &v, const QString &key, const QString &path, std::optional<T> (*read)(const QJsonValue &),
         T (*value)(const QJsonValue &, const QString &))
{
    // This tests whether a value was read, not the value itself, so a boolean false is returned
    // like any other.
    if (std::optional<T> plain = read(v))
        return std::move(*plain);
    return value(v, childPath(path, key));
}

// Optional covers only absence and null. A member that is present with a wrong type still throws:
// for optionalInt64() a null gives nothing, but the string "5" is a type mismatch.
template <typename T>
std::optional<T> optional(const QJsonObject &o, const QString &key, const QString &path,
                          std::optional<T> (*read)(const QJsonValue &), T (*value)(const QJsonValue &, const QString &))
{
    if (auto v = optionalMember(o, key))
        return member(*v, key, path, read, value);
    return std::nullopt;
}

} // namespace

QString requireString(const QJsonObject &o, const QString &key, const QString &path)
{
    return member(requiredMember(o, key, path), key, path, plainString, stringValue);
}

bool requireBool(const QJsonObject &o, const QString &key, const QString &path)
{
    return member(requiredMember(o, key, path), key, path, plainBool, boolValue);
}

qint64 requireInt64(const QJsonObject &o, const QString &key, const QString &path)
{
    // exactInt64() serves as the reader, and int64Value() asks it again on failure, so both judge
    // a number alike.
    return member(requiredMember(o, key, path), key, path, exactInt64, int64Value);
}

ReferenceDate requireDate(const QJsonObject &o, const QString &key, const QString &path)
{
    return member(requiredMember(o, key, path), key, path, plainDate, dateValue);
}

QUuid requireUUID(const QJsonObject &o, const QString &key, const QString &path)
{
    return member(requiredMember(o, key, path), key, path, plainUUID, uuidValue);
}

QUrl requireURL(const QJsonObject &o, const QString &key, const QString &path)
{
    return member(requiredMember(o, key, path), key, path, plainURL, urlValue);
}

std::optional<QString> optionalString(const QJsonObject &o, const QString &key, const QString &path)
{
    return optional(o, key, path, plainString, stringValue);
}

std::optional<bool> optionalBool(const QJsonObject &o, const QString &key, const QString &path)
{
    return optional(o, key, path, plainBool, boolValue);
}

std::optional<qint64> optionalInt64(const QJsonObject &o, const QString &key, const QString &path)
{
    return optional(o, key, path, exactInt64, int64Value);
}

std::optional<ReferenceDate> optionalDate(const QJsonObject &o, const QString &key, const QString &path)
{
    return optional(o, key, path, plainDate, dateValue);
}

std::optional<QUuid> optionalUUID(const QJsonObject &o, const QString &key, const QString &path)
{
    return optional(o, key, path, plainUUID, uuidValue);
}

QJsonValue dateJson(ReferenceDate date)
{
    // JSON has no form for NaN or infinity, so such a date is refused before it can reach a
    // document.
    if (!date.isFinite())
        throw JsonEncodingError(QStringLiteral("Unable to encode a date that is not a finite number."));
    return QJsonValue(date.secondsSinceReferenceDate());
}

QJsonValue uuidJson(const QUuid &uuid)
{
    return QJsonValue(uuidText(uuid));
}

QJsonValue urlJson(const QUrl &url)
{
    return QJsonValue(urlText(url));
}

QString uuidText(const QUuid &uuid)
{
    // Gives 36 characters with hyphens and no braces, the length parseUUID() insists on. That
    // function takes either letter case, so the upper case reads back.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUUID(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    // Read here in one pass: a stored list holds thousands.
    std::array<uchar, 16> bytes{};
    int at = 0;
    for (qsizetype i = 0; i < 36;) {
        // The hyphens split the digits into groups of 8, 4, 4, 4 and 12. All are even, so a pair
        // never spans a hyphen, and the last pair starts at 34, which keeps text[i + 1] in bounds.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != u'-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "4F" gives 4 * 16 + 15 = 79. The 32 digits fill
        // exactly the 16 bytes, in the order fromRfc4122() expects.
        bytes[size_t(at++)] = uchar(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

std::optional<QUrl> parseAbsoluteURL(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    // A URL without a scheme counts as relative and is refused, even when it is otherwise well
    // formed.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

QString urlText(const QUrl &url)
{
    // Characters outside ASCII come out encoded, so the stored text is plain ASCII.
    return url.toString(QUrl::FullyEncoded);
}

// Syntax errors from StrictJson pass through to the caller. A bare value such as 5 parses but is
// refused here, with an empty path because it is the top level.
QJsonValue parseDocument(QByteArrayView bytes)
{
    QJsonValue value = StrictJson::parse(bytes);
    if (!value.isObject() && !value.isArray()) {
        throw JsonDecodingError(Kind::dataCorrupted, QString(),
                                QStringLiteral("The given data was not valid JSON: the top level is neither an object nor an array."));
    }
    return value;
}

// Bytes that do not parse and documents that hold something other than an object both give
// nothing, so a caller cannot tell them apart.
std::optional<QJsonObject> objectDocument(QByteArrayView bytes)
{
    try {
        QJsonValue value = StrictJson::parse(bytes);
        if (value.isObject())
            return value.toObject();
    } catch (const JsonDecodingError &) {
    }
    return std::nullopt;
}

QByteArray compactBytes(const QJsonObject &o)
{
    JsonTextWriter writer;
    writer.value(o);
    return writer.take();
}

QByteArray compactBytes(const QJsonArray &a)
{
    JsonTextWriter writer;
    writer.value(a);
    return writer.take();
}

// A container is passed over and replaced by an empty one of its type, so a caller can still check
// the type without the cost of building the contents. Scalars are read in full.
QJsonValue shallowValue(StrictJson::Cursor &c)
{
    using Type = StrictJson::Cursor::Type;
    switch (c.peek()) {
    case Type::object:
        c.skip();
        return QJsonObject();
    case Type::array:
        c.skip();
        return QJsonArray();
    default:
        return c.value();
    }
}

// Keeps only the named members, each in shallow form: with the key "a", {"a":{"b":1},"c":2} gives
// {"a":{}}. When a name repeats, insert() replaces the earlier value, so the last one counts. A
// value that is not an object comes back as shallowValue() gives it.
QJsonValue membersValue(StrictJson::Cursor &c, const QList<QString> &keys)
{
    if (c.peek() != StrictJson::Cursor::Type::object)
        return shallowValue(c);
    QJsonObject o;
    c.enter();
    while (c.next()) {
        const QString name = c.name();
        if (keys.contains(name))
            o.insert(name, shallowValue(c));
        else
            c.skip();
    }
    return o;
}

} // namespace JsonCoding

} // namespace tarvo
