/*
 * Defines the four outcomes of a check and the text name that stands for each through RawValues.
 */
#pragma once

#include "TarvoMacCore/RawValueEnum.h"

namespace tarvo {

enum class CompatibilitySeverity { pass, warn, fail, info };

template <>
struct RawValues<CompatibilitySeverity> {
    using T = CompatibilitySeverity;
    static constexpr RawValueTable<T, 4> table{
        {{{T::pass, "pass"}, {T::warn, "warn"}, {T::fail, "fail"}, {T::info, "info"}}}, "CompatibilitySeverity"};
};

} // namespace tarvo
