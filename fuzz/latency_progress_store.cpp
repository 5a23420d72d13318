// libFuzzer target: the latency progress file on arbitrary bytes, read
// through the store as the controller reads it. Progress that reads must
// survive the store's own write and read back unchanged.
#include "FuzzSupport.h"

#include "TarvoMacCore/LatencyProgressStore.h"

using tarvo::LatencyProgressStore;
using tarvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QString::fromLatin1(LatencyProgressStore::fileName);
    tarvo::fuzz::putSupportFile(name, tarvo::fuzz::bytesOf(data, size));
    const LatencyProgressStore::Progress progress = LatencyProgressStore::read();
    if (progress.isEmpty())
        return 0;
    LatencyProgressStore::clear();
    LatencyProgressStore::write(progress);
    check(LatencyProgressStore::read() == progress);
    return 0;
}
