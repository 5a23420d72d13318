/*
 * Turns a check item's action into a settings pane and hands that pane to the given opener. Both
 * canOpen and open go through paneFor, so an action without a pane reports false and opens
 * nothing.
 */
#include "app/Services/MacForeignAppSettingsOpener.h"

namespace tarvo {

std::optional<SystemSettingsOpener::Pane> MacForeignAppSettingsOpener::paneFor(CompatibilityAction action)
{
    switch (action) {
    case CompatibilityAction::none:
        break;
    case CompatibilityAction::openDateTimeSettings:
        return SystemSettingsOpener::Pane::dateTime;
    case CompatibilityAction::openLanguageSettings:
        return SystemSettingsOpener::Pane::language;
    case CompatibilityAction::openAppSettings:
        return SystemSettingsOpener::Pane::privacy;
    }
    // Reached by none, and by a value outside the enum.
    return std::nullopt;
}

bool MacForeignAppSettingsOpener::canOpen(CompatibilityAction action, const SystemSettingsOpener &opener)
{
    const auto pane = paneFor(action);
    return pane && opener.canOpen(*pane);
}

void MacForeignAppSettingsOpener::open(CompatibilityAction action, SystemSettingsOpener &opener)
{
    if (const auto pane = paneFor(action))
        opener.open(*pane);
}

} // namespace tarvo
