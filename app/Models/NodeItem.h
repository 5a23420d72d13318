#pragma once

#include "TarvoMacCore/ReferenceDate.h"
#include "TarvoMacCore/StrictJson.h"
#include "app/Models/NodeSource.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace tarvo {

class JsonTextWriter;

// One proxy node of a subscription. `name` is the outbound tag.
struct NodeItem {
    QUuid id;
    QString name;
    NodeSource source;
    std::optional<qint64> latencyMilliseconds;
    // A test time without a latency means the node timed out.
    std::optional<ReferenceDate> lastTestedAt;

    bool operator==(const NodeItem &other) const;

    QJsonObject toJson() const;
    // The same form as toJson(), written straight to text.
    void writeJson(JsonTextWriter &writer) const;
    static NodeItem fromJson(const QJsonValue &value, const QString &path = {});
    // A list read straight from the text at the cursor (which must be on an
    // array), without building its values: the same nodes and the same
    // failures as fromJson() on each element. `reading`, when given, tells
    // what the read held: its cost stays of the order of the text, however
    // small the elements.
    struct ListReading {
        qsizetype marksHeld = 0;    // places in the list kept at once
        qsizetype elementsRead = 0; // elements read as nodes (the scan aside)
    };
    static QList<NodeItem> listFromJson(StrictJson::Cursor &cursor, const QString &path, ListReading *reading = nullptr);
};

// Consistent with operator==: canonically equal names hash alike.
size_t qHash(const NodeItem &node, size_t seed = 0);

} // namespace tarvo
