#pragma once

#include <QByteArray>

#include <optional>

namespace tarvo {

// Incremental form of TarvoHTTPParser::completeMessageLength for a buffer
// that only grows at its end (one connection's read buffer): it answers
// exactly what the pure function answers for the same bytes, but remembers
// the header end, the framing kind and the chunks already walked, so a read
// loop calling it after every receive does work proportional to the new
// bytes rather than to the whole buffer.
class TarvoHTTPFramer {
public:
    std::optional<qint64> completeMessageLength(const QByteArray &buffer);

private:
    enum class Mode { awaitingHeader, contentLength, chunked, untilClose, complete };

    std::optional<qint64> walkChunks(const QByteArray &buffer);

    Mode m_mode = Mode::awaitingHeader;
    qint64 m_headerSearchFrom = 0;
    qint64 m_length = 0;          // contentLength: the message length; complete: the answer
    qint64 m_chunkPos = 0;        // start of the next size line
    qint64 m_crlfSearchFrom = 0;  // where to look for the size line's CR LF
    qint64 m_pendingDataStart = -1;
    qint64 m_pendingSize = 0;
};

} // namespace tarvo
