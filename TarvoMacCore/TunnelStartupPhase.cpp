#include "TarvoMacCore/TunnelStartupPhase.h"

#include "TarvoMacCore/JsonCoding.h"

#include <QHashFunctions>

namespace tarvo {

QList<TunnelStartupPhase> TunnelStartupPhase::allCases()
{
    return {idle, preparing, ready, failed};
}

std::optional<TunnelStartupPhase> TunnelStartupPhase::fromRawValue(const QString &raw)
{
    if (raw == u"idle")
        return TunnelStartupPhase(idle);
    if (raw == u"preparing")
        return TunnelStartupPhase(preparing);
    if (raw == u"ready")
        return TunnelStartupPhase(ready);
    if (raw == u"failed")
        return TunnelStartupPhase(failed);
    return std::nullopt;
}

QString TunnelStartupPhase::rawValue() const
{
    switch (m_value) {
    case idle:
        return QStringLiteral("idle");
    case preparing:
        return QStringLiteral("preparing");
    case ready:
        return QStringLiteral("ready");
    case failed:
        return QStringLiteral("failed");
    }
    return {};
}

QJsonValue TunnelStartupPhase::toJson() const
{
    return rawValue();
}

TunnelStartupPhase TunnelStartupPhase::fromJson(const QJsonValue &value, const QString &path)
{
    const QString text = JsonCoding::stringValue(value, path);
    if (auto v = fromRawValue(text))
        return *v;
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, path,
                            QStringLiteral("Cannot initialize TunnelStartupPhase from invalid String value %1").arg(text));
}

size_t qHash(TunnelStartupPhase value, size_t seed) noexcept
{
    return ::qHash(static_cast<int>(TunnelStartupPhase::Value(value)), seed);
}

} // namespace tarvo
