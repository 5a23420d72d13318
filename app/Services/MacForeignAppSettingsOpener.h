#pragma once

#include "TarvoMacCore/CompatibilityAction.h"
#include "platform/SystemSettingsOpener.h"

#include <optional>

namespace tarvo {

// Opens the settings panel that a check item's action names.
class MacForeignAppSettingsOpener {
public:
    MacForeignAppSettingsOpener() = delete;

    // Nothing for `none`.
    static std::optional<SystemSettingsOpener::Pane> paneFor(CompatibilityAction action);
    static bool canOpen(CompatibilityAction action, const SystemSettingsOpener &opener);
    static void open(CompatibilityAction action, SystemSettingsOpener &opener);
};

} // namespace tarvo
