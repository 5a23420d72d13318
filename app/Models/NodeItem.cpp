#include "app/Models/NodeItem.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

#include <QHashFunctions>

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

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

// The element at the cursor, which is left after it. Each known member is
// read at its last occurrence (the last of a repeated name counts), plain
// ones as they stand, without a text for each id and source. A node that
// does not read this way fails through fromJson() on its known members
// alone, which gives the same failure as on the whole element.
NodeItem elementAt(StrictJson::Cursor &c, qsizetype index, const QString &path)
{
    using Type = StrictJson::Cursor::Type;
    const auto fail = [&](const QJsonValue &value) {
        return NodeItem::fromJson(value, JsonCoding::childPath(path, index));
    };
    if (c.peek() != Type::object)
        return fail(JsonCoding::shallowValue(c));
    // Where the last occurrence of each known member's value stands; the
    // texts are read on the way (a later occurrence reads again).
    constexpr int known = int(Member::other);
    std::optional<StrictJson::Cursor> at[known];
    ShortText id, source;
    std::optional<QString> name;
    QJsonValue latency, tested;
    c.enter();
    while (c.next()) {
        const Member member = memberAt(c);
        if (member == Member::other) {
            c.skip();
            continue;
        }
        at[int(member)] = c;
        const Type type = c.peek();
        const bool text = member == Member::id || member == Member::name || member == Member::source;
        if (text && type == Type::string) {
            if (member == Member::id)
                id.read(c);
            else if (member == Member::source)
                source.read(c);
            else
                name = nameAt(c);
        } else if (!text && type == Type::number) {
            (member == Member::latency ? latency : tested) = c.numberValue();
        } else {
            c.skip();
        }
    }
    const auto typeOf = [&at](Member m) { return at[int(m)] ? std::optional(at[int(m)]->peek()) : std::nullopt; };
    const auto isNumberOrNull = [&typeOf](Member m) {
        const auto type = typeOf(m);
        return !type || type == Type::number || type == Type::null;
    };
    bool plain = typeOf(Member::id) == Type::string && typeOf(Member::name) == Type::string
        && typeOf(Member::source) == Type::string && isNumberOrNull(Member::latency) && isNumberOrNull(Member::tested);
    NodeItem n;
    if (plain) {
        const std::optional<QUuid> uuid = id.parsed<QUuid>([](QStringView text) { return JsonCoding::parseUUID(text); });
        const std::optional<NodeSource> kind = source.parsed<NodeSource>([](QStringView text) {
            // A view as a QString without a copy, for the lookup.
            return NodeSource::fromRawValue(QString::fromRawData(text.data(), text.size()));
        });
        if (typeOf(Member::latency) == Type::number) {
            n.latencyMilliseconds = JsonCoding::exactInt64(latency);
            plain = plain && n.latencyMilliseconds;
        }
        plain = plain && uuid && kind;
        if (plain) {
            n.id = *uuid;
            n.name = std::move(*name);
            n.source = *kind;
            if (typeOf(Member::tested) == Type::number)
                n.lastTestedAt = ReferenceDate(tested.toDouble());
            return n;
        }
    }
    static const QString keys[known] = {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("source"),
                                        QStringLiteral("latencyMilliseconds"), QStringLiteral("lastTestedAt")};
    QJsonObject members;
    for (int m = 0; m < known; ++m)
        if (at[m])
            members.insert(keys[m], JsonCoding::shallowValue(*at[m]));
    return fail(members);
}

// A long list is read in parts on threads of their own, at most this many.
constexpr qsizetype partedListFrom = 4096;
constexpr unsigned maximumParts = 4;
// One place in the list is kept per this many elements, where a part may
// begin: the scan holds a few hundred bytes per thousand elements, however
// small they are.
constexpr qsizetype elementsPerMark = 1024;
// A valid element takes more bytes than this ({"id":"<36 digits>",
// "name":"","source":"selector"} is 75): so a span of text holds fewer nodes
// than its length over this.
constexpr qsizetype shortestNodeBytes = 48;

} // namespace

QList<NodeItem> NodeItem::listFromJson(StrictJson::Cursor &c, const QString &path, ListReading *reading)
{
    using Type = StrictJson::Cursor::Type;
    // A first pass steps over the elements (quick beside reading them) and
    // keeps a place every `elementsPerMark`, so a long list (50,000 stored
    // nodes at start-up) is then read in parts at once. It stops at the
    // first element that is not an object: that one fails, and only the
    // elements before it are read, for a failure that comes first.
    std::vector<StrictJson::Cursor> marks;
    const StrictJson::Cursor listStart = c;
    c.enter();
    qsizetype count = 0;
    std::optional<StrictJson::Cursor> notObject;
    while (c.next()) {
        if (count % elementsPerMark == 0)
            marks.push_back(c);
        if (c.peek() != Type::object) {
            notObject = c;
            break;
        }
        c.skip();
        ++count;
    }
    const qsizetype textBytes = c.bytesSince(listStart);
    if (reading)
        reading->marksHeld = qsizetype(marks.size());

    // Each part stops at its first failure, and at an element past one that
    // an earlier part has already met: the first failure in list order is
    // the one thrown, as when read in one go.
    std::atomic<qsizetype> firstFailure{count};
    std::atomic<qsizetype> elementsRead{0};
    struct Part {
        QList<NodeItem> nodes;
        std::optional<JsonDecodingError> failure;
    };
    auto readPart = [&](qsizetype fromMark, qsizetype toMark) {
        Part part;
        const qsizetype from = fromMark * elementsPerMark;
        const qsizetype to = std::min(count, toMark * elementsPerMark);
        if (from >= to)
            return part;
        part.nodes.reserve(std::min(to - from, textBytes / shortestNodeBytes * (to - from) / count + 1));
        StrictJson::Cursor element = marks[size_t(fromMark)];
        for (qsizetype i = from; i < to && i < firstFailure.load(std::memory_order_relaxed); ++i) {
            if (i > from)
                element.next();
            elementsRead.fetch_add(1, std::memory_order_relaxed);
            try {
                part.nodes.append(elementAt(element, i, path));
            } catch (const JsonDecodingError &error) {
                part.failure = error;
                qsizetype seen = firstFailure.load();
                while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                }
                break;
            }
        }
        return part;
    };
    const qsizetype markCount = (count + elementsPerMark - 1) / elementsPerMark;
    const qsizetype parts = count < partedListFrom
        ? 1
        : std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, std::min<qsizetype>(maximumParts, markCount));
    std::vector<Part> done;
    done.reserve(size_t(parts));
    {
        std::vector<std::future<Part>> later;
        for (qsizetype p = 1; p < parts; ++p)
            later.push_back(std::async(std::launch::async, readPart, p * markCount / parts, (p + 1) * markCount / parts));
        done.push_back(readPart(0, markCount / parts));
        for (auto &part : later)
            done.push_back(part.get());
    }
    if (reading)
        reading->elementsRead = elementsRead.load();
    for (const Part &part : done)
        if (part.failure)
            throw *part.failure;
    if (notObject)
        elementAt(*notObject, count, path); // throws
    QList<NodeItem> nodes = std::move(done.front().nodes);
    nodes.reserve(count);
    for (size_t p = 1; p < done.size(); ++p)
        nodes.append(std::move(done[p].nodes));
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
