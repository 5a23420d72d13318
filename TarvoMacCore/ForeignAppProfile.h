#pragma once

#include "TarvoMacCore/RawValueEnum.h"

namespace tarvo {

// Which extra compatibility rules a foreign app gets.
enum class ForeignAppProfile { generic, tiktok, google };

template <>
struct RawValues<ForeignAppProfile> {
    static constexpr RawValueTable<ForeignAppProfile, 3> table{
        {{{ForeignAppProfile::generic, "generic"},
          {ForeignAppProfile::tiktok, "tiktok"},
          {ForeignAppProfile::google, "google"}}},
        "ForeignAppProfile"};
};

} // namespace tarvo
