// Subscription documents from the network: the JSON walk (beside the same
// reading of the built tree) and the Base64 detection with its strict
// decoder.
#include "app/Services/StrictBase64.h"
#include "app/Services/StrictUtf8.h"
#include "app/Services/SubscriptionParser.h"
#include "app/Services/SubscriptionParserError.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TarvoNodeTypes.h"
#include "TarvoMacCore/TextTrimming.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void parse(const tarvo::SubscriptionParser &parser, const QString &text)
{
    try {
        const auto nodes = parser.parseNodes(text);
        check(!nodes.isEmpty());
        QSet<QString> names;
        for (const auto &node : nodes) {
            check(!node.name.isEmpty());
            check(!node.id.isNull());
            check(!names.contains(node.name));
            names.insert(node.name);
        }
    } catch (const tarvo::SubscriptionParserError &) {
    }
}

// The names the parser lists, read from the document's built tree: the walk
// over the text must list the same ones.
QStringList namesFromTree(const tarvo::SubscriptionParser &parser, const QByteArray &utf8)
{
    const auto document = tarvo::JsonCoding::objectDocument(utf8);
    if (!document)
        return {};
    const QJsonValue outbounds = document->value(QLatin1StringView("outbounds"));
    if (!outbounds.isArray())
        return {};
    QStringList proxies, groups;
    for (const QJsonValue &entry : outbounds.toArray()) {
        if (!entry.isObject())
            return {};
        const QJsonObject o = entry.toObject();
        QJsonValue type = o.value(QLatin1StringView("protocol"));
        if (!type.isString())
            type = o.value(QLatin1StringView("type"));
        const QJsonValue tag = o.value(QLatin1StringView("tag"));
        if (!type.isString() || !tag.isString() || tag.toString().isEmpty())
            continue;
        const QString kind = type.toString().toLower();
        if (tarvo::TarvoNodeTypes::supportedOutboundTypes().contains(kind))
            proxies.append(tag.toString());
        else if (parser.groupOutboundTypes.contains(kind))
            groups.append(tag.toString());
    }
    return tarvo::SubscriptionParser::uniquePreservingOrder(proxies.isEmpty() ? groups : proxies);
}

void compareWithTree(const tarvo::SubscriptionParser &parser, const QByteArray &bytes)
{
    const auto text = tarvo::StrictUtf8::decode(bytes);
    if (!text || tarvo::SubscriptionParser::decodeBase64IfPossible(tarvo::trimmingWhitespaceAndNewlines(*text)))
        return;
    QStringList listed;
    try {
        for (const auto &node : parser.parseNodes(*text))
            listed.append(node.name);
    } catch (const tarvo::SubscriptionParserError &) {
    }
    check(listed == namesFromTree(parser, tarvo::trimmingWhitespaceAndNewlines(*text).toUtf8()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const tarvo::SubscriptionParser parser = tarvo::SubscriptionParser::standard();
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // Only well-formed UTF-8 reaches the parser from the importer; lossy text
    // is fed as well since the parser must take any text.
    if (const auto text = tarvo::StrictUtf8::decode(bytes))
        parse(parser, *text);
    else
        parse(parser, QString::fromUtf8(bytes));

    compareWithTree(parser, bytes);

    // The same bytes as a Base64 body of themselves.
    parse(parser, QString::fromLatin1(bytes.toBase64()));

    // Strict decoding: what decodes re-encodes to the same length and
    // decodes back to itself.
    if (const auto decoded = tarvo::StrictBase64::decode(bytes)) {
        const QByteArray again = decoded->toBase64();
        check(again.size() == bytes.size());
        check(tarvo::StrictBase64::decode(again) == decoded);
    }
    const auto roundTrip = tarvo::StrictBase64::decode(bytes.toBase64());
    check(roundTrip && *roundTrip == bytes);
    return 0;
}
