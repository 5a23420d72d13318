#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

// Routing mode of the tunnel. Raw values "rule" and "global".
class TunnelMode {
public:
    enum Value { rule, global };

    constexpr TunnelMode(Value value = rule) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // [rule, global]
    static QList<TunnelMode> allCases();
    // Exact and case-sensitive: "Global" gives nothing.
    static std::optional<TunnelMode> fromRawValue(const QString &raw);
    QString rawValue() const;
    // Identity for lists: the raw value.
    QString id() const { return rawValue(); }

    // Localized "Rule" / "Global".
    QString displayTitle() const;

    QJsonValue toJson() const;
    // Any letter case of a mode name; other strings fail with
    // "Unsupported tunnel mode: <string as read>".
    static TunnelMode fromJson(const QJsonValue &value, const QString &path = {});

private:
    Value m_value;
};

size_t qHash(TunnelMode mode, size_t seed = 0) noexcept;

} // namespace tarvo
