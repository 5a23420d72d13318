/*
 * Converts the two routing modes to and from raw strings and JSON, and gives them localized
 * titles. toJson writes what rawValue returns and fromJson reads through fromRawValue, so both
 * mappings must change together.
 */
#include "TarvoMacCore/TunnelMode.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QHashFunctions>

namespace tarvo {

QList<TunnelMode> TunnelMode::allCases()
{
    return {rule, global};
}

std::optional<TunnelMode> TunnelMode::fromRawValue(const QString &raw)
{
    if (raw == u"rule")
        return TunnelMode(rule);
    if (raw == u"global")
        return TunnelMode(global);
    return std::nullopt;
}

QString TunnelMode::rawValue() const
{
    // Any value other than global is written as "rule", so a new mode needs its own branch here.
    return m_value == global ? QStringLiteral("global") : QStringLiteral("rule");
}

QString TunnelMode::displayTitle() const
{
    if (m_value == global)
        return localized("Global", "Global proxy mode");
    return localized("Rule", "Rule proxy mode");
}

QJsonValue TunnelMode::toJson() const
{
    return rawValue();
}

TunnelMode TunnelMode::fromJson(const QJsonValue &value, const QString &path)
{
    const QString text = JsonCoding::stringValue(value, path);
    // fromRawValue is exact, so the text is lower-cased first: "GLOBAL" is accepted. The error
    // below quotes the text before lower-casing.
    if (auto mode = fromRawValue(text.toLower()))
        return *mode;
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, path,
                            QStringLiteral("Unsupported tunnel mode: %1").arg(text));
}

size_t qHash(TunnelMode mode, size_t seed) noexcept
{
    // The cast to int selects Qt's integer hash.
    return ::qHash(static_cast<int>(TunnelMode::Value(mode)), seed);
}

} // namespace tarvo
