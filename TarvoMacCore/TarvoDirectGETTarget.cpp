#include "TarvoMacCore/TarvoDirectGETTarget.h"
