/*
 * Converts health values to and from text and JSON through one constant table, so listing, reading
 * and writing share the same names.
 */
#include "TarvoMacCore/HealthStatus.h"

#include "TarvoMacCore/RawValueTable.h"

#include <QHashFunctions>

namespace tarvo {

namespace {
constexpr RawValueTable<HealthStatus::Value, 4> kRawValues{
    {{{HealthStatus::unknown, "unknown"},
      {HealthStatus::healthy, "healthy"},
      {HealthStatus::degraded, "degraded"},
      {HealthStatus::offline, "offline"}}},
    "HealthStatus"};
} // namespace

QList<HealthStatus> HealthStatus::allCases()
{
    QList<HealthStatus> all;
    // The cases come in the order of the table, and each Value converts implicitly to a
    // HealthStatus.
    for (Value v : kRawValues.allCases())
        all.append(v);
    return all;
}

std::optional<HealthStatus> HealthStatus::fromRawValue(const QString &raw)
{
    if (auto v = kRawValues.find(raw))
        return HealthStatus(*v);
    return std::nullopt;
}

QString HealthStatus::rawValue() const
{
    return kRawValues.text(m_value);
}

QJsonValue HealthStatus::toJson() const
{
    return rawValue();
}

HealthStatus HealthStatus::fromJson(const QJsonValue &value, const QString &path)
{
    return kRawValues.decode(value, path);
}

size_t qHash(HealthStatus value, size_t seed) noexcept
{
    // Going through Value to int makes the hash depend on the enumerator's number alone.
    return ::qHash(static_cast<int>(HealthStatus::Value(value)), seed);
}

} // namespace tarvo
