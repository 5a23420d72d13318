#pragma once

#include "TarvoMacCore/ForeignAppDefinition.h"

namespace tarvo {

// One row of the settings sheet's app list; identified by its app's id.
struct MacForeignAppStatus {
    ForeignAppDefinition app;
    bool installed = false;
};

} // namespace tarvo
