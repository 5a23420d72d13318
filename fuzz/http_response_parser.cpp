// libFuzzer target: HTTP response framing and parsing on arbitrary bytes.
// Checks that framing never answers beyond the buffer, that the incremental
// framer agrees with the pure one at every prefix, and that a parsed body
// never exceeds the limit. The first byte picks the limit and the receive
// size, so the rest is the response.
#include "TarvoMacCore/TarvoHTTPFramer.h"
#include "TarvoMacCore/TarvoHTTPParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qint64 limit = qint64(data[0] & 0x3F) * 4 - 4; // -4 .. 248
    const qsizetype step = (data[0] >> 6) * 3 + 1;        // 1, 4, 7, 10
    const QByteArray buffer(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const auto length = tarvo::TarvoHTTPParser::completeMessageLength(buffer);
    if (length && (*length < 0 || *length > buffer.size()))
        std::abort();

    tarvo::TarvoHTTPFramer framer;
    QByteArray grown;
    for (qsizetype at = 0; at < buffer.size(); at += step) {
        grown += buffer.mid(at, step);
        if (framer.completeMessageLength(grown) != tarvo::TarvoHTTPParser::completeMessageLength(grown))
            std::abort();
    }

    try {
        const auto response = tarvo::TarvoHTTPParser::parse(length ? buffer.left(*length) : buffer, limit);
        // A leading zero-size chunk gives an empty body even under a negative limit.
        if (response.body.size() > std::max<qint64>(limit, 0))
            std::abort();
        for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it) {
            if (it.key().isEmpty() || it.key() != it.key().toLower())
                std::abort();
        }
    } catch (const tarvo::TarvoDirectGETError &e) {
        if (e.code() != tarvo::TarvoDirectGETError::invalidHTTP && e.code() != tarvo::TarvoDirectGETError::tooLarge)
            std::abort();
    }
    return 0;
}
