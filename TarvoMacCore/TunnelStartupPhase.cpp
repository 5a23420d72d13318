/*
 * Converts startup phases to and from text and JSON through one constant table. Listing, lookup,
 * text output and decoding all read that table, so they cannot drift apart.
 */
#include "TarvoMacCore/TunnelStartupPhase.h"

#include "TarvoMacCore/RawValueTable.h"

#include <QHashFunctions>

namespace tarvo {

namespace {
// A new phase needs a row here, and the size argument has to grow with it.
constexpr RawValueTable<TunnelStartupPhase::Value, 4> kRawValues{
    {{{TunnelStartupPhase::idle, "idle"},
      {TunnelStartupPhase::preparing, "preparing"},
      {TunnelStartupPhase::ready, "ready"},
      {TunnelStartupPhase::failed, "failed"}}},
    "TunnelStartupPhase"};
} // namespace

QList<TunnelStartupPhase> TunnelStartupPhase::allCases()
{
    QList<TunnelStartupPhase> all;
    // append converts each plain enumerator to the wrapper class implicitly.
    for (Value v : kRawValues.allCases())
        all.append(v);
    return all;
}

std::optional<TunnelStartupPhase> TunnelStartupPhase::fromRawValue(const QString &raw)
{
    if (auto v = kRawValues.find(raw))
        return TunnelStartupPhase(*v);
    return std::nullopt;
}

QString TunnelStartupPhase::rawValue() const
{
    return kRawValues.text(m_value);
}

QJsonValue TunnelStartupPhase::toJson() const
{
    return rawValue();
}

TunnelStartupPhase TunnelStartupPhase::fromJson(const QJsonValue &value, const QString &path)
{
    return kRawValues.decode(value, path);
}

size_t qHash(TunnelStartupPhase value, size_t seed) noexcept
{
    // Goes through Value to int to reach Qt's integer hash, so equal phases hash alike under the
    // same seed.
    return ::qHash(static_cast<int>(TunnelStartupPhase::Value(value)), seed);
}

} // namespace tarvo
