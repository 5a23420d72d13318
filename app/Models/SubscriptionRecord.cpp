/*
 * Converts a subscription record to and from JSON, along two routes each way that share one form:
 * through Qt's JSON values, or straight to and from text, which spares building a value for each
 * node. The text writer takes the node array already encoded, and optionally the raw text too, so
 * a caller can prepare these once and reuse them. Both readers end in the same member checks.
 * Equality and the stored URL both go through sourceURLString(), so what compares equal is also
 * spelled alike when saved.
 */
#include "app/Models/SubscriptionRecord.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

#include <QJsonArray>

namespace tarvo {

namespace {

// Turns the failure to inflate into the error that encoding reports, so callers such as
// AppStateStore::save() need to catch only JsonEncodingError.
QByteArray inflatedForEncoding(const CompactText &text)
{
    try {
        return text.utf8();
    } catch (const CompactTextError &) {
        throw JsonEncodingError(QStringLiteral("rawContent: the subscription text does not inflate"));
    }
}

} // namespace

QString SubscriptionRecord::sourceURLString() const
{
    if (!sourceURLText.isEmpty() && JsonCoding::parseAbsoluteURL(sourceURLText) == sourceURL)
        return sourceURLText;
    return JsonCoding::urlText(sourceURL);
}

std::optional<NodeItem> SubscriptionRecord::selectedNode() const
{
    if (!selectedNodeID)
        return std::nullopt;
    for (const NodeItem &node : nodes) {
        if (node.id == *selectedNodeID)
            return node;
    }
    // An id that matches no node reads the same as no selection.
    return std::nullopt;
}

bool SubscriptionRecord::operator==(const SubscriptionRecord &other) const
{
    // Presence is compared first because the next check dereferences both values.
    if (accountExpire.has_value() != other.accountExpire.has_value())
        return false;
    if (accountExpire && !canonicallyEqual(*accountExpire, *other.accountExpire))
        return false;
    // The URL's text counts as well as its parsed value: records given "%7E" and "~" may share a
    // sourceURL and still differ here.
    return sourceURL == other.sourceURL && sourceURLString() == other.sourceURLString() && nodes == other.nodes
        && selectedNodeID == other.selectedNodeID && importedAt == other.importedAt
        && canonicallyEqualCompact(rawContent, other.rawContent);
}

QJsonObject SubscriptionRecord::toJson() const
{
    using namespace JsonCoding;
    QJsonArray nodeArray;
    for (const NodeItem &node : nodes)
        nodeArray.append(node.toJson());
    QJsonObject o;
    o.insert(QStringLiteral("sourceURL"), sourceURLString());
    o.insert(QStringLiteral("rawContent"), textOfUtf8(inflatedForEncoding(rawContent)));
    o.insert(QStringLiteral("nodes"), nodeArray);
    // Without a selection the key is left out, not written as null; accountExpire below follows
    // the same rule.
    if (selectedNodeID)
        o.insert(QStringLiteral("selectedNodeID"), uuidJson(*selectedNodeID));
    o.insert(QStringLiteral("importedAt"), dateJson(importedAt));
    if (accountExpire)
        o.insert(QStringLiteral("accountExpire"), *accountExpire);
    return o;
}

QByteArray SubscriptionRecord::encodeNodes(const QList<NodeItem> &nodes)
{
    JsonTextWriter w;
    // A first guess at the size, 128 per node: 50,000 nodes reserve 6,400,000 up front.
    w.reserve(nodes.size() * 128);
    w.beginArray();
    for (const NodeItem &node : nodes)
        node.writeJson(w);
    w.endArray();
    return w.take();
}

void SubscriptionRecord::writeJson(JsonTextWriter &w) const
{
    writeJson(w, encodeNodes(nodes));
}

// Neither encoded argument is checked against the record: `nodes` is not looked at here, and a
// given raw text is written without inflating rawContent. The caller must pass encodings made from
// this record's own values.
void SubscriptionRecord::writeJson(JsonTextWriter &w, const QByteArray &encodedNodes,
                                   const QByteArray *encodedRawContent) const
{
    w.beginObject();
    w.key(QLatin1StringView("sourceURL"));
    w.string(sourceURLString());
    w.key(QLatin1StringView("rawContent"));
    if (encodedRawContent)
        w.raw(*encodedRawContent);
    else
        w.utf8String(inflatedForEncoding(rawContent));
    w.key(QLatin1StringView("nodes"));
    w.raw(encodedNodes);
    if (selectedNodeID) {
        w.key(QLatin1StringView("selectedNodeID"));
        w.uuid(*selectedNodeID);
    }
    w.key(QLatin1StringView("importedAt"));
    w.date(importedAt);
    if (accountExpire) {
        w.key(QLatin1StringView("accountExpire"));
        w.string(*accountExpire);
    }
    w.endObject();
}

SubscriptionRecord SubscriptionRecord::fromJson(const QJsonValue &value, const QString &path)
{
    using namespace JsonCoding;
    const QJsonObject o = objectValue(value, path);
    SubscriptionRecord r;
    // Read twice on purpose: once as a parsed URL, which must succeed, and once as the text
    // itself.
    r.sourceURL = requireURL(o, QStringLiteral("sourceURL"), path);
    // The stored text is the URL as given (older files hold QUrl's own text,
    // which reads the same way).
    r.sourceURLText = requireString(o, QStringLiteral("sourceURL"), path);
    // The reader never makes a lone surrogate, so the UTF-8 is exact.
    r.rawContent = CompactText(requireString(o, QStringLiteral("rawContent"), path).toUtf8());
    const QString nodesPath = childPath(path, QStringLiteral("nodes"));
    const QJsonArray nodeArray = arrayValue(requiredMember(o, QStringLiteral("nodes"), path), nodesPath);
    r.nodes.reserve(nodeArray.size());
    // The index goes into the path, so a failure can tell which node it concerns.
    for (qsizetype i = 0; i < nodeArray.size(); ++i)
        r.nodes.append(NodeItem::fromJson(nodeArray.at(i), childPath(nodesPath, i)));
    r.selectedNodeID = optionalUUID(o, QStringLiteral("selectedNodeID"), path);
    r.importedAt = requireDate(o, QStringLiteral("importedAt"), path);
    r.accountExpire = optionalString(o, QStringLiteral("accountExpire"), path);
    return r;
}

SubscriptionRecord SubscriptionRecord::fromJson(StrictJson::Cursor &c, const QString &path)
{
    using namespace JsonCoding;
    // The node list is read where it stands; the other members are small.
    const QString nodesPath = childPath(path, QStringLiteral("nodes"));
    // The value reader called below requires a "nodes" member, so an empty array is handed in for
    // the list that was read in place.
    auto read = readMembersWithOneInPlace(
        c, QStringLiteral("nodes"), StrictJson::Cursor::Type::array,
        [&nodesPath](StrictJson::Cursor &list) { return NodeItem::listFromJson(list, nodesPath); },
        QJsonValue(QJsonArray()),
        {QStringLiteral("sourceURL"), QStringLiteral("rawContent"), QStringLiteral("selectedNodeID"),
         QStringLiteral("importedAt"), QStringLiteral("accountExpire")});
    SubscriptionRecord r = fromJson(read.members, path);
    // Puts the real list in place of the one fromJson() built from the members; without a list
    // read in place, that one stays.
    if (read.inPlace)
        r.nodes = std::move(*read.inPlace);
    return r;
}

} // namespace tarvo
