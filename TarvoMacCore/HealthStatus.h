#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

// Health of the tunnel session. Raw values "unknown", "healthy", "degraded", "offline".
class HealthStatus {
public:
    enum Value { unknown, healthy, degraded, offline };

    constexpr HealthStatus(Value value = unknown) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static QList<HealthStatus> allCases();
    // Exact and case-sensitive.
    static std::optional<HealthStatus> fromRawValue(const QString &raw);
    QString rawValue() const;

    QJsonValue toJson() const;
    // Exact raw value; anything else fails as an invalid raw value.
    static HealthStatus fromJson(const QJsonValue &value, const QString &path = {});

private:
    Value m_value;
};

size_t qHash(HealthStatus value, size_t seed = 0) noexcept;

} // namespace tarvo
