#pragma once

#include "TarvoMacCore/ForeignAppEnvironment.h"

namespace tarvo {

class PreferredLanguages;

// This session's settings as the environment check reads them: the system
// time zone's IANA id, the system locale's name and the preferred languages.
ForeignAppEnvironment currentForeignAppEnvironment(const PreferredLanguages &languages);

} // namespace tarvo
