/*
 * Ties each node kind to its stored spelling through one constant table, used alike for listing,
 * parsing, writing and JSON decoding.
 */
#include "app/Models/NodeSource.h"

#include "TarvoMacCore/RawValueTable.h"

#include <QHashFunctions>

namespace tarvo {

namespace {
// Stored JSON holds these spellings, so changing one makes data saved under the old text fail to
// decode.
constexpr RawValueTable<NodeSource::Value, 2> kRawValues{
    {{{NodeSource::subscription, "subscription"},
      {NodeSource::selector, "selector"}}},
    "NodeSource"};
} // namespace

QList<NodeSource> NodeSource::allCases()
{
    QList<NodeSource> all;
    for (Value v : kRawValues.allCases())
        all.append(v);
    return all;
}

std::optional<NodeSource> NodeSource::fromRawValue(const QString &raw)
{
    if (auto v = kRawValues.find(raw))
        return NodeSource(*v);
    return std::nullopt;
}

QString NodeSource::rawValue() const
{
    return kRawValues.text(m_value);
}

QJsonValue NodeSource::toJson() const
{
    return rawValue();
}

NodeSource NodeSource::fromJson(const QJsonValue &value, const QString &path)
{
    return kRawValues.decode(value, path);
}

size_t qHash(NodeSource value, size_t seed) noexcept
{
    // Qualified because tarvo's own qHash() hides Qt's int overload here.
    return ::qHash(static_cast<int>(NodeSource::Value(value)), seed);
}

} // namespace tarvo
