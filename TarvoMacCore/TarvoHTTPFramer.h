#pragma once

#include "TarvoMacCore/TarvoHTTPParser.h"

#include <QByteArray>

#include <optional>

namespace tarvo {

// Incremental form of TarvoHTTPParser::completeMessageLength for a buffer
// that only grows at its end (one connection's read buffer): it answers
// exactly what the pure function answers for the same bytes, but remembers
// the header end, the framing kind and the chunks already walked, so a read
// loop calling it after every receive does work proportional to the new
// bytes rather than to the whole buffer.
//
// It also tells the read loop how the bytes split into body and framing, so
// that the body limit applies to the body alone and the framing (header
// block, chunk size lines and their line ends) is bounded on its own: small
// chunks cost several bytes of framing per body byte.
class TarvoHTTPFramer {
public:
    // `bodyless`: the reply to a HEAD request, complete at its header end
    // whatever its framing fields say.
    explicit TarvoHTTPFramer(bool bodyless = false) : m_bodyless(bodyless) {}

    std::optional<qint64> completeMessageLength(const QByteArray &buffer);

    struct Progress {
        // Body bytes the buffer holds: chunk data, or everything after the
        // header block when there is no chunked framing.
        qint64 bodyBytes = 0;
        // The body size the framing seen so far already commits to: the
        // Content-Length, or the chunk sizes announced (the chunk under way
        // counted whole). At least bodyBytes.
        qint64 announcedBodyBytes = 0;
        // Everything else in the buffer.
        qint64 framingBytes = 0;
    };
    // For the buffer last given to completeMessageLength().
    Progress progress(const QByteArray &buffer) const;

    // The header block went past TarvoHTTPParser's caps: the response is
    // refused, whatever follows.
    bool headerRefused() const { return m_mode == Mode::refused; }
    // The header block, read once when it was complete.
    std::optional<TarvoHTTPParser::Head> takeHead() { return std::move(m_head); }

private:
    enum class Mode { awaitingHeader, contentLength, chunked, untilClose, complete, refused };

    std::optional<qint64> walkChunks(const QByteArray &buffer);
    void becomeUntilClose(qint64 bodyBytesSoFar, qint64 from);

    bool m_bodyless = false;
    Mode m_mode = Mode::awaitingHeader;
    TarvoHTTPParser::HeaderScan m_headerScan;
    std::optional<TarvoHTTPParser::Head> m_head;
    qint64 m_length = 0;          // contentLength: the message length; complete: the answer
    qint64 m_chunkPos = 0;        // start of the next size line
    qint64 m_crlfSearchFrom = 0;  // where to look for the size line's CR LF
    qint64 m_pendingDataStart = -1;
    qint64 m_pendingSize = 0;
    // Accounting.
    qint64 m_bodyStart = -1;       // after the header end, once known
    qint64 m_chunkDataBytes = 0;   // data of the chunks walked whole
    qint64 m_untilCloseBase = 0;   // untilClose: body bytes before m_untilCloseFrom
    qint64 m_untilCloseFrom = 0;   // untilClose: every byte from here counts as body
    Progress m_final;              // complete: the split at completion
};

} // namespace tarvo
