#pragma once

#include "TarvoMacCore/ReferenceDate.h"
#include "TarvoMacCore/StrictJson.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tarvo {

// A value that does not read. `description()` is the text a caller may show
// or log, e.g. "Unsupported tunnel mode: Foo".
class JsonDecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    JsonDecodingError(Kind kind, QString codingPath, QString description);

    Kind kind() const { return m_kind; }
    // Dotted path of the failing value inside the document ("" at the top).
    const QString &codingPath() const { return m_codingPath; }
    const QString &description() const { return m_description; }

private:
    Kind m_kind;
    QString m_codingPath;
    QString m_description;
};

// A value that cannot be written (only a date that is not a finite number).
class JsonEncodingError : public std::runtime_error {
public:
    explicit JsonEncodingError(const QString &description);
    const QString &description() const { return m_description; }

private:
    QString m_description;
};

// The JSON rules every stored and exchanged value follows:
// - dates: a JSON number of seconds since 2001-01-01 00:00:00 UTC, written
//   and read as the exact double;
// - UUIDs: written upper-case, 36-character hyphenated; read in either case,
//   strictly 8-4-4-4-12 hexadecimal (no braces);
// - optional fields: left out when absent; missing or null reads as absent;
// - strict types: a boolean must be a JSON boolean, a string a JSON string,
//   an integer an integral JSON number within the signed 64-bit range;
// - URLs: absolute URL text.
// Integer literals within the signed 64-bit range read back exactly.
namespace JsonCoding {

// Paths for error messages.
QString childPath(const QString &path, const QString &key);
QString childPath(const QString &path, qsizetype index);

// --- values ---------------------------------------------------------------
QJsonObject objectValue(const QJsonValue &v, const QString &path);
QJsonArray arrayValue(const QJsonValue &v, const QString &path);
QString stringValue(const QJsonValue &v, const QString &path);
bool boolValue(const QJsonValue &v, const QString &path);
qint64 int64Value(const QJsonValue &v, const QString &path);
// The number as a signed 64-bit integer when it is exactly one; nothing for
// a fraction, a value out of range or a non-number.
std::optional<qint64> exactInt64(const QJsonValue &v);
ReferenceDate dateValue(const QJsonValue &v, const QString &path);
QUuid uuidValue(const QJsonValue &v, const QString &path);
QUrl urlValue(const QJsonValue &v, const QString &path);

// --- object members -------------------------------------------------------
// A required member that is missing fails with keyNotFound, null with
// valueNotFound, the wrong form with typeMismatch / dataCorrupted.
QJsonValue requiredMember(const QJsonObject &o, const QString &key, const QString &path);
// Missing or null → nothing.
std::optional<QJsonValue> optionalMember(const QJsonObject &o, const QString &key);

QString requireString(const QJsonObject &o, const QString &key, const QString &path = {});
bool requireBool(const QJsonObject &o, const QString &key, const QString &path = {});
qint64 requireInt64(const QJsonObject &o, const QString &key, const QString &path = {});
ReferenceDate requireDate(const QJsonObject &o, const QString &key, const QString &path = {});
QUuid requireUUID(const QJsonObject &o, const QString &key, const QString &path = {});
QUrl requireURL(const QJsonObject &o, const QString &key, const QString &path = {});

std::optional<QString> optionalString(const QJsonObject &o, const QString &key, const QString &path = {});
std::optional<bool> optionalBool(const QJsonObject &o, const QString &key, const QString &path = {});
std::optional<qint64> optionalInt64(const QJsonObject &o, const QString &key, const QString &path = {});
std::optional<ReferenceDate> optionalDate(const QJsonObject &o, const QString &key, const QString &path = {});
std::optional<QUuid> optionalUUID(const QJsonObject &o, const QString &key, const QString &path = {});

// --- writing --------------------------------------------------------------
// Throws JsonEncodingError for a date that is not finite.
QJsonValue dateJson(ReferenceDate date);
QJsonValue uuidJson(const QUuid &uuid);
QJsonValue urlJson(const QUrl &url);
// Sets the member only when the value is present.
template <typename T, typename F>
void setOptional(QJsonObject &o, const QString &key, const std::optional<T> &value, F toJson)
{
    if (value)
        o.insert(key, toJson(*value));
}

// --- texts ----------------------------------------------------------------
// Upper-case 36-character form.
QString uuidText(const QUuid &uuid);
// Strict 8-4-4-4-12 hexadecimal text in either case; nothing otherwise.
std::optional<QUuid> parseUUID(QStringView text);
// Absolute URL text; nothing for relative or invalid text.
std::optional<QUrl> parseAbsoluteURL(const QString &text);
QString urlText(const QUrl &url);

// --- documents ------------------------------------------------------------
// Reads bytes as one JSON document (object or array) with StrictJson;
// dataCorrupted on anything else.
QJsonValue parseDocument(QByteArrayView bytes);
// The object of a JSON text read with StrictJson; nothing for malformed
// text or another value at the top.
std::optional<QJsonObject> objectDocument(QByteArrayView bytes);
// Compact text through JsonTextWriter (the one writer).
QByteArray compactBytes(const QJsonObject &o);
QByteArray compactBytes(const QJsonArray &a);

// --- values read from the text, bounded -------------------------------------
// The value at the cursor as far as a failure to read it depends on it: a
// container stands as an empty one of its type (errors name only the type),
// so a huge or deep value is never built.
QJsonValue shallowValue(StrictJson::Cursor &c);
// The object at the cursor with only the members named in `keys` (each as
// shallowValue()); any other value as shallowValue().
QJsonValue membersValue(StrictJson::Cursor &c, const QList<QString> &keys);

// The array at the cursor as a value, its elements built one at a time by
// `element` and checked by `reads` as they are scanned: it ends with the
// first element that does not read, so its reader meets the same failure
// without the rest of a list of tiny elements ever being built. Any other
// value as shallowValue(). The cursor ends after the value.
template <typename Element, typename Reads>
QJsonValue checkedArrayValue(StrictJson::Cursor &c, Element element, Reads reads)
{
    if (c.peek() != StrictJson::Cursor::Type::array)
        return shallowValue(c);
    StrictJson::Cursor start = c;
    QJsonArray out;
    c.enter();
    while (c.next()) {
        QJsonValue v = element(c);
        const bool ok = reads(v);
        out.append(std::move(v));
        if (!ok) {
            start.skip();
            c = start;
            break;
        }
    }
    return out;
}

// --- an object read from the text, one large member in place ---------------
template <typename T>
struct MembersWithOneInPlace {
    QJsonObject members;
    std::optional<T> inPlace;
};

// The members of the object at the cursor as values, except the member
// `key` when it holds a value of type `type`: `read` reads that one straight
// from the text (on a copy of the cursor, which it leaves after the value),
// and it stands among the members as `placeholder` when one is given. With a
// repeated name the last one counts, so a failure of `read` is thrown only
// when its occurrence is the last. The cursor ends after the object.
// Members not named in `known` (when it is not empty) are stepped over
// without building their values: they are ignored on reading, and a large
// one would cost far more as a value than as text. `build`, when given,
// builds a member's value from its name, or gives nothing for c.value().
using MemberBuilder = std::function<std::optional<QJsonValue>(const QString &name, StrictJson::Cursor &c)>;
template <typename Read>
auto readMembersWithOneInPlace(StrictJson::Cursor &c, const QString &key, StrictJson::Cursor::Type type, Read read,
                               const std::optional<QJsonValue> &placeholder, const QList<QString> &known = {},
                               const MemberBuilder &build = {})
    -> MembersWithOneInPlace<decltype(read(c))>
{
    MembersWithOneInPlace<decltype(read(c))> result;
    std::optional<JsonDecodingError> failure;
    c.enter();
    while (c.next()) {
        const QString name = c.name();
        if (name == key) {
            result.inPlace.reset();
            failure.reset();
        }
        if (name != key && !known.isEmpty() && !known.contains(name)) {
            c.skip();
            continue;
        }
        if (name != key || c.peek() != type) {
            std::optional<QJsonValue> built = build ? build(name, c) : std::nullopt;
            result.members.insert(name, built ? std::move(*built) : c.value());
            continue;
        }
        StrictJson::Cursor copy = c;
        try {
            result.inPlace = read(copy);
            c = copy;
        } catch (const JsonDecodingError &error) {
            failure = error;
            c.skip();
        }
        if (placeholder)
            result.members.insert(name, *placeholder);
        else
            result.members.remove(name);
    }
    if (failure)
        throw *failure;
    return result;
}

} // namespace JsonCoding

} // namespace tarvo
