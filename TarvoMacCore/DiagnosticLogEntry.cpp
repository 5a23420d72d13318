/*
 * Compares log entries and converts them to and from JSON. There are two writers, one building a
 * QJsonObject and one sending text to a JsonTextWriter, and their member names and value forms
 * must stay in step. There are two readers as well: fromJson() takes one parsed value, while
 * listFromJson() moves a cursor over the raw bytes, notes the state of each object's four members
 * and judges them once the object has ended. One bad entry fails the whole list.
 */
#include "TarvoMacCore/DiagnosticLogEntry.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"
#include "TarvoMacCore/StrictJson.h"

namespace tarvo {

bool DiagnosticLogEntry::operator==(const DiagnosticLogEntry &other) const
{
    // The cheap exact comparisons come first, so texts are normalised only for entries that
    // already agree on id and date.
    return id == other.id && timestamp == other.timestamp && canonicallyEqual(category, other.category)
        && canonicallyEqual(message, other.message);
}

QJsonObject DiagnosticLogEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), JsonCoding::uuidJson(id));
    // A date that is not finite makes dateJson() throw JsonEncodingError, so no object is returned
    // for such an entry.
    o.insert(QStringLiteral("timestamp"), JsonCoding::dateJson(timestamp));
    o.insert(QStringLiteral("category"), category);
    o.insert(QStringLiteral("message"), message);
    return o;
}

// Members go out in the order of these calls, whereas a QJsonObject keeps its keys sorted. The
// readers look members up by name, so either order reads back.
void DiagnosticLogEntry::writeJson(JsonTextWriter &w) const
{
    w.beginObject();
    w.key(QLatin1StringView("id"));
    w.uuid(id);
    w.key(QLatin1StringView("timestamp"));
    w.date(timestamp);
    w.key(QLatin1StringView("category"));
    w.string(category);
    w.key(QLatin1StringView("message"));
    w.string(message);
    w.endObject();
}

DiagnosticLogEntry DiagnosticLogEntry::fromJson(const QJsonValue &value, const QString &path)
{
    using namespace JsonCoding;
    const QJsonObject o = objectValue(value, path);
    // One statement per field: the order of constructor arguments is the
    // compiler's, and the first field that fails names the error.
    const QUuid id = requireUUID(o, QStringLiteral("id"), path);
    const ReferenceDate timestamp = requireDate(o, QStringLiteral("timestamp"), path);
    QString category = requireString(o, QStringLiteral("category"), path);
    QString message = requireString(o, QStringLiteral("message"), path);
    return DiagnosticLogEntry(id, timestamp, std::move(category), std::move(message));
}

namespace {

// One member as read: the last occurrence of its name counts.
template <typename T>
struct Member {
    // The three failing states are kept apart because required() reports each as a different error
    // kind.
    enum State { missing, null, mismatch, present } state = missing;
    T value{};
};

// Returns the value or throws the error for the member's state. A missing member is reported at
// the entry, the other failures at the member: for the third entry without "message" the path is
// "Index 2", with a null there it is "Index 2.message".
template <typename T>
T required(const Member<T> &m, const char *key, const char *expected, qsizetype index)
{
    using Kind = JsonDecodingError::Kind;
    if (m.state == Member<T>::present)
        return m.value;
    // Paths are made only for an error.
    const QString path = JsonCoding::childPath(QString(), index);
    const QString name = QLatin1StringView(key);
    switch (m.state) {
    case Member<T>::missing:
        throw JsonDecodingError(Kind::keyNotFound, path, QStringLiteral("No value associated with key \"%1\".").arg(name));
    case Member<T>::null:
        throw JsonDecodingError(Kind::valueNotFound, JsonCoding::childPath(path, name),
                                QStringLiteral("Expected a value for key \"%1\" but found null instead.").arg(name));
    case Member<T>::mismatch:
        throw JsonDecodingError(Kind::typeMismatch, JsonCoding::childPath(path, name),
                                QStringLiteral("Expected to decode %1.").arg(QLatin1StringView(expected)));
    case Member<T>::present:
        break;
    }
    return m.value;
}

} // namespace

QList<DiagnosticLogEntry> DiagnosticLogEntry::listFromJson(QByteArrayView bytes)
{
    using Type = StrictJson::Cursor::Type;
    using Kind = JsonDecodingError::Kind;
    StrictJson::Cursor c = StrictJson::cursor(bytes);
    if (c.peek() != Type::array)
        throw JsonDecodingError(Kind::typeMismatch, QString(), QStringLiteral("Expected to decode an array."));
    c.enter();
    QList<DiagnosticLogEntry> entries;
    for (qsizetype index = 0; c.next(); ++index) {
        if (c.peek() != Type::object) {
            throw JsonDecodingError(Kind::typeMismatch, JsonCoding::childPath(QString(), index),
                                    QStringLiteral("Expected to decode an object."));
        }
        c.enter();
        Member<QString> id, category, message;
        Member<double> timestamp;
        // Members may come in any order. A repeated name overwrites the state too, so a good "id"
        // followed by a null "id" fails as null.
        while (c.next()) {
            const QString name = c.name();
            Member<QString> *text = name == QLatin1StringView("id")       ? &id
                : name == QLatin1StringView("category")                   ? &category
                : name == QLatin1StringView("message")                    ? &message
                                                                          : nullptr;
            const Type type = c.peek();
            if (text) {
                if (type == Type::string) {
                    text->value = c.string();
                    text->state = Member<QString>::present;
                    // The value has been read here, so the loop must not reach the skip() below,
                    // which passes over values left unread.
                    continue;
                }
                text->state = type == Type::null ? Member<QString>::null : Member<QString>::mismatch;
            } else if (name == QLatin1StringView("timestamp")) {
                if (type == Type::number) {
                    timestamp.value = c.number();
                    timestamp.state = Member<double>::present;
                    continue;
                }
                timestamp.state = type == Type::null ? Member<double>::null : Member<double>::mismatch;
            }
            // Reached for unknown names, whose values are ignored, and for known names with a
            // value of the wrong type.
            c.skip();
        }
        // The checks run in the order id, timestamp, category, message, as in fromJson(), so an
        // entry with several faults names the same member first in both readers.
        const auto uuid = JsonCoding::parseUUID(required(id, "id", "a string", index));
        if (!uuid) {
            throw JsonDecodingError(Kind::dataCorrupted,
                                    JsonCoding::childPath(JsonCoding::childPath(QString(), index), QStringLiteral("id")),
                                    QStringLiteral("Attempted to decode UUID from invalid UUID string."));
        }
        const ReferenceDate at(required(timestamp, "timestamp", "a date number", index));
        QString categoryText = required(category, "category", "a string", index);
        QString messageText = required(message, "message", "a string", index);
        entries.append(DiagnosticLogEntry(*uuid, at, std::move(categoryText), std::move(messageText)));
    }
    return entries;
}

} // namespace tarvo
