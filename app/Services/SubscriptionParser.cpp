#include "app/Services/SubscriptionParser.h"

#include "app/Services/StrictBase64.h"
#include "app/Services/StrictUtf8.h"
#include "app/Services/SubscriptionParserError.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/StrictJson.h"
#include "TarvoMacCore/TarvoNodeTypes.h"
#include "TarvoMacCore/TextTrimming.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QUuid>

#include <array>
#include <cerrno>

#include <sys/random.h>

namespace tarvo {

namespace {

// Random (version 4) UUIDs from one bulk draw of the kernel's secure
// generator. QUuid::createUuid() draws per call through RDRAND, which on
// virtual machines costs as much as the whole JSON parse of a large
// subscription.
QList<QUuid> randomUuids(qsizetype count)
{
    // Sixteen bytes per id, so 3 tags need 48. The buffer starts uninitialized, so it must be
    // filled completely before an id is cut from it.
    QByteArray random(count * 16, Qt::Uninitialized);
    qsizetype filled = 0;
    // getrandom may deliver fewer bytes than asked for; each round continues behind the bytes
    // already there.
    while (filled < random.size()) {
        const ssize_t n = getrandom(random.data() + filled, static_cast<size_t>(random.size() - filled), 0);
        if (n > 0) {
            filled += n;
        } else if (n < 0 && errno == EINTR) {
            // A signal arrived before any byte was delivered; nothing is lost, so ask again.
            continue;
        } else {
            break;
        }
    }
    // After any other failure the whole buffer is drawn again from Qt's system generator. Its size
    // is a multiple of 16, so the division into 32-bit words leaves no rest: 48 bytes are 12
    // words.
    if (filled < random.size()) {
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                              random.size() / static_cast<qsizetype>(sizeof(quint32)));
    }
    QList<QUuid> ids;
    ids.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        char *bytes = random.data() + i * 16;
        // The high half of byte 6 holds the version: 0xAB becomes 0x4B.
        bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
        // The top two bits of byte 8 hold the variant, binary 10: 0xFF becomes 0xBF.
        bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
        ids.append(QUuid::fromRfc4122(QByteArrayView(bytes, 16)));
    }
    return ids;
}

} // namespace

SubscriptionParser SubscriptionParser::standard()
{
    SubscriptionParser parser;
    // The document's type is lower-cased before it is looked up here, so an entry with a capital
    // letter would never match.
    parser.groupOutboundTypes = {QStringLiteral("selector"), QStringLiteral("urltest"), QStringLiteral("fallback"),
                                 QStringLiteral("loadbalance")};
    return parser;
}

QList<NodeItem> SubscriptionParser::parseNodes(const QString &text) const
{
    const QString trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        throw SubscriptionParserError::emptyResult();
    // A successful decode does not settle the format. When the decoded bytes list no nodes, the
    // trimmed text itself is still tried as JSON below.
    if (const auto decoded = decodeBase64IfPossible(trimmed)) {
        if (auto nodes = parseNodesFromJSON(*decoded))
            return std::move(*nodes);
    }
    if (auto nodes = parseNodesFromJSON(trimmed.toUtf8()))
        return std::move(*nodes);
    // Also reached by well-formed JSON without a usable outbound; emptyResult is kept for text
    // that is blank after trimming.
    throw SubscriptionParserError::unsupportedFormat();
}

std::optional<QByteArray> SubscriptionParser::decodeBase64IfPossible(const QString &text)
{
    // One table lookup per character: 0 rejects, anything else is the
    // character to keep ('\n' is dropped, "-" and "_" become "+" and "/").
    static const std::array<char, 128> map = [] {
        // Zero-filled by the braces, so a character without an entry below rejects the text.
        std::array<char, 128> m{};
        for (char c = 'A'; c <= 'Z'; ++c)
            m[static_cast<unsigned char>(c)] = c;
        for (char c = 'a'; c <= 'z'; ++c)
            m[static_cast<unsigned char>(c)] = c;
        for (char c = '0'; c <= '9'; ++c)
            m[static_cast<unsigned char>(c)] = c;
        m['+'] = '+';
        m['/'] = '/';
        m['='] = '=';
        m['-'] = '+';
        m['_'] = '/';
        m['\n'] = '\n';
        return m;
    }();
    // Three spare bytes leave room for the longest padding the loop below can append.
    QByteArray normalized(text.size() + 3, Qt::Uninitialized);
    char *out = normalized.data();
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // Outside [A-Za-z0-9+/=]: not Base64 (JSON stops here at its "{").
        const char mapped = c < 128 ? map[c] : 0;
        if (mapped == 0)
            return std::nullopt;
        if (mapped != '\n')
            *out++ = mapped;
    }
    // Counts what was kept; it is shorter than the text when line feeds were dropped.
    qsizetype length = out - normalized.data();
    if (length == 0)
        return std::nullopt;
    // "YWI" has 3 characters and gets one "=", giving "YWI=". Text that is already padded to a
    // multiple of four stays as it is.
    while (length % 4 != 0)
        normalized[length++] = '=';
    normalized.truncate(length);
    auto bytes = StrictBase64::decode(normalized);
    // Ordinary words can consist of Base64 characters alone and decode to arbitrary bytes; the
    // UTF-8 check turns away results that cannot be JSON text.
    if (!bytes || !StrictUtf8::isValid(*bytes))
        return std::nullopt;
    return bytes;
}

QStringList SubscriptionParser::uniquePreservingOrder(const QStringList &texts)
{
    QStringList result;
    result.reserve(texts.size());
    // The set answers whether a text was seen, the list keeps the order: a, b, a gives a, b.
    QSet<QString> seen;
    seen.reserve(texts.size());
    for (const QString &t : texts) {
        if (seen.contains(t))
            continue;
        seen.insert(t);
        result.append(t);
    }
    return result;
}

namespace {

// One member of an outbound as read: the last occurrence of its name counts.
struct TextMember {
    bool isText = false;
    QString text;

    void read(StrictJson::Cursor &c)
    {
        isText = c.peek() == StrictJson::Cursor::Type::string;
        if (isText)
            text = c.string();
        else
            c.skip();
    }
};

// The member's name as UTF-8, borrowed from the text when it holds no escape.
} // namespace

std::optional<QList<NodeItem>> SubscriptionParser::parseNodesFromJSON(const QByteArray &utf8) const
{
    using Type = StrictJson::Cursor::Type;
    // The strict reader: a document Qt's reader would take with other tags
    // (a leading U+FEFF dropped) or that the daemon would refuse never lists.
    // It is walked, not built: only the outbounds' type and tag are read.
    std::optional<StrictJson::Cursor> root;
    try {
        root = StrictJson::cursor(utf8);
    } catch (const JsonDecodingError &) {
        return std::nullopt;
    }
    StrictJson::Cursor &c = *root;
    if (c.peek() != Type::object)
        return std::nullopt;
    // The last "outbounds" member counts; the walk starts there.
    std::optional<StrictJson::Cursor> outbounds;
    QByteArray scratch;
    c.enter();
    while (c.next()) {
        if (c.nameUtf8(scratch) == QByteArrayView("outbounds"))
            outbounds = c;
        c.skip();
    }

    QStringList proxyTags;
    QStringList groupTags;
    if (outbounds && outbounds->peek() == Type::array) {
        const auto &supported = TarvoNodeTypes::supportedOutboundTypes();
        StrictJson::Cursor &list = *outbounds;
        list.enter();
        while (list.next()) {
            // An entry that is not an object lists nothing at all.
            if (list.peek() != Type::object) {
                proxyTags.clear();
                groupTags.clear();
                break;
            }
            list.enter();
            TextMember protocol, type, tag;
            while (list.next()) {
                const QByteArrayView name = list.nameUtf8(scratch);
                if (name == QByteArrayView("type"))
                    type.read(list);
                else if (name == QByteArrayView("tag"))
                    tag.read(list);
                else if (name == QByteArrayView("protocol"))
                    protocol.read(list);
                else
                    list.skip();
            }
            const TextMember &kindMember = protocol.isText ? protocol : type;
            if (!kindMember.isText || !tag.isText || tag.text.isEmpty())
                continue;
            const QString kind = kindMember.text.toLower();
            if (supported.contains(kind))
                proxyTags.append(std::move(tag.text));
            else if (groupOutboundTypes.contains(kind))
                groupTags.append(std::move(tag.text));
        }
    }
    if (proxyTags.isEmpty() && groupTags.isEmpty())
        return std::nullopt;

    const bool proxies = !proxyTags.isEmpty();
    const QStringList tags = uniquePreservingOrder(proxies ? proxyTags : groupTags);
    const QList<QUuid> ids = randomUuids(tags.size());
    QList<NodeItem> nodes;
    nodes.reserve(tags.size());
    for (const QString &tag : tags) {
        NodeSource source = NodeSource::selector;
        if (proxies) {
            const QString lower = tag.toLower();
            const bool group = lower.contains(QLatin1StringView("select")) || lower.contains(QLatin1StringView("auto"))
                || lower.contains(QLatin1StringView("urltest"));
            source = group ? NodeSource::selector : NodeSource::subscription;
        }
        NodeItem node;
        node.id = ids.at(nodes.size());
        node.name = tag;
        node.source = source;
        nodes.append(std::move(node));
    }
    return nodes;
}

} // namespace tarvo
