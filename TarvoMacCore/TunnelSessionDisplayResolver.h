#pragma once

#include "TarvoMacCore/ConnectionState.h"
#include "TarvoMacCore/TunnelSessionDisplayPhase.h"
#include "TarvoMacCore/TunnelStartupPhase.h"

namespace tarvo {

// Derives the display phase from the connection state and what the daemon
// reports; the startup phase and tunnel flag matter only for idle.
class TunnelSessionDisplayResolver {
public:
    TunnelSessionDisplayResolver() = delete;

    static TunnelSessionDisplayPhase resolve(const ConnectionState &connectionState, TunnelStartupPhase startupPhase,
                                             bool systemTunnelActive);
};

} // namespace tarvo
