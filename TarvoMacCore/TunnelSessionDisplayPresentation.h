#pragma once

#include "TarvoMacCore/TunnelSessionDisplayPhase.h"

namespace tarvo {

// Hides the internal extensionReady phase from the window.
class TunnelSessionDisplayPresentation {
public:
    TunnelSessionDisplayPresentation() = delete;

    // extensionReady → idle; every other phase unchanged.
    static TunnelSessionDisplayPhase publicPhase(const TunnelSessionDisplayPhase &phase);
};

} // namespace tarvo
