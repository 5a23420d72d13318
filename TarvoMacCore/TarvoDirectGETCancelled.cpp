/*
 * Gives the cancellation exception a fixed text, so reporting it allocates nothing.
 */
#include "TarvoMacCore/TarvoDirectGETCancelled.h"

namespace tarvo {

const char *TarvoDirectGETCancelled::what() const noexcept
{
    return "cancelled";
}

} // namespace tarvo
