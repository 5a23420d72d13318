/*
 * Looks up header fields by lower-cased name, telling an absent field (nullopt) from an empty
 * value.
 */
#include "TarvoMacCore/TarvoDirectGETResponse.h"

namespace tarvo {

std::optional<QString> TarvoDirectGETResponse::valueForHTTPHeaderField(const QString &name) const
{
    const auto it = headers.constFind(name.toLower());
    if (it == headers.constEnd())
        return std::nullopt;
    return it.value();
}

} // namespace tarvo
