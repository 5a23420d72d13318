#pragma once

#include "TarvoMacCore/TarvoDirectGETError.h"
#include "TarvoMacCore/TarvoDirectGETResponse.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace tarvo {

// The response side of the own HTTP/1.1 client, as pure functions of a byte
// buffer: framing (does the buffer hold one complete response yet, and how
// long is it) and parsing (status, header fields, decoded body under a
// limit). Every length and chunk size is checked against signed 64-bit
// overflow. Framing never fails: "none" means "not complete yet, read on".
class TarvoHTTPParser {
public:
    TarvoHTTPParser() = delete;

    // A header block (the bytes before CR LF CR LF) longer than this, or
    // with more lines after the status line than this, is refused: framing
    // answers none, parsing throws invalidHTTP, and a reader stops at once.
    static constexpr qint64 maxHeaderBytes = 64 * 1024;
    static constexpr int maxHeaderFields = 100;

    // What a reader already learnt of the header block of the bytes it
    // hands over, so parsing does not read the block again.
    struct Head {
        qint64 end = 0; // index of CR LF CR LF
        QMap<QString, QString> fields;
    };

    // Finds the header end line by line, so the field count and the block's
    // size are known while the block still arrives. Fed a buffer that only
    // grows at its end, it carries on where it stopped.
    class HeaderScan {
    public:
        enum class State { incomplete, complete, refused };
        State feed(const QByteArray &buffer);
        // The index of CR LF CR LF, once complete.
        qint64 end() const { return m_end; }
        // The block's fields, once complete, from the buffer last fed.
        Head head(const QByteArray &buffer) const;

    private:
        State m_state = State::incomplete;
        qint64 m_from = 0;
        qint64 m_lineStart = 0;
        int m_lines = 0;
        qint64 m_end = -1;
    };

    // The header of a complete block under the caps; none when incomplete
    // or refused.
    static std::optional<Head> head(const QByteArray &buffer);

    static std::optional<qint64> completeMessageLength(const QByteArray &buffer);
    static std::optional<QByteArray> completeMessage(const QByteArray &buffer);

    // Throws TarvoDirectGETError::invalidHTTP or ::tooLarge.
    // `known`: the head of these very bytes, as a reader found it.
    static TarvoDirectGETResponse parse(const QByteArray &buffer, qint64 maxBodyBytes, const Head *known = nullptr);
    // The same, taking the buffer: a body that runs to its end is the
    // buffer itself, with the header block dropped from its front.
    static TarvoDirectGETResponse parse(QByteArray &&buffer, qint64 maxBodyBytes, const Head *known = nullptr);
    // Status line and header fields only, the body left empty: the reply to
    // a HEAD request, whose framing fields describe a body never sent.
    // Throws TarvoDirectGETError::invalidHTTP.
    static TarvoDirectGETResponse parseHead(const QByteArray &buffer, const Head *known = nullptr);

    // Header block (ISO-8859-1 text before CR LF CR LF) → fields; the first
    // line (status line) is skipped.
    static QMap<QString, QString> headerFields(const QString &headerBlock);

    static std::optional<qint64> indexOfCRLF(const QByteArray &bytes, qint64 from);
    static std::optional<qint64> chunkedMessageLength(const QByteArray &buffer, qint64 bodyStart);

    static QByteArray decodeBody(const QByteArray &body, const QMap<QString, QString> &headers, qint64 maxBodyBytes);
    static QByteArray decodeChunks(const QByteArray &body, qint64 maxBodyBytes);

    // The first CR LF CR LF at or after `from`, without the caps.
    static std::optional<qint64> headerEnd(const QByteArray &buffer, qint64 from = 0);
    // Building blocks shared with the incremental framer.
    static bool isChunked(const QMap<QString, QString> &headers);
    static std::optional<qint64> decimalInteger(const QString &text);
    // The chunk size of one size line (bytes between the line start and its
    // CR LF); none when empty, not hexadecimal or negative.
    static std::optional<qint64> chunkSize(const char *line, qint64 length);
    static QString trimWhiteSpace(const QString &text);
};

} // namespace tarvo
