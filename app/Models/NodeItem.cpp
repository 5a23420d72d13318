#include "app/Models/NodeItem.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

#include <QHashFunctions>

namespace tarvo {

bool NodeItem::operator==(const NodeItem &other) const
{
    return id == other.id && canonicallyEqual(name, other.name) && source == other.source
        && latencyMilliseconds == other.latencyMilliseconds && lastTestedAt == other.lastTestedAt;
}

QJsonObject NodeItem::toJson() const
{
    using namespace JsonCoding;
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidJson(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("source"), source.toJson());
    if (latencyMilliseconds)
        o.insert(QStringLiteral("latencyMilliseconds"), QJsonValue(*latencyMilliseconds));
    if (lastTestedAt)
        o.insert(QStringLiteral("lastTestedAt"), dateJson(*lastTestedAt));
    return o;
}

void NodeItem::writeJson(JsonTextWriter &w) const
{
    w.beginObject();
    w.key(QLatin1StringView("id"));
    w.uuid(id);
    w.key(QLatin1StringView("name"));
    w.string(name);
    w.key(QLatin1StringView("source"));
    w.string(source.rawValue());
    if (latencyMilliseconds) {
        w.key(QLatin1StringView("latencyMilliseconds"));
        w.integer(*latencyMilliseconds);
    }
    if (lastTestedAt) {
        w.key(QLatin1StringView("lastTestedAt"));
        w.date(*lastTestedAt);
    }
    w.endObject();
}

NodeItem NodeItem::fromJson(const QJsonValue &value, const QString &path)
{
    using namespace JsonCoding;
    const QJsonObject o = objectValue(value, path);
    NodeItem n;
    n.id = requireUUID(o, QStringLiteral("id"), path);
    n.name = requireString(o, QStringLiteral("name"), path);
    n.source = NodeSource::fromJson(requiredMember(o, QStringLiteral("source"), path),
                                    childPath(path, QStringLiteral("source")));
    n.latencyMilliseconds = optionalInt64(o, QStringLiteral("latencyMilliseconds"), path);
    n.lastTestedAt = optionalDate(o, QStringLiteral("lastTestedAt"), path);
    return n;
}

size_t qHash(const NodeItem &node, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, node.id);
    seed = combine(seed, node.name.normalized(QString::NormalizationForm_C));
    seed = combine(seed, node.source.rawValue());
    seed = combine(seed, node.latencyMilliseconds ? 1 : 0);
    if (node.latencyMilliseconds)
        seed = combine(seed, *node.latencyMilliseconds);
    seed = combine(seed, node.lastTestedAt ? 1 : 0);
    if (node.lastTestedAt)
        seed = combine(seed, *node.lastTestedAt);
    return seed;
}

} // namespace tarvo
