#pragma once

namespace tarvo {

// Whether the user wants the tunnel session kept up, in
// "mac_user_proxy_session_intent.json" ({"wantsSession": true|false}) in the
// support directory. Missing or damaged means yes. Main thread only; no lock.
class MacUserProxySessionIntentStore {
public:
    MacUserProxySessionIntentStore() = delete;

    static constexpr const char fileName[] = "mac_user_proxy_session_intent.json";
    // A larger file (or anything but a regular file) reads as damaged.
    static constexpr long long maxFileBytes = 64 * 1024;

    struct State {
        bool wantsSession = true;
    };

    static void setWantsSession(bool wantsSession);
    static bool wantsSession();
};

} // namespace tarvo
