/*
 * Turns a control-socket failure into a translated sentence for the user and a plain case form for
 * logs. Only the socket kind uses the stored text; the other two have fixed wording.
 */
#include "app/Engine/TunDaemonError.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

TunDaemonError::TunDaemonError(Kind kind, QString text)
    : m_kind(kind), m_text(std::move(text))
{
    // what() is for logs and debuggers only; it never carries a translation.
    m_what = debugDescription().toUtf8();
}

QString TunDaemonError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::socket:
        return m_text;
    case Kind::notInstalled:
        return localized("Tarvo TUN helper is not installed. Reinstall Tarvo TUN.",
                         "TUN helper missing error");
    case Kind::invalidResponse:
        return localized("The TUN helper returned an invalid response.", "TUN helper invalid response error");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind is not handled.
    return m_text;
}

QString TunDaemonError::debugDescription() const
{
    switch (m_kind) {
    case Kind::socket:
        return QStringLiteral("socket(\"%1\")").arg(m_text);
    case Kind::notInstalled:
        return QStringLiteral("notInstalled");
    case Kind::invalidResponse:
        return QStringLiteral("invalidResponse");
    }
    return {};
}

} // namespace tarvo
