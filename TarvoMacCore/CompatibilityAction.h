/*
 * Ties each action the check sheet can offer to a fixed text name through the RawValues
 * specialisation.
 */
#pragma once

#include "TarvoMacCore/RawValueEnum.h"

namespace tarvo {

// What the check sheet may offer to open for an item.
enum class CompatibilityAction { none, openDateTimeSettings, openLanguageSettings, openAppSettings };

template <>
struct RawValues<CompatibilityAction> {
    using T = CompatibilityAction;
    // A new enumerator needs its own row here and a higher count than 4, or it has no text form.
    static constexpr RawValueTable<T, 4> table{{{{T::none, "none"},
                                                 {T::openDateTimeSettings, "openDateTimeSettings"},
                                                 {T::openLanguageSettings, "openLanguageSettings"},
                                                 {T::openAppSettings, "openAppSettings"}}},
                                               "CompatibilityAction"};
};

} // namespace tarvo
