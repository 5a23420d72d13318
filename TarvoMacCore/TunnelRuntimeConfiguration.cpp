/*
 * Compares run requests and converts them to and from JSON. The document is held as CompactText
 * but crosses JSON as plain text, so writing inflates it and reading packs it again.
 */
#include "TarvoMacCore/TunnelRuntimeConfiguration.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"

namespace tarvo {

bool TunnelRuntimeConfiguration::operator==(const TunnelRuntimeConfiguration &other) const
{
    // Past this check both names are present or both are absent, so other.selectedNodeName can be
    // dereferenced whenever this side has a name.
    if (selectedNodeName.has_value() != other.selectedNodeName.has_value())
        return false;
    if (selectedNodeName && !canonicallyEqual(*selectedNodeName, *other.selectedNodeName))
        return false;
    // The mode is compared first, so a difference there spares the comparison of two whole
    // documents.
    return mode == other.mode && canonicallyEqualCompact(rawSubscription, other.rawSubscription);
}

QJsonObject TunnelRuntimeConfiguration::toJson() const
{
    QJsonObject o;
    QByteArray document;
    // Only the inflation is inside the try, so callers see a damaged document as an encoding error
    // like other JSON failures.
    try {
        document = rawSubscription.utf8();
    } catch (const CompactTextError &) {
        throw JsonEncodingError(QStringLiteral("rawSubscription: the subscription text does not inflate"));
    }
    o.insert(QStringLiteral("rawSubscription"), textOfUtf8(document));
    if (selectedNodeName)
        o.insert(QStringLiteral("selectedNodeName"), *selectedNodeName);
    o.insert(QStringLiteral("mode"), mode.toJson());
    return o;
}

TunnelRuntimeConfiguration TunnelRuntimeConfiguration::fromJson(const QJsonValue &value, const QString &path)
{
    using namespace JsonCoding;
    const QJsonObject o = objectValue(value, path);
    TunnelRuntimeConfiguration c;
    c.rawSubscription = CompactText(requireString(o, QStringLiteral("rawSubscription"), path).toUtf8());
    c.selectedNodeName = optionalString(o, QStringLiteral("selectedNodeName"), path);
    // The mode is given its own child path, so a failure can be reported against that member and
    // not the whole object.
    c.mode = TunnelMode::fromJson(requiredMember(o, QStringLiteral("mode"), path), childPath(path, QStringLiteral("mode")));
    return c;
}

} // namespace tarvo
