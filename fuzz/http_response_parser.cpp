// libFuzzer target: HTTP response framing and parsing on arbitrary bytes.
// Checks that framing never answers beyond the buffer, that the incremental
// framer agrees with the pure one (and refuses a header block past the caps
// exactly when parsing does), and that a parsed body never exceeds the limit. The first byte picks the limit and the receive size, so the rest is
// the response. The framer is fed every receive, but compared with the pure
// function (linear in the buffer) only at a few prefixes taken from a hash
// of the input, and at the whole: comparing at every prefix costs time
// quadratic in the input's length.
#include "TarvoMacCore/TarvoHTTPFramer.h"
#include "TarvoMacCore/TarvoHTTPParser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr std::size_t checkpoints = 3;
}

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

    // FNV-1a over the size and the first bytes: mutating either moves the
    // checkpoints.
    std::uint32_t hash = 2166136261u ^ std::uint32_t(size);
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 16); ++i)
        hash = (hash ^ data[i]) * 16777619u;
    std::array<qsizetype, checkpoints> checks{};
    for (qsizetype &check : checks) {
        check = buffer.isEmpty() ? 0 : qsizetype(hash % std::uint32_t(buffer.size())) + 1;
        hash = hash * 1103515245u + 12345u;
    }

    using tarvo::TarvoHTTPParser;
    tarvo::TarvoHTTPFramer framer;
    bool refused = false;
    QByteArray grown;
    grown.reserve(buffer.size());
    for (qsizetype at = 0; at < buffer.size(); at += step) {
        const qsizetype before = grown.size();
        grown.append(buffer.constData() + at, std::min(step, buffer.size() - at));
        const auto answer = framer.completeMessageLength(grown);
        // Once refused, always refused, and never complete.
        if ((refused && !framer.headerRefused()) || (framer.headerRefused() && answer))
            std::abort();
        refused = framer.headerRefused();
        if (grown.size() == buffer.size()) {
            if (answer != length)
                std::abort();
        } else if (std::any_of(checks.begin(), checks.end(),
                               [&](qsizetype c) { return c > before && c <= grown.size(); })) {
            if (answer != tarvo::TarvoHTTPParser::completeMessageLength(grown))
                std::abort();
        }
    }

    try {
        const auto response = tarvo::TarvoHTTPParser::parse(length ? buffer.left(*length) : buffer, limit);
        const auto end = TarvoHTTPParser::headerEnd(buffer);
        if (refused || !end || *end > TarvoHTTPParser::maxHeaderBytes
            || buffer.left(*end).count("\r\n") > TarvoHTTPParser::maxHeaderFields)
            std::abort();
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
