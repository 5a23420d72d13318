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

namespace {

// One member as read, the last occurrence of its name counting: the expected
// kind of value as it is, anything else kept as a value so that the failure
// is the one fromJson() gives.
template <typename T>
struct Slot {
    bool seen = false;
    std::optional<T> plain;
    QJsonValue other;

    void set(T value)
    {
        seen = true;
        plain = std::move(value);
        other = QJsonValue();
    }
    void setOther(QJsonValue value)
    {
        seen = true;
        plain.reset();
        other = std::move(value);
    }
    // The member as fromJson() would find it in its object, for a failure.
    QJsonObject asObject(const QString &key) const
    {
        QJsonObject o;
        if (plain)
            o.insert(key, QJsonValue(*plain));
        else if (seen)
            o.insert(key, other);
        return o;
    }
};

} // namespace

QList<NodeItem> NodeItem::listFromJson(StrictJson::Cursor &c, const QString &path)
{
    using namespace JsonCoding;
    using Type = StrictJson::Cursor::Type;
    const QString idKey = QStringLiteral("id");
    const QString nameKey = QStringLiteral("name");
    const QString sourceKey = QStringLiteral("source");
    const QString latencyKey = QStringLiteral("latencyMilliseconds");
    const QString testedKey = QStringLiteral("lastTestedAt");

    QList<NodeItem> nodes;
    c.enter();
    for (qsizetype index = 0; c.next(); ++index) {
        // Paths are made only for a failure.
        auto at = [&] { return childPath(path, index); };
        if (c.peek() != Type::object) {
            fromJson(c.value(), at()); // throws as for any element that is not an object
            continue;
        }
        Slot<QString> id, name, source;
        Slot<QJsonValue> latency, tested;
        c.enter();
        while (c.next()) {
            const QString key = c.name();
            Slot<QString> *text = key == idKey ? &id : key == nameKey ? &name : key == sourceKey ? &source : nullptr;
            Slot<QJsonValue> *number = key == latencyKey ? &latency : key == testedKey ? &tested : nullptr;
            if (text) {
                if (c.peek() == Type::string)
                    text->set(c.string());
                else
                    text->setOther(c.value());
            } else if (number) {
                if (c.peek() == Type::number)
                    number->set(c.numberValue());
                else
                    number->setOther(c.value());
            } else {
                c.skip();
            }
        }

        // Each member as fromJson() takes it; a value that does not read goes
        // through fromJson()'s own helper for its failure.
        NodeItem n;
        std::optional<QUuid> uuid = id.plain ? parseUUID(*id.plain) : std::nullopt;
        n.id = uuid ? *uuid : requireUUID(id.asObject(idKey), idKey, at());
        n.name = name.plain ? *name.plain : requireString(name.asObject(nameKey), nameKey, at());
        std::optional<NodeSource> kind = source.plain ? NodeSource::fromRawValue(*source.plain) : std::nullopt;
        n.source = kind ? *kind
                        : NodeSource::fromJson(requiredMember(source.asObject(sourceKey), sourceKey, at()),
                                               childPath(at(), sourceKey));
        n.latencyMilliseconds = latency.plain ? exactInt64(*latency.plain) : std::nullopt;
        if (!n.latencyMilliseconds && latency.seen)
            n.latencyMilliseconds = optionalInt64(latency.asObject(latencyKey), latencyKey, at());
        if (tested.plain)
            n.lastTestedAt = ReferenceDate(tested.plain->toDouble());
        else if (tested.seen)
            n.lastTestedAt = optionalDate(tested.asObject(testedKey), testedKey, at());
        nodes.append(std::move(n));
    }
    return nodes;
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
