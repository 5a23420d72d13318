/*
 * Reduces the connection state, startup phase and tunnel flag to one display phase. Any connection
 * state other than idle decides the result alone.
 */
#include "TarvoMacCore/TunnelSessionDisplayResolver.h"

namespace tarvo {

TunnelSessionDisplayPhase TunnelSessionDisplayResolver::resolve(const ConnectionState &connectionState,
                                                                TunnelStartupPhase startupPhase, bool systemTunnelActive)
{
    switch (connectionState.kind()) {
    case ConnectionState::Kind::connected:
        // Relies on a connected state having a start time; dereferencing an empty optional is
        // undefined behaviour.
        return TunnelSessionDisplayPhase::proxyActive(*connectionState.since());
    case ConnectionState::Kind::failed:
        return TunnelSessionDisplayPhase::failed(*connectionState.failureMessage());
    case ConnectionState::Kind::connecting:
        return TunnelSessionDisplayPhase::connecting();
    case ConnectionState::Kind::disconnecting:
        return TunnelSessionDisplayPhase::disconnecting();
    case ConnectionState::Kind::idle:
        break;
    }
    // Both conditions are required: a ready startup without an active tunnel still shows as idle.
    if (startupPhase == TunnelStartupPhase::ready && systemTunnelActive)
        return TunnelSessionDisplayPhase::extensionReady();
    return TunnelSessionDisplayPhase::idle();
}

} // namespace tarvo
