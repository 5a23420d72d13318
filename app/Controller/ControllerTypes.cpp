/*
 * Maps log categories to the raw text they are stored under and supplies the localized message of
 * the missing-node failure.
 */
#include "app/Controller/ControllerTypes.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

QString rawValue(DiagnosticCategory category)
{
    switch (category) {
    case DiagnosticCategory::app:
        return QStringLiteral("app");
    case DiagnosticCategory::importSuccess:
        return QStringLiteral("importSuccess");
    case DiagnosticCategory::tunnel:
        return QStringLiteral("tunnel");
    case DiagnosticCategory::importFlow:
        return QStringLiteral("importFlow");
    case DiagnosticCategory::latency:
        return QStringLiteral("latency");
    case DiagnosticCategory::connectivity:
        return QStringLiteral("connectivity");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it is
    // filed under app.
    return QStringLiteral("app");
}

QString AppViewModelError::localizedDescription() const
{
    return localized("Please select a node first.", "Missing node error");
}

} // namespace tarvo
