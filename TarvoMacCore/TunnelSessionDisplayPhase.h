#pragma once

#include "TarvoMacCore/ReferenceDate.h"

#include <QString>

#include <optional>
#include <variant>

namespace tarvo {

// What the window shows of the tunnel session: idle, extensionReady,
// connecting, proxyActive(since), disconnecting, failed(text). Never stored.
class TunnelSessionDisplayPhase {
public:
    enum class Kind { idle, extensionReady, connecting, proxyActive, disconnecting, failed };

    TunnelSessionDisplayPhase() = default; // idle

    static TunnelSessionDisplayPhase idle() { return TunnelSessionDisplayPhase(Kind::idle); }
    static TunnelSessionDisplayPhase extensionReady() { return TunnelSessionDisplayPhase(Kind::extensionReady); }
    static TunnelSessionDisplayPhase connecting() { return TunnelSessionDisplayPhase(Kind::connecting); }
    static TunnelSessionDisplayPhase proxyActive(ReferenceDate since);
    static TunnelSessionDisplayPhase disconnecting() { return TunnelSessionDisplayPhase(Kind::disconnecting); }
    static TunnelSessionDisplayPhase failed(QString text);

    Kind kind() const { return m_kind; }
    bool isProxyActive() const { return m_kind == Kind::proxyActive; }
    // connecting or disconnecting
    bool isBusy() const { return m_kind == Kind::connecting || m_kind == Kind::disconnecting; }
    std::optional<ReferenceDate> since() const;
    std::optional<QString> failureText() const;

    // The window's status title (localized).
    QString title() const;
    // The connection switch's title (localized).
    QString connectionButtonTitle() const;

    bool operator==(const TunnelSessionDisplayPhase &other) const;

private:
    explicit TunnelSessionDisplayPhase(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::idle;
    ReferenceDate m_since;
    QString m_text;
};

} // namespace tarvo
