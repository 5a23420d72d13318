/*
 * Replaces one phase for display and passes the others on with their start time or failure text.
 */
#include "TarvoMacCore/TunnelSessionDisplayPresentation.h"

namespace tarvo {

TunnelSessionDisplayPhase TunnelSessionDisplayPresentation::publicPhase(const TunnelSessionDisplayPhase &phase)
{
    if (phase.kind() == TunnelSessionDisplayPhase::Kind::extensionReady)
        return TunnelSessionDisplayPhase::idle();
    return phase;
}

} // namespace tarvo
