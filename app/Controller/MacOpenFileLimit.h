#pragma once

#include "platform/Clock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo {

class SystemEvents;

// Guards against running out of file descriptors: raises the soft open-file
// limit at start-up and, after a relaunch made to recover from exhaustion,
// tells the launch bootstrap whether to reconnect once.
//
// The recovery's markers live in the support directory and are written by
// the recovery itself: "fd-recovery-reconnect" (presence only: reconnect at
// the next launch) and "fd-recovery-attempt" (Unix seconds, when the attempt
// began). Its request to quit and be started again arrives as
// SystemEvents::openFilesExhaustedRelaunch on the process-wide hub.
class MacOpenFileLimit {
public:
    MacOpenFileLimit() = delete;

    static constexpr std::uint64_t softLimitTarget = 65536;
    static constexpr double reconnectWindowSeconds = 180;
    static constexpr const char reconnectMarkerName[] = "fd-recovery-reconnect";
    static constexpr const char attemptMarkerName[] = "fd-recovery-attempt";

    // RLIMIT_NOFILE access; each call gives 0 or the errno of the failure.
    struct Limits {
        std::uint64_t soft = 0;
        std::uint64_t hard = 0;
    };
    struct RlimitAccess {
        std::function<int(Limits &)> get;
        std::function<int(const Limits &)> set;
        static RlimitAccess system();
    };

    // Raises the soft limit to min(hard, 65536), logging the change, its
    // failure, or a hard limit that holds it below 65536.
    static void raise();
    static void raise(const RlimitAccess &access);

    // True when a reconnect was requested and the attempt is under 180 s old
    // (or unrecorded, or in the future); the request is consumed either way.
    static bool consumeReconnectRequest();
    static bool consumeReconnectRequest(const Clock &clock);

    // The process-wide hub of system events, where the relaunch request
    // arrives: created on first use, on the main thread only, and alive for
    // the whole process.
    static SystemEvents &processEvents();

    // For the recovery: asks the running application to quit and start
    // again. Safe from any thread; delivered on the main thread.
    static void postRelaunchNotification();
    static void postRelaunchNotification(SystemEvents &hub);

private:
    static std::optional<double> readAttemptTimestamp();
    static void removeMarker(const char *name);
};

} // namespace tarvo
