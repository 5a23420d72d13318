#include "app/Models/NodeItem.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

#include <QHashFunctions>

#include <algorithm>
#include <future>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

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

enum class Member { id, name, source, latency, tested, other };

// The member at the cursor by its name, compared as written: no text is
// made for it unless it holds an escape. The cursor is then on the value.
Member memberAt(StrictJson::Cursor &c)
{
    static constexpr std::pair<QByteArrayView, Member> names[] = {
        {"id", Member::id},
        {"name", Member::name},
        {"source", Member::source},
        {"latencyMilliseconds", Member::latency},
        {"lastTestedAt", Member::tested},
    };
    QByteArray scratch;
    const QByteArrayView given = c.nameUtf8(scratch);
    for (const auto &[name, member] : names)
        if (given == name)
            return member;
    return Member::other;
}

// A short text member (an id, a source) as written, or decoded when it
// holds an escape; the last one read counts.
struct ShortText {
    bool present = false;
    QByteArrayView plain;
    QString decoded;

    void read(StrictJson::Cursor &c)
    {
        present = true;
        plain = c.plainString();
        decoded = plain.isNull() ? c.string() : QString();
    }

    // What `parse` makes of the text; nothing for a plain one longer than
    // any valid value. Bytes of a plain one are widened one by one: ASCII
    // (all a valid value holds) stays, anything else becomes U+FFFD, which
    // no valid value holds either.
    template <typename T, typename Parse>
    std::optional<T> parsed(Parse parse) const
    {
        if (plain.isNull())
            return parse(QStringView(decoded));
        char16_t units[40];
        if (plain.size() > qsizetype(std::size(units)))
            return std::nullopt;
        for (qsizetype i = 0; i < plain.size(); ++i) {
            const auto byte = static_cast<uchar>(plain[i]);
            units[i] = byte < 0x80 ? char16_t(byte) : char16_t(0xFFFD);
        }
        return parse(QStringView(units, plain.size()));
    }
};

// A name without escapes is decoded from its bytes in one go (the checked
// text is well-formed UTF-8), a leading U+FEFF kept.
QString nameAt(StrictJson::Cursor &c)
{
    const QByteArrayView bytes = c.plainString();
    return bytes.isNull() ? c.string() : textOfUtf8(bytes);
}

// The element at the cursor, which is left after it. Plain members are read
// as they stand (the last of a repeated name counting), without a text for
// each name, id and source. Anything else is read again from the element's
// start through fromJson(), which gives the same node or the same failure.
NodeItem elementAt(StrictJson::Cursor &c, qsizetype index, const QString &path)
{
    using Type = StrictJson::Cursor::Type;
    StrictJson::Cursor start = c;
    bool plain = c.peek() == Type::object;
    ShortText id, source;
    std::optional<QString> name;
    std::optional<QJsonValue> latency, tested;
    if (plain) {
        c.enter();
        while (c.next()) {
            const Member member = memberAt(c);
            const Type type = c.peek();
            const bool text = member == Member::id || member == Member::name || member == Member::source;
            const bool number = member == Member::latency || member == Member::tested;
            if (text && type == Type::string) {
                if (member == Member::id)
                    id.read(c);
                else if (member == Member::source)
                    source.read(c);
                else
                    name = nameAt(c);
            } else if (number && type == Type::number) {
                (member == Member::latency ? latency : tested) = c.numberValue();
            } else {
                plain = plain && !text && !number;
                c.skip();
            }
        }
    } else {
        c.skip();
    }
    NodeItem n;
    std::optional<QUuid> uuid;
    if (plain && id.present)
        uuid = id.parsed<QUuid>([](QStringView text) { return JsonCoding::parseUUID(text); });
    std::optional<NodeSource> kind;
    if (plain && source.present)
        kind = source.parsed<NodeSource>([](QStringView text) {
            // A view as a QString without a copy, for the lookup.
            return NodeSource::fromRawValue(QString::fromRawData(text.data(), text.size()));
        });
    if (latency)
        n.latencyMilliseconds = JsonCoding::exactInt64(*latency);
    if (!uuid || !name || !kind || (latency && !n.latencyMilliseconds))
        return NodeItem::fromJson(start.value(), JsonCoding::childPath(path, index));
    n.id = *uuid;
    n.name = std::move(*name);
    n.source = *kind;
    if (tested)
        n.lastTestedAt = ReferenceDate(tested->toDouble());
    return n;
}

// A list this long is read in parts on threads of their own, at most this many.
constexpr qsizetype partedListFrom = 4096;
constexpr unsigned maximumParts = 4;

} // namespace

QList<NodeItem> NodeItem::listFromJson(StrictJson::Cursor &c, const QString &path)
{
    // Where each element starts: stepping over them is quick beside reading
    // them, and a long list (50,000 stored nodes at start-up) is then read
    // in parts at once.
    std::vector<StrictJson::Cursor> starts;
    c.enter();
    while (c.next()) {
        starts.push_back(c);
        c.skip();
    }
    const auto count = qsizetype(starts.size());
    auto readPart = [&starts, &path](qsizetype from, qsizetype to) {
        QList<NodeItem> part;
        part.reserve(to - from);
        for (qsizetype i = from; i < to; ++i) {
            StrictJson::Cursor element = starts[size_t(i)];
            part.append(elementAt(element, i, path));
        }
        return part;
    };
    const qsizetype parts =
        count < partedListFrom ? 1 : std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, maximumParts);
    if (parts == 1)
        return readPart(0, count);
    // The first failure in list order is the one thrown, as when read in
    // one go; parts still running are waited for by their futures.
    std::vector<std::future<QList<NodeItem>>> later;
    for (qsizetype p = 1; p < parts; ++p)
        later.push_back(std::async(std::launch::async, readPart, p * count / parts, (p + 1) * count / parts));
    QList<NodeItem> nodes = readPart(0, count / parts);
    nodes.reserve(count);
    for (auto &part : later)
        nodes.append(part.get());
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
