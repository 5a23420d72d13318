#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

// Startup phase the daemon reports. Raw values "idle", "preparing", "ready", "failed".
class TunnelStartupPhase {
public:
    enum Value { idle, preparing, ready, failed };

    constexpr TunnelStartupPhase(Value value = idle) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static QList<TunnelStartupPhase> allCases();
    // Exact and case-sensitive.
    static std::optional<TunnelStartupPhase> fromRawValue(const QString &raw);
    QString rawValue() const;

    QJsonValue toJson() const;
    // Exact raw value; anything else fails as an invalid raw value.
    static TunnelStartupPhase fromJson(const QJsonValue &value, const QString &path = {});

private:
    Value m_value;
};

size_t qHash(TunnelStartupPhase value, size_t seed = 0) noexcept;

} // namespace tarvo
