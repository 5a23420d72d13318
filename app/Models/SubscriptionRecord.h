#pragma once

#include "TarvoMacCore/ReferenceDate.h"
#include "app/Models/NodeItem.h"
#include "platform/CompactText.h"

#include <QByteArray>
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
    // sourceURL as the user gave it: QUrl rewrites escapes ("%7E" to "~",
    // "%2f" to "%2F"), and a refresh must ask for the text the user gave.
    // Used only while it still parses to sourceURL, so a record whose URL is
    // replaced without it falls back to sourceURL's own text.
    QString sourceURLText;
    // The downloaded document as its UTF-8 bytes, well-formed (still Base64
    // when served so), held compressed while nothing reads it (a document of
    // megabytes packs to a fraction): inflated on a worker only for the
    // daemon's start, a save that stores a new text and the resolver's list.
    // Made from a download or a stored file off the main thread.
    CompactText rawContent;
    QList<NodeItem> nodes;
    std::optional<QUuid> selectedNodeID;
    ReferenceDate importedAt;
    std::optional<QString> accountExpire;

    // The text of the source URL: sourceURLText when it spells sourceURL,
    // else sourceURL's own text. This is what is stored and refreshed.
    QString sourceURLString() const;

    // The first node whose id is `selectedNodeID`; nothing otherwise.
    std::optional<NodeItem> selectedNode() const;

    // The texts are compared last: a compressed one is inflated for that.
    bool operator==(const SubscriptionRecord &other) const;

    // These three inflate a compressed rawContent (JsonEncodingError when it
    // does not inflate).
    QJsonObject toJson() const;
    // The same form as toJson(), written straight to text.
    void writeJson(JsonTextWriter &writer) const;
    // The same, with the "nodes" array taken as already encoded JSON text
    // (encodeNodes() of `nodes`), for a record saved often.
    // `encodedRawContent`, when given, is rawContent already written as a
    // JSON string (JsonTextWriter::string), quotes included.
    void writeJson(JsonTextWriter &writer, const QByteArray &encodedNodes,
                   const QByteArray *encodedRawContent = nullptr) const;
    static QByteArray encodeNodes(const QList<NodeItem> &nodes);
    static SubscriptionRecord fromJson(const QJsonValue &value, const QString &path = {});
    // The same, read straight from the text at the cursor (which must be on
    // an object), the node list without building its values.
    static SubscriptionRecord fromJson(StrictJson::Cursor &cursor, const QString &path);
};

} // namespace tarvo
