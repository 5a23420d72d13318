/*
 * Builds the engine's refusal errors and gives each one a translated text for the user and a plain
 * one for logs.
 */
#include "app/Engine/TunDaemonEngineError.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

TunDaemonEngineError::TunDaemonEngineError(Kind kind, QString text)
    : m_kind(kind), m_text(std::move(text))
{
    // Encoded once here because what() is noexcept and only returns a pointer into m_what.
    m_what = debugDescription().toUtf8();
}

QString TunDaemonEngineError::localizedDescription() const
{
    if (m_kind == Kind::notRunning)
        return localized("The tunnel is not running.", "Tunnel not running error");
    return m_text;
}

QString TunDaemonEngineError::debugDescription() const
{
    if (m_kind == Kind::notRunning)
        return QStringLiteral("notRunning");
    return QStringLiteral("helper(\"%1\")").arg(m_text);
}

} // namespace tarvo
