/*
 * Compares, hashes and converts proxy nodes. A node goes out either as a QJsonObject or straight
 * to a text writer, and comes back from a parsed value or, for a whole list, from a text cursor.
 * The list reader handles ordinary elements itself and hands the rest to fromJson(), so its idea
 * of a valid node must stay in step with that method. Equality and hashing must change together,
 * since both cover the same five members.
 */
#include "app/Models/NodeItem.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

#include <QHashFunctions>

namespace tarvo {

bool NodeItem::operator==(const NodeItem &other) const
{
    // Names match by canonical equivalence, so "é" as one code point equals "e" followed by a
    // combining accent; the other members match exactly.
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

QList<NodeItem> NodeItem::listFromJson(StrictJson::Cursor &c, const QString &path)
{
    using Type = StrictJson::Cursor::Type;
    const QString idKey = QStringLiteral("id");
    const QString nameKey = QStringLiteral("name");
    const QString sourceKey = QStringLiteral("source");
    const QString latencyKey = QStringLiteral("latencyMilliseconds");
    const QString testedKey = QStringLiteral("lastTestedAt");

    QList<NodeItem> nodes;
    c.enter();
    for (qsizetype index = 0; c.next(); ++index) {
        // Plain members are read as they stand (the last of a repeated name
        // counting). Anything else is read again from the element's start
        // through fromJson(), which gives the same node or the same failure.
        StrictJson::Cursor start = c;
        bool plain = c.peek() == Type::object;
        std::optional<QString> id, name, source;
        std::optional<QJsonValue> latency, tested;
        if (plain) {
            c.enter();
            while (c.next()) {
                const QString key = c.name();
                const Type type = c.peek();
                // Points at the slot for a known name. An unknown name gets neither pointer, and
                // its value is skipped without spoiling the plain reading.
                std::optional<QString> *text = key == idKey ? &id : key == nameKey ? &name : key == sourceKey ? &source : nullptr;
                std::optional<QJsonValue> *number = key == latencyKey ? &latency : key == testedKey ? &tested : nullptr;
                if (text && type == Type::string) {
                    *text = c.string();
                } else if (number && type == Type::number) {
                    *number = c.numberValue();
                } else {
                    // A known member of another type, such as a null latency, rules out the plain
                    // reading, but the loop goes on so that c still gets past the element.
                    plain = plain && !text && !number;
                    c.skip();
                }
            }
        } else {
            c.skip();
        }
        NodeItem n;
        const std::optional<QUuid> uuid = plain && id ? JsonCoding::parseUUID(*id) : std::nullopt;
        const std::optional<NodeSource> kind = plain && source ? NodeSource::fromRawValue(*source) : std::nullopt;
        // A latency that exactInt64() turns down stays empty here, which the test below tells
        // apart from a latency that was never given.
        if (latency)
            n.latencyMilliseconds = JsonCoding::exactInt64(*latency);
        // A false plain needs no test of its own, since it has already left uuid empty.
        if (!uuid || !name || !kind || (latency && !n.latencyMilliseconds)) {
            // start still stands at this element because it was copied before c moved. The index
            // goes into the path, so a bad third node is reported under 2.
            nodes.append(fromJson(start.value(), JsonCoding::childPath(path, index)));
            continue;
        }
        n.id = *uuid;
        n.name = std::move(*name);
        n.source = *kind;
        if (tested)
            n.lastTestedAt = ReferenceDate(tested->toDouble());
        nodes.append(std::move(n));
    }
    return nodes;
}

size_t qHash(const NodeItem &node, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, node.id);
    // Normal form C gives both spellings of "é" the same text; hashing the name as stored would
    // let equal nodes hash differently.
    seed = combine(seed, node.name.normalized(QString::NormalizationForm_C));
    seed = combine(seed, node.source.rawValue());
    // The flag keeps a missing latency apart from a latency of 0: the first adds 0, the second
    // adds 1 and then 0.
    seed = combine(seed, node.latencyMilliseconds ? 1 : 0);
    if (node.latencyMilliseconds)
        seed = combine(seed, *node.latencyMilliseconds);
    seed = combine(seed, node.lastTestedAt ? 1 : 0);
    if (node.lastTestedAt)
        seed = combine(seed, *node.lastTestedAt);
    return seed;
}

} // namespace tarvo
