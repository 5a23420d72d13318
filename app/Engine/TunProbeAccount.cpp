/*
 * Converts one probe account to and from a JSON object with three string members.
 */
#include "app/Engine/TunProbeAccount.h"

namespace tarvo {

std::optional<TunProbeAccount> TunProbeAccount::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue tag = o.value(QLatin1String("tag"));
    const QJsonValue user = o.value(QLatin1String("user"));
    const QJsonValue password = o.value(QLatin1String("password"));
    // toString() gives an empty string for a missing or non-string member, so the types are
    // checked first. A member that is itself an empty string is accepted.
    if (!tag.isString() || !user.isString() || !password.isString())
        return std::nullopt;
    return TunProbeAccount{tag.toString(), user.toString(), password.toString()};
}

QJsonObject TunProbeAccount::toJson() const
{
    return QJsonObject{{QLatin1String("tag"), tag},
                       {QLatin1String("user"), user},
                       {QLatin1String("password"), password}};
}

} // namespace tarvo
