#pragma once

#include "TarvoMacCore/ReferenceDate.h"
#include "app/Models/NodeItem.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tarvo {

class JsonTextWriter;

// One imported subscription.
struct SubscriptionRecord {
    QUrl sourceURL;
    // The downloaded document as text (still Base64 when served so).
    QString rawContent;
    QList<NodeItem> nodes;
    std::optional<QUuid> selectedNodeID;
    ReferenceDate importedAt;
    std::optional<QString> accountExpire;

    // The first node whose id is `selectedNodeID`; nothing otherwise.
    std::optional<NodeItem> selectedNode() const;

    bool operator==(const SubscriptionRecord &other) const;

    QJsonObject toJson() const;
    // The same form as toJson(), written straight to text.
    void writeJson(JsonTextWriter &writer) const;
    // The same, with the "nodes" array taken as already encoded JSON text
    // (encodeNodes() of `nodes`), for a record saved often.
    void writeJson(JsonTextWriter &writer, const QByteArray &encodedNodes) const;
    static QByteArray encodeNodes(const QList<NodeItem> &nodes);
    static SubscriptionRecord fromJson(const QJsonValue &value, const QString &path = {});
};

} // namespace tarvo
