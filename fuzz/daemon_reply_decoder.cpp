// libFuzzer target: the daemon's control-socket reply decoder and the probe
// result-line parser on arbitrary bytes. A decoded reply must survive a
// round trip through its own JSON form.
#include "app/Engine/ProbeProcessRunner.h"
#include "app/Engine/TunDaemonResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto reply = tarvo::TunDaemonResponse::decode(bytes)) {
        const auto again = tarvo::TunDaemonResponse::fromJson(reply->toJson());
        if (!again || !(*again == *reply))
            std::abort();
    }
    const auto result = tarvo::ProbeProcessRunner::parseResultLine(bytes);
    (void)result;
    return 0;
}
