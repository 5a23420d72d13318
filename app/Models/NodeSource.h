#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

// How the parser found a node: an ordinary node ("subscription") or a group ("selector").
class NodeSource {
public:
    enum Value { subscription, selector };

    constexpr NodeSource(Value value = subscription) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static QList<NodeSource> allCases();
    // Exact and case-sensitive.
    static std::optional<NodeSource> fromRawValue(const QString &raw);
    QString rawValue() const;

    QJsonValue toJson() const;
    // Exact raw value; anything else fails as an invalid raw value.
    static NodeSource fromJson(const QJsonValue &value, const QString &path = {});

private:
    Value m_value;
};

size_t qHash(NodeSource value, size_t seed = 0) noexcept;

} // namespace tarvo
