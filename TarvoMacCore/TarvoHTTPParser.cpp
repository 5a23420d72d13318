/*
 * Parses HTTP/1.1 responses held in memory: it finds the end of the header block, works out the
 * message length from the framing fields and decodes the body. HeaderScan does the header search
 * and can resume as the buffer grows; head(), and through it parse() and completeMessageLength(),
 * run it once over a whole buffer. The length functions report bad and unfinished input alike as
 * nothing, while the decoding and parse functions throw TarvoDirectGETError. Offsets count from
 * the start of the buffer, except in decodeChunks() and decodeBody(), which get the body alone.
 */
#include "TarvoMacCore/TarvoHTTPParser.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvo {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// U+00A0 can occur because header bytes are read as Latin-1, where byte 0xA0 becomes that
// character. CR and LF are not trimmed.
bool isWhiteSpace(QChar c)
{
    return c == u'\t' || c == u' ' || c == QChar(0x00A0);
}

// a + b without overflow, for a, b >= 0.
std::optional<qint64> checkedAdd(qint64 a, qint64 b)
{
    if (a < 0 || b < 0 || a > kMax - b)
        return std::nullopt;
    return a + b;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Optional sign, then digits of `base`, within int64.
template <typename DigitOf>
std::optional<qint64> signedInteger(const char *s, qint64 n, int base, DigitOf digitOf)
{
    if (n <= 0)
        return std::nullopt;
    qint64 i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    // A sign with no digit after it is not a number.
    if (i >= n)
        return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < n; ++i) {
        const int d = digitOf(s[i]);
        if (d < 0 || d >= base)
            return std::nullopt;
        // Tests value * base - d against the minimum without computing it; the division rounds
        // toward zero. In base 10, a value of -922337203685477580 may still take the digit 8,
        // which gives exactly the minimum, but not 9.
        if (value < (kMin + d) / base)
            return std::nullopt;
        value = value * base - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits: 9223372036854775808 is refused,
        // while the same digits after "-" are accepted.
        if (value == kMin)
            return std::nullopt;
        value = -value;
    }
    return value;
}

int decimalDigit(char c)
{
    return (c >= '0' && c <= '9') ? c - '0' : -1;
}

} // namespace

QString TarvoHTTPParser::trimWhiteSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text.at(begin)))
        ++begin;
    while (end > begin && isWhiteSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Trims nothing and keeps the sign: "+5" gives 5, "-5" gives -5, while "" and "5 " give nothing.
// Callers that need a length must trim first and test for a negative result.
std::optional<qint64> TarvoHTTPParser::decimalInteger(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    const QByteArray ascii = text.toLatin1();
    return signedInteger(ascii.constData(), ascii.size(), 10, decimalDigit);
}

std::optional<qint64> TarvoHTTPParser::headerEnd(const QByteArray &buffer, qint64 from)
{
    // QByteArray::indexOf counts a negative start from the end of the array, so `from` is raised
    // to 0 first.
    const qsizetype i = buffer.indexOf("\r\n\r\n", qMax<qint64>(0, from));
    if (i < 0)
        return std::nullopt;
    return i;
}

// Walks the block line by line and keeps its place between calls; once complete or refused, it
// repeats that answer without looking at the buffer. For "HTTP/1.1 200 OK", "A: b" and an empty
// line, the CR LFs are at 15, 21 and 23; the one at 23 sits at its own line's start, so m_end
// becomes 21.
TarvoHTTPParser::HeaderScan::State TarvoHTTPParser::HeaderScan::feed(const QByteArray &buffer)
{
    if (m_state != State::incomplete)
        return m_state;
    // A CR LF CR LF that starts past the cap ends a block that is too long,
    // so nothing beyond cap + 4 bytes is ever searched.
    const qint64 n = buffer.size();
    const qint64 stop = std::min<qint64>(n, maxHeaderBytes + 4);
    const QByteArrayView searched(buffer.constData(), stop);
    for (;;) {
        const qsizetype crlf = m_from < stop ? searched.indexOf("\r\n", m_from) : -1;
        if (crlf < 0) {
            // The largest allowed block with its CR LF CR LF fills exactly maxHeaderBytes + 4
            // bytes. With that many here and no end found, more input cannot help.
            if (n >= maxHeaderBytes + 4)
                return m_state = State::refused;
            // A CR at the end may pair with the next byte.
            m_from = std::max<qint64>(m_from, stop - 1);
            return m_state;
        }
        // A CR LF at offset 0 counts as an empty first line, not as the end, which would otherwise
        // lie at -2.
        if (m_lines > 0 && crlf == m_lineStart) {
            // An empty line after the status line: the first CR LF CR LF.
            m_end = crlf - 2;
            return m_state = m_end > maxHeaderBytes ? State::refused : State::complete;
        }
        // The status line is counted in m_lines but is no field, hence the - 1. Exactly
        // maxHeaderFields lines after it are still accepted, and lines without a colon count too.
        if (++m_lines - 1 > maxHeaderFields)
            return m_state = State::refused;
        m_lineStart = m_from = crlf + 2;
    }
}

// Needs a scan that reached State::complete and the same buffer, since m_end is an offset into it.
// Latin-1 turns each byte into one character, so no byte value makes this fail.
TarvoHTTPParser::Head TarvoHTTPParser::HeaderScan::head(const QByteArray &buffer) const
{
    return Head{m_end, headerFields(QString::fromLatin1(buffer.constData(), m_end))};
}

std::optional<TarvoHTTPParser::Head> TarvoHTTPParser::head(const QByteArray &buffer)
{
    HeaderScan scan;
    if (scan.feed(buffer) != HeaderScan::State::complete)
        return std::nullopt;
    return scan.head(buffer);
}

QMap<QString, QString> TarvoHTTPParser::headerFields(const QString &headerBlock)
{
    QMap<QString, QString> fields;
    const QStringList lines = headerBlock.split(QStringLiteral("\r\n"));
    // Starts at 1 to skip the status line. Splitting at the first colon keeps later ones in the
    // value: "Host: a:80" gives "a:80". Lines with no colon or an empty name are dropped without
    // an error.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const qsizetype colon = line.indexOf(u':');
        if (line.isEmpty() || colon < 0)
            continue;
        const QString name = trimWhiteSpace(line.left(colon)).toLower();
        if (name.isEmpty())
            continue;
        fields.insert(name, trimWhiteSpace(line.mid(colon + 1)));
    }
    return fields;
}

bool TarvoHTTPParser::isChunked(const QMap<QString, QString> &headers)
{
    const auto it = headers.constFind(QStringLiteral("transfer-encoding"));
    // Looks for the word anywhere in the value and in any case, so "gzip, Chunked" counts as
    // chunked.
    return it != headers.constEnd() && it.value().toLower().contains(QLatin1String("chunked"));
}

std::optional<qint64> TarvoHTTPParser::indexOfCRLF(const QByteArray &bytes, qint64 from)
{
    if (from < 0)
        from = 0;
    if (from >= bytes.size())
        return std::nullopt;
    const qsizetype i = bytes.indexOf("\r\n", from);
    if (i < 0)
        return std::nullopt;
    return i;
}

// Reads the size in hexadecimal and ignores extensions: "1a;x=y" gives 26, and " 1A " does too. An
// empty line, "0x10", a negative size or one beyond 64 bits gives nothing. `length` must leave out
// the line's CR LF.
std::optional<qint64> TarvoHTTPParser::chunkSize(const char *line, qint64 length)
{
    for (qint64 i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(line[i]) > 0x7F)
            return std::nullopt;
    }
    // First non-empty piece at ";" (leading ";" skipped), then trimmed.
    qint64 begin = 0;
    while (begin < length && line[begin] == ';')
        ++begin;
    qint64 end = begin;
    while (end < length && line[end] != ';')
        ++end;
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    const auto size = signedInteger(line + begin, end - begin, 16, hexDigit);
    if (!size || *size < 0)
        return std::nullopt;
    return size;
}

// Walks from size line to size line and returns the offset just after the zero size line, so
// trailer fields are not part of the length. Nothing is remembered between calls: each starts
// again at bodyStart.
std::optional<qint64> TarvoHTTPParser::chunkedMessageLength(const QByteArray &buffer, qint64 bodyStart)
{
    const qint64 n = buffer.size();
    qint64 p = bodyStart;
    for (;;) {
        if (p < 0 || p >= n)
            return std::nullopt;
        const auto crlf = indexOfCRLF(buffer, p);
        if (!crlf)
            return std::nullopt;
        const auto size = chunkSize(buffer.constData() + p, *crlf - p);
        if (!size)
            return std::nullopt;
        const qint64 dataStart = *crlf + 2;
        if (*size == 0)
            return dataStart;
        const auto dataEnd = checkedAdd(dataStart, *size);
        if (!dataEnd || !checkedAdd(*dataEnd, 2))
            return std::nullopt;
        // Must come before the at() calls below, which need both bytes after the data to be in the
        // buffer.
        if (n < *dataEnd + 2)
            return std::nullopt;
        if (buffer.at(*dataEnd) != '\r' || buffer.at(*dataEnd + 1) != '\n')
            return std::nullopt;
        p = *dataEnd + 2;
    }
}

std::optional<qint64> TarvoHTTPParser::completeMessageLength(const QByteArray &buffer)
{
    const std::optional<Head> found = head(buffer);
    if (!found)
        return std::nullopt;
    const qint64 bodyStart = found->end + 4;
    const auto &fields = found->fields;
    // Chunked framing takes precedence, so a Content-Length beside it is ignored here, as in
    // decodeBody().
    if (isChunked(fields))
        return chunkedMessageLength(buffer, bodyStart);
    const auto it = fields.constFind(QStringLiteral("content-length"));
    // With neither framing field the message ends at the close of the connection, which the buffer
    // cannot show.
    if (it == fields.constEnd())
        return std::nullopt;
    const auto length = decimalInteger(trimWhiteSpace(it.value()));
    if (!length || *length < 0)
        return std::nullopt;
    const auto total = checkedAdd(bodyStart, *length);
    if (!total || *total > buffer.size())
        return std::nullopt;
    return total;
}

std::optional<QByteArray> TarvoHTTPParser::completeMessage(const QByteArray &buffer)
{
    const auto length = completeMessageLength(buffer);
    if (!length)
        return std::nullopt;
    if (*length == buffer.size())
        return buffer;
    return buffer.left(*length);
}

// Joins the chunk data of a finished body and stops at the zero size line, ignoring what follows
// it. A body that ends before that line is invalidHTTP, so a transfer cut short is not returned as
// a shorter result.
QByteArray TarvoHTTPParser::decodeChunks(const QByteArray &body, qint64 maxBodyBytes)
{
    QByteArray result;
    const qint64 n = body.size();
    qint64 p = 0;
    for (;;) {
        if (p >= n)
            throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
        const auto crlf = indexOfCRLF(body, p);
        if (!crlf)
            throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
        const auto size = chunkSize(body.constData() + p, *crlf - p);
        if (!size)
            throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
        const qint64 dataStart = *crlf + 2;
        if (*size == 0)
            return result;
        // A size whose end does not fit in 64 bits is an invalid size, not a
        // large one.
        const auto dataEnd = checkedAdd(dataStart, *size);
        if (!dataEnd || !checkedAdd(*dataEnd, 2))
            throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
        // Subtracting avoids a sum that could overflow. With a limit of 10 and 8 bytes held, a
        // chunk of 3 fails because 2 < 3. The test precedes the one for missing data, so an
        // oversized chunk reports tooLarge even when its data has not arrived.
        if (maxBodyBytes - qint64(result.size()) < *size)
            throw TarvoDirectGETError(TarvoDirectGETError::tooLarge);
        if (n < *dataEnd + 2)
            throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
        result.append(body.constData() + dataStart, *size);
        if (body.at(*dataEnd) != '\r' || body.at(*dataEnd + 1) != '\n')
            throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
        p = *dataEnd + 2;
    }
}

QByteArray TarvoHTTPParser::decodeBody(const QByteArray &body, const QMap<QString, QString> &headers,
                                       qint64 maxBodyBytes)
{
    if (isChunked(headers))
        return decodeChunks(body, maxBodyBytes);
    const auto it = headers.constFind(QStringLiteral("content-length"));
    if (it != headers.constEnd()) {
        // A value that is no integer, such as "5, 5", falls through to the end of the function,
        // where the whole body is taken as it is, within the limit.
        if (const auto length = decimalInteger(trimWhiteSpace(it.value()))) {
            if (*length < 0)
                throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
            if (*length > maxBodyBytes)
                throw TarvoDirectGETError(TarvoDirectGETError::tooLarge);
            // Fewer bytes than announced means the body was cut short; extra bytes are dropped
            // below.
            if (body.size() < *length)
                throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
            return *length == body.size() ? body : body.left(*length);
        }
    }
    if (body.size() > maxBodyBytes)
        throw TarvoDirectGETError(TarvoDirectGETError::tooLarge);
    return body;
}

namespace {

// The head the caller already scanned, or the buffer's own, kept in `scanned`.
const TarvoHTTPParser::Head &headOf(const QByteArray &buffer, const TarvoHTTPParser::Head *known,
                                    std::optional<TarvoHTTPParser::Head> &scanned)
{
    // The result refers to the caller's Head or to `scanned`, so it must not outlive either one.
    // `scanned` is filled only when no Head was given, which parseHead() uses to tell whose fields
    // it has.
    if (known)
        return *known;
    scanned = TarvoHTTPParser::head(buffer);
    if (!scanned)
        throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
    return *scanned;
}

} // namespace

TarvoDirectGETResponse TarvoHTTPParser::parseHead(const QByteArray &buffer, const Head *given)
{
    std::optional<Head> scanned;
    const Head *known = &headOf(buffer, given, scanned);
    const QByteArrayView block(buffer.constData(), known->end);
    // The block excludes its closing CR LF CR LF, so a response without header fields has no line
    // end here and the whole block is the status line.
    const qsizetype lineEnd = block.indexOf("\r\n");
    const QString statusLine = QString::fromLatin1(lineEnd < 0 ? block : block.first(lineEnd));
    // "HTTP/1.1 200 OK" gives three pieces, the second being the status. The reason text may be
    // missing, and repeated spaces do not shift the pieces.
    const QStringList pieces = statusLine.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);
    const auto status = decimalInteger(pieces.at(1));
    if (!status)
        throw TarvoDirectGETError(TarvoDirectGETError::invalidHTTP);

    TarvoDirectGETResponse response;
    response.statusCode = *status;
    // Fields scanned here are local and can be moved out; a Head passed in belongs to the caller
    // and is copied.
    response.headers = scanned ? std::move(scanned->fields) : known->fields;
    return response;
}

TarvoDirectGETResponse TarvoHTTPParser::parse(const QByteArray &buffer, qint64 maxBodyBytes, const Head *known)
{
    // The copy lets the overload below consume its argument while the caller's buffer stays
    // unchanged.
    return parse(QByteArray(buffer), maxBodyBytes, known);
}

TarvoDirectGETResponse TarvoHTTPParser::parse(QByteArray &&buffer, qint64 maxBodyBytes, const Head *given)
{
    std::optional<Head> scanned;
    const Head *known = &headOf(buffer, given, scanned);
    // Has to run before the buffer is moved from, because it reads the status line there. If it
    // throws, the caller's buffer is still intact; an error from decodeBody() comes after the
    // buffer was given up.
    TarvoDirectGETResponse response = parseHead(buffer, known);
    // Dropping the front of a buffer moves no bytes.
    QByteArray body = std::move(buffer);
    // known->end is an offset, not a pointer, so it still holds after the move. The 4 covers the
    // CR LF CR LF.
    body.remove(0, known->end + 4);
    response.body = decodeBody(body, response.headers, maxBodyBytes);
    return response;
}

} // namespace tarvo
