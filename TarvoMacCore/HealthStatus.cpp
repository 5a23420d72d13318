#include "TarvoMacCore/HealthStatus.h"

#include "TarvoMacCore/JsonCoding.h"

#include <QHashFunctions>

namespace tarvo {

QList<HealthStatus> HealthStatus::allCases()
{
    return {unknown, healthy, degraded, offline};
}

std::optional<HealthStatus> HealthStatus::fromRawValue(const QString &raw)
{
    if (raw == u"unknown")
        return HealthStatus(unknown);
    if (raw == u"healthy")
        return HealthStatus(healthy);
    if (raw == u"degraded")
        return HealthStatus(degraded);
    if (raw == u"offline")
        return HealthStatus(offline);
    return std::nullopt;
}

QString HealthStatus::rawValue() const
{
    switch (m_value) {
    case unknown:
        return QStringLiteral("unknown");
    case healthy:
        return QStringLiteral("healthy");
    case degraded:
        return QStringLiteral("degraded");
    case offline:
        return QStringLiteral("offline");
    }
    return {};
}

QJsonValue HealthStatus::toJson() const
{
    return rawValue();
}

HealthStatus HealthStatus::fromJson(const QJsonValue &value, const QString &path)
{
    const QString text = JsonCoding::stringValue(value, path);
    if (auto v = fromRawValue(text))
        return *v;
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, path,
                            QStringLiteral("Cannot initialize HealthStatus from invalid String value %1").arg(text));
}

size_t qHash(HealthStatus value, size_t seed) noexcept
{
    return ::qHash(static_cast<int>(HealthStatus::Value(value)), seed);
}

} // namespace tarvo
