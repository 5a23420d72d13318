// libFuzzer target: the geo updater's state file on arbitrary bytes. A
// state that reads must write back to text that reads as the same state.
#include "FuzzSupport.h"

#include "app/Engine/GeoUpdateManager.h"

using tarvo::GeoUpdateManager;
using tarvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto state = GeoUpdateManager::decodeState(tarvo::fuzz::bytesOf(data, size));
    if (!state)
        return 0;
    const QByteArray written = GeoUpdateManager::encodeState(*state);
    const auto again = GeoUpdateManager::decodeState(written);
    check(again && *again == *state);
    check(GeoUpdateManager::encodeState(*again) == written);
    return 0;
}
