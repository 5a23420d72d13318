/*
 * Holds the texts of descriptor exhaustion, chosen by kind: a short name for what() and a
 * localized message for the user.
 */
#include "app/Controller/MacProxyResourceExhausted.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

MacProxyResourceExhausted::MacProxyResourceExhausted(Kind kind) : m_kind(kind)
{
    // Kept in a member so that what() can hand out a pointer that stays valid as long as the
    // exception object.
    m_what = kind == Kind::relaunching ? QByteArrayLiteral("relaunching") : QByteArrayLiteral("needsManualRestart");
}

QString MacProxyResourceExhausted::localizedDescription() const
{
    if (m_kind == Kind::relaunching)
        return localized("Network resources were exhausted. Tarvo is reopening to recover.",
                         "EMFILE automatic relaunch");
    return localized("The system ran out of network resources.\n\nQuit Tarvo completely (⌘Q), wait a few seconds, "
                     "then open it again. If it still fails, restart your Mac, then connect once without switching "
                     "nodes repeatedly.",
                     "EMFILE / too many open files");
}

} // namespace tarvo
