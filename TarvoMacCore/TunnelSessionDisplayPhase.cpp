/*
 * Represents the session phase as a kind plus a start time and a failure text, each of which has
 * meaning for one kind. The factories set kind and payload together. Accessors and equality check
 * the kind before they touch a payload, so the default values left in the other kinds stay out of
 * sight.
 */
#include "TarvoMacCore/TunnelSessionDisplayPhase.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

TunnelSessionDisplayPhase TunnelSessionDisplayPhase::proxyActive(ReferenceDate since)
{
    TunnelSessionDisplayPhase p(Kind::proxyActive);
    p.m_since = since;
    return p;
}

TunnelSessionDisplayPhase TunnelSessionDisplayPhase::failed(QString text)
{
    TunnelSessionDisplayPhase p(Kind::failed);
    p.m_text = std::move(text);
    return p;
}

std::optional<ReferenceDate> TunnelSessionDisplayPhase::since() const
{
    if (m_kind == Kind::proxyActive)
        return m_since;
    return std::nullopt;
}

std::optional<QString> TunnelSessionDisplayPhase::failureText() const
{
    if (m_kind == Kind::failed)
        return m_text;
    return std::nullopt;
}

QString TunnelSessionDisplayPhase::title() const
{
    // There is no default label, so a compiler can warn when a new kind is not handled. Kinds that
    // break out of the switch get the text at the end.
    switch (m_kind) {
    case Kind::proxyActive:
        return localized("Connected", "Session display connected");
    case Kind::failed:
        return localized("Connection Failed", "Session display failed");
    case Kind::connecting:
        return localized("Connecting", "Session display connecting");
    case Kind::disconnecting:
        return localized("Disconnecting", "Session display disconnecting");
    case Kind::idle:
    case Kind::extensionReady:
        break;
    }
    return localized("Not Connected", "Session display idle");
}

QString TunnelSessionDisplayPhase::connectionButtonTitle() const
{
    switch (m_kind) {
    case Kind::proxyActive:
        return localized("Connected", "Connect button connected status");
    case Kind::connecting:
        return localized("Connecting...", "Connect button connecting");
    case Kind::disconnecting:
        return localized("Disconnecting...", "Connect button disconnecting");
    case Kind::idle:
    case Kind::extensionReady:
    // After a failure the button offers "Connect" again, while title() still reports the failure.
    case Kind::failed:
        break;
    }
    return localized("Connect", "Connect button connect");
}

bool TunnelSessionDisplayPhase::operator==(const TunnelSessionDisplayPhase &other) const
{
    if (m_kind != other.m_kind)
        return false;
    // The start time is part of the identity: two active phases with different start times are
    // unequal, so a reconnect counts as a change.
    if (m_kind == Kind::proxyActive)
        return m_since == other.m_since;
    if (m_kind == Kind::failed)
        return canonicallyEqual(m_text, other.m_text);
    return true;
}

} // namespace tarvo
