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

    static std::optional<qint64> completeMessageLength(const QByteArray &buffer);
    static std::optional<QByteArray> completeMessage(const QByteArray &buffer);

    // Throws TarvoDirectGETError::invalidHTTP or ::tooLarge.
    static TarvoDirectGETResponse parse(const QByteArray &buffer, qint64 maxBodyBytes);
    // Status line and header fields only, the body left empty: the reply to
    // a HEAD request, whose framing fields describe a body never sent.
    // Throws TarvoDirectGETError::invalidHTTP.
    static TarvoDirectGETResponse parseHead(const QByteArray &buffer);

    // Header block (ISO-8859-1 text before CR LF CR LF) → fields; the first
    // line (status line) is skipped.
    static QMap<QString, QString> headerFields(const QString &headerBlock);

    static std::optional<qint64> indexOfCRLF(const QByteArray &bytes, qint64 from);
    static std::optional<qint64> chunkedMessageLength(const QByteArray &buffer, qint64 bodyStart);

    static QByteArray decodeBody(const QByteArray &body, const QMap<QString, QString> &headers, qint64 maxBodyBytes);
    static QByteArray decodeChunks(const QByteArray &body, qint64 maxBodyBytes);

    // Building blocks shared with the incremental framer.
    static std::optional<qint64> headerEnd(const QByteArray &buffer, qint64 from = 0);
    static bool isChunked(const QMap<QString, QString> &headers);
    static std::optional<qint64> decimalInteger(const QString &text);
    // The chunk size of one size line (bytes between the line start and its
    // CR LF); none when empty, not hexadecimal or negative.
    static std::optional<qint64> chunkSize(const char *line, qint64 length);
    static QString trimWhiteSpace(const QString &text);
};

} // namespace tarvo
