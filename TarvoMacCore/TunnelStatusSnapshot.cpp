/*
 * Compares two snapshots member by member; an absent optional text equals only another absent one,
 * so it differs from an empty string.
 */
#include "TarvoMacCore/TunnelStatusSnapshot.h"

namespace tarvo {

bool TunnelStatusSnapshot::operator==(const TunnelStatusSnapshot &other) const
{
    return connectionState == other.connectionState && healthStatus == other.healthStatus
        && diagnosticMessage == other.diagnosticMessage && activeOutboundTag == other.activeOutboundTag
        && startupPhase == other.startupPhase && systemTunnelActive == other.systemTunnelActive;
}

} // namespace tarvo
