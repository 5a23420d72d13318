/*
 * Finds where an HTTP/1.1 response ends in a buffer that grows between calls, and splits its bytes
 * into body and framing. completeMessageLength() feeds the header scan until the block is whole;
 * the header fields then choose a mode, and later calls go on from the offsets kept in the
 * members. Those offsets are not checked again, so a call must pass the earlier bytes unchanged,
 * with new ones added at the end. progress() only reads this state and belongs after
 * completeMessageLength() on the same buffer. An empty answer can mean "more bytes needed", "ends
 * at the close" or a refused header.
 */
#include "TarvoMacCore/TarvoHTTPFramer.h"

#include "TarvoMacCore/TarvoHTTPParser.h"

#include <limits>

namespace tarvo {

std::optional<qint64> TarvoHTTPFramer::completeMessageLength(const QByteArray &buffer)
{
    switch (m_mode) {
    case Mode::awaitingHeader: {
        using Scan = TarvoHTTPParser::HeaderScan::State;
        const Scan scan = m_headerScan.feed(buffer);
        if (scan == Scan::refused) {
            m_mode = Mode::refused;
            return std::nullopt;
        }
        if (scan == Scan::incomplete)
            return std::nullopt;
        // end() is the offset of the closing CR LF CR LF, so the body starts 4 bytes later: an end
        // of 21 gives 25.
        const qint64 bodyStart = m_headerScan.end() + 4;
        m_bodyStart = bodyStart;
        m_head = m_headerScan.head(buffer);
        if (m_bodyless) {
            m_mode = Mode::complete;
            m_length = bodyStart;
            m_final = Progress{0, 0, bodyStart};
            return m_length;
        }
        const auto &fields = m_head->fields;
        if (TarvoHTTPParser::isChunked(fields)) {
            m_mode = Mode::chunked;
            m_chunkPos = m_crlfSearchFrom = bodyStart;
            return walkChunks(buffer);
        }
        // Set before Content-Length is looked at, so that a missing, unparsable, negative or
        // overflowing length leaves the body running to the close.
        becomeUntilClose(0, bodyStart);
        const auto it = fields.constFind(QStringLiteral("content-length"));
        if (it == fields.constEnd())
            return std::nullopt;
        const auto length = TarvoHTTPParser::decimalInteger(TarvoHTTPParser::trimWhiteSpace(it.value()));
        if (!length || *length < 0 || bodyStart > std::numeric_limits<qint64>::max() - *length)
            return std::nullopt;
        m_mode = Mode::contentLength;
        m_length = bodyStart + *length;
        // Re-enters once, now in contentLength mode, to answer at once when the whole body came
        // with the header.
        return completeMessageLength(buffer);
    }
    case Mode::contentLength:
        if (m_length <= buffer.size())
            return m_length;
        return std::nullopt;
    case Mode::chunked:
        return walkChunks(buffer);
    case Mode::untilClose:
    case Mode::refused:
        return std::nullopt;
    case Mode::complete:
        return m_length;
    }
    return std::nullopt;
}

std::optional<qint64> TarvoHTTPFramer::walkChunks(const QByteArray &buffer)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const qint64 n = buffer.size();
    for (;;) {
        if (m_pendingDataStart < 0) {
            if (m_chunkPos >= n)
                return std::nullopt;
            const auto crlf = TarvoHTTPParser::indexOfCRLF(buffer, qMax(m_chunkPos, m_crlfSearchFrom));
            if (!crlf) {
                // A CR at the very end may pair with the next byte.
                m_crlfSearchFrom = qMax(m_chunkPos, n - 1);
                return std::nullopt;
            }
            const auto size = TarvoHTTPParser::chunkSize(buffer.constData() + m_chunkPos, *crlf - m_chunkPos);
            if (!size) {
                // The unreadable size line itself counts as body from here on, on top of the
                // chunks already walked.
                becomeUntilClose(m_chunkDataBytes, m_chunkPos);
                return std::nullopt;
            }
            const qint64 dataStart = *crlf + 2;
            if (*size == 0) {
                // With the body at offset 100, the lines "5", "hello" and "0" give a length of
                // 113: 5 body bytes and 108 of framing. Nothing after the zero size line is waited
                // for.
                m_mode = Mode::complete;
                m_length = dataStart;
                m_final = Progress{m_chunkDataBytes, m_chunkDataBytes, dataStart - m_chunkDataBytes};
                return m_length;
            }
            // The first test must come first: it proves that dataStart + *size fits, which the
            // second then computes. The 2 leaves room for the chunk's closing CR LF.
            if (dataStart > kMax - *size || dataStart + *size > kMax - 2) {
                becomeUntilClose(m_chunkDataBytes, m_chunkPos);
                return std::nullopt;
            }
            m_pendingDataStart = dataStart;
            m_pendingSize = *size;
        }
        const qint64 dataEnd = m_pendingDataStart + m_pendingSize;
        // The size line stays remembered in m_pendingDataStart, so the next call resumes here
        // without parsing it again.
        if (n < dataEnd + 2)
            return std::nullopt;
        if (buffer.at(dataEnd) != '\r' || buffer.at(dataEnd + 1) != '\n') {
            becomeUntilClose(m_chunkDataBytes, m_pendingDataStart);
            m_pendingDataStart = -1;
            return std::nullopt;
        }
        m_chunkDataBytes += m_pendingSize;
        m_chunkPos = m_crlfSearchFrom = dataEnd + 2;
        m_pendingDataStart = -1;
    }
}

void TarvoHTTPFramer::becomeUntilClose(qint64 bodyBytesSoFar, qint64 from)
{
    // Framing that never completes: the rest, up to the close, is read as
    // body, which is what the body limit then watches.
    m_mode = Mode::untilClose;
    m_untilCloseBase = bodyBytesSoFar;
    m_untilCloseFrom = from;
}

TarvoHTTPFramer::Progress TarvoHTTPFramer::progress(const QByteArray &buffer) const
{
    const qint64 n = buffer.size();
    Progress p;
    switch (m_mode) {
    case Mode::awaitingHeader:
    case Mode::refused:
        p.framingBytes = n;
        return p;
    case Mode::contentLength:
        // With m_bodyStart 100, m_length 300 and 150 bytes in the buffer this gives 50 body bytes,
        // 200 announced and 100 of framing. Bytes past m_length count as body too, hence the qMax
        // on the announced size.
        p.bodyBytes = qMax<qint64>(0, n - m_bodyStart);
        p.announcedBodyBytes = qMax(p.bodyBytes, m_length - m_bodyStart);
        p.framingBytes = n - p.bodyBytes;
        return p;
    case Mode::chunked: {
        qint64 present = 0;
        qint64 announced = 0;
        // With 300 bytes of a 1000-byte chunk here, 300 are present and 1000 announced, so a limit
        // can act before the rest arrives. An unfinished size line counts as framing.
        if (m_pendingDataStart >= 0) {
            present = qBound<qint64>(0, n - m_pendingDataStart, m_pendingSize);
            announced = m_pendingSize;
        }
        p.bodyBytes = m_chunkDataBytes + present;
        p.announcedBodyBytes = m_chunkDataBytes + announced;
        p.framingBytes = n - p.bodyBytes;
        return p;
    }
    case Mode::untilClose:
        p.bodyBytes = m_untilCloseBase + qMax<qint64>(0, n - m_untilCloseFrom);
        p.announcedBodyBytes = p.bodyBytes;
        p.framingBytes = n - p.bodyBytes;
        return p;
    case Mode::complete:
        p = m_final;
        p.framingBytes = n - p.bodyBytes; // bytes after the message are the caller's to drop
        return p;
    }
    return p;
}

} // namespace tarvo
