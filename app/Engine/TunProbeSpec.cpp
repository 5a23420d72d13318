/*
 * Converts the probe proxy's port and account list to and from JSON, leaving each account to
 * TunProbeAccount.
 */
#include "app/Engine/TunProbeSpec.h"

#include "TarvoMacCore/JsonCoding.h"

#include <QJsonArray>


namespace tarvo {

std::optional<TunProbeSpec> TunProbeSpec::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto port = JsonCoding::exactInt64(o.value(QLatin1String("port")));
    const QJsonValue accounts = o.value(QLatin1String("accounts"));
    if (!port || !accounts.isArray())
        return std::nullopt;
    TunProbeSpec spec;
    spec.port = *port;
    const QJsonArray list = accounts.toArray();
    spec.accounts.reserve(list.size());
    for (const QJsonValue &entry : list) {
        auto account = TunProbeAccount::fromJson(entry);
        // One bad account fails the whole spec, so a caller never gets a shortened list;
        // TunDaemonResponse::fromJson() then rejects the reply as well. An empty list is valid.
        if (!account)
            return std::nullopt;
        spec.accounts.append(std::move(*account));
    }
    return spec;
}

QJsonObject TunProbeSpec::toJson() const
{
    QJsonArray list;
    for (const auto &a : accounts)
        list.append(a.toJson());
    return QJsonObject{{QLatin1String("port"), port}, {QLatin1String("accounts"), list}};
}

} // namespace tarvo
