/*
 * Holds the supported outbound types as a set containing just "vless".
 */
#include "TarvoMacCore/TarvoNodeTypes.h"

namespace tarvo {

const QSet<QString> &TarvoNodeTypes::supportedOutboundTypes()
{
    static const QSet<QString> types{QStringLiteral("vless")};
    return types;
}

} // namespace tarvo
