#include "app/Services/SubscriptionParser.h"

#include "app/Services/StrictBase64.h"
#include "app/Services/StrictUtf8.h"
#include "app/Services/SubscriptionParserError.h"
#include "TarvoMacCore/TarvoNodeTypes.h"
#include "TarvoMacCore/TextTrimming.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

namespace tarvo {

SubscriptionParser SubscriptionParser::standard()
{
    SubscriptionParser parser;
    parser.groupOutboundTypes = {QStringLiteral("selector"), QStringLiteral("urltest"), QStringLiteral("fallback"),
                                 QStringLiteral("loadbalance")};
    return parser;
}

QList<NodeItem> SubscriptionParser::parseNodes(const QString &text) const
{
    const QString trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        throw SubscriptionParserError::emptyResult();
    if (const auto decoded = decodeBase64IfPossible(trimmed)) {
        if (auto nodes = parseNodesFromJSON(*decoded))
            return std::move(*nodes);
    }
    if (auto nodes = parseNodesFromJSON(trimmed.toUtf8()))
        return std::move(*nodes);
    throw SubscriptionParserError::unsupportedFormat();
}

std::optional<QByteArray> SubscriptionParser::decodeBase64IfPossible(const QString &text)
{
    QByteArray normalized;
    normalized.reserve(text.size() + 3);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\n')
            continue;
        char out;
        if (c == u'-')
            out = '+';
        else if (c == u'_')
            out = '/';
        else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
                 || c == u'/' || c == u'=')
            out = static_cast<char>(c);
        else
            return std::nullopt; // outside [A-Za-z0-9+/=]: not Base64 (JSON fails here at its first "{")
        normalized.append(out);
    }
    if (normalized.isEmpty())
        return std::nullopt;
    while (normalized.size() % 4 != 0)
        normalized.append('=');
    auto bytes = StrictBase64::decode(normalized);
    if (!bytes || !StrictUtf8::isValid(*bytes))
        return std::nullopt;
    return bytes;
}

QStringList SubscriptionParser::uniquePreservingOrder(const QStringList &texts)
{
    QStringList result;
    result.reserve(texts.size());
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

std::optional<QList<NodeItem>> SubscriptionParser::parseNodesFromJSON(const QByteArray &utf8) const
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    const QJsonObject root = document.object();
    const QJsonValue outbounds = root.value(QLatin1StringView("outbounds"));
    QStringList proxyTags;
    QStringList groupTags;
    if (outbounds.isArray()) {
        const QJsonArray entries = outbounds.toArray();
        bool allObjects = true;
        for (const QJsonValue &entry : entries) {
            if (!entry.isObject()) {
                allObjects = false;
                break;
            }
        }
        if (allObjects) {
            const auto &supported = TarvoNodeTypes::supportedOutboundTypes();
            for (const QJsonValue &entry : entries) {
                const QJsonObject object = entry.toObject();
                QJsonValue type = object.value(QLatin1StringView("protocol"));
                if (!type.isString())
                    type = object.value(QLatin1StringView("type"));
                if (!type.isString())
                    continue;
                const QJsonValue tag = object.value(QLatin1StringView("tag"));
                if (!tag.isString())
                    continue;
                QString tagText = tag.toString();
                if (tagText.isEmpty())
                    continue;
                const QString kind = type.toString().toLower();
                if (supported.contains(kind))
                    proxyTags.append(std::move(tagText));
                else if (groupOutboundTypes.contains(kind))
                    groupTags.append(std::move(tagText));
            }
        }
    }
    if (proxyTags.isEmpty() && groupTags.isEmpty())
        return std::nullopt;

    const bool proxies = !proxyTags.isEmpty();
    const QStringList tags = uniquePreservingOrder(proxies ? proxyTags : groupTags);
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
        node.id = QUuid::createUuid();
        node.name = tag;
        node.source = source;
        nodes.append(std::move(node));
    }
    return nodes;
}

} // namespace tarvo
