#pragma once

#include "TarvoMacCore/ReferenceDate.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QJsonValue>
#include <QString>
#include <QUuid>

namespace tarvo {

class JsonTextWriter;

// One line of the application or tunnel log.
struct DiagnosticLogEntry {
    QUuid id;
    ReferenceDate timestamp;
    QString category;
    QString message;

    // Only for containers and meta types; real entries take all four fields.
    DiagnosticLogEntry() = default;
    DiagnosticLogEntry(QUuid id, ReferenceDate timestamp, QString category, QString message)
        : id(id)
        , timestamp(timestamp)
        , category(std::move(category))
        , message(std::move(message))
    {
    }

    bool operator==(const DiagnosticLogEntry &other) const;

    // {"id","timestamp","category","message"}, all required when reading.
    QJsonObject toJson() const;
    // The same form as toJson(), written straight to text.
    void writeJson(JsonTextWriter &writer) const;
    static DiagnosticLogEntry fromJson(const QJsonValue &value, const QString &path = {});
    // A JSON array of entries read straight from the bytes (StrictJson,
    // no QJson tree: a large log reads at parse speed), each by the rules
    // of fromJson(). Throws JsonDecodingError.
    static QList<DiagnosticLogEntry> listFromJson(QByteArrayView bytes);
};

} // namespace tarvo
