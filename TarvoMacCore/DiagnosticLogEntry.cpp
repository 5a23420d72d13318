#include "TarvoMacCore/DiagnosticLogEntry.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

namespace tarvo {

bool DiagnosticLogEntry::operator==(const DiagnosticLogEntry &other) const
{
    return id == other.id && timestamp == other.timestamp && canonicallyEqual(category, other.category)
        && canonicallyEqual(message, other.message);
}

QJsonObject DiagnosticLogEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), JsonCoding::uuidJson(id));
    o.insert(QStringLiteral("timestamp"), JsonCoding::dateJson(timestamp));
    o.insert(QStringLiteral("category"), category);
    o.insert(QStringLiteral("message"), message);
    return o;
}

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
    return DiagnosticLogEntry(requireUUID(o, QStringLiteral("id"), path), requireDate(o, QStringLiteral("timestamp"), path),
                              requireString(o, QStringLiteral("category"), path),
                              requireString(o, QStringLiteral("message"), path));
}

} // namespace tarvo
