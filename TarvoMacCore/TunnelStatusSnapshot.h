#pragma once

#include "TarvoMacCore/ConnectionState.h"
#include "TarvoMacCore/HealthStatus.h"
#include "TarvoMacCore/TunnelStartupPhase.h"

#include <QString>

#include <optional>

namespace tarvo {

// The engine's answer about the tunnel session.
struct TunnelStatusSnapshot {
    ConnectionState connectionState;
    HealthStatus healthStatus = HealthStatus::unknown;
    std::optional<QString> diagnosticMessage;
    std::optional<QString> activeOutboundTag;
    TunnelStartupPhase startupPhase = TunnelStartupPhase::idle;
    bool systemTunnelActive = false;

    // All six fields, the connection date of `connected` included.
    bool operator==(const TunnelStatusSnapshot &other) const;
};

} // namespace tarvo
