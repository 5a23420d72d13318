/*
 * Checks JSON text in one pass over its bytes and turns it into Qt JSON values, whole or piece by
 * piece through a cursor. Whole-text parsing and cursor creation both run the Checker first and
 * throw JsonDecodingError if it refuses the text. The decoding code after it tests hardly any
 * bounds or syntax, so it must be given only checked bytes. parse() hands the text to
 * QJsonDocument unless the check set needsOwnBuild; then Builder makes the values. Builder and
 * Cursor share the same string and number decoders, and a Cursor points into the caller's bytes,
 * which must outlive it.
 */
#include "TarvoMacCore/StrictJson.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/Utf8Sequence.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tarvo {

namespace {

using uchar = unsigned char;

// Multiplying by this repeats a byte in all eight lanes of a word: ones * '"' is
// 0x2222222222222222. The mask below then keeps the top bit of each lane, where the byte tests
// leave their result.
constexpr quint64 ones = 0x0101010101010101ULL;
constexpr quint64 highs = 0x8080808080808080ULL;
// A power of two, so a double holds it exactly and the == and > tests against it are exact.
constexpr double lowestInt64 = -9223372036854775808.0; // -2^63

bool isDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

// Only the four whitespace bytes JSON allows; std::isspace would also take vertical tab and form
// feed.
bool isSpace(uchar c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hexValue(uchar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at p (the caller made sure they are there).
int hex4(const uchar *p)
{
    const int a = hexValue(p[0]), b = hexValue(p[1]), c = hexValue(p[2]), d = hexValue(p[3]);
    // One -1 among the four makes the OR negative, while valid digits (0 to 15) cannot set the
    // sign bit, so a single test covers all four.
    if ((a | b | c | d) < 0)
        return -1;
    // "00e9" gives 0, 0, 14, 9 and so 0xE9.
    return (a << 12) | (b << 8) | (c << 4) | d;
}

// Eight plain string bytes (printable ASCII other than '"' and '\\') at p?
bool plainWord(const uchar *p)
{
    quint64 w;
    // memcpy reads eight bytes at any alignment. Byte order does not matter, because the result
    // only says whether some lane was flagged.
    std::memcpy(&w, p, 8);
    // XOR makes a lane zero exactly where the byte matches, and (x - ones) & ~x raises the top bit
    // of a zero lane. A borrow can wrongly flag a neighbour only when a lower lane was truly
    // flagged, so the answer for the whole word stays exact.
    const quint64 quote = w ^ (ones * '"');
    const quint64 backslash = w ^ (ones * '\\');
    // Non-zero when some byte is >= 0x80, below 0x20, '"' or '\\'.
    const quint64 special = (w | ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash))
        & highs;
    return special == 0;
}

bool startsWithBom(const uchar *p, const uchar *end)
{
    // The length test comes first so that a text of one or two bytes is not read past its end.
    return end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

// The one pass over the bytes. Iterative, so the depth cap bounds memory
// and not the stack.
class Checker {
public:
    Checker(const uchar *begin, const uchar *end)
        : m_begin(begin)
        , m_p(begin)
        , m_end(end)
    {
    }

    StrictJson::CheckResult run()
    {
        StrictJson::CheckResult result;
        // The mark is stepped over but m_begin stays put, so error offsets count its three bytes.
        if (startsWithBom(m_p, m_end))
            m_p += 3;
        skipSpace();
        if (m_p < m_end && *m_p != '{' && *m_p != '[')
            m_needsOwnBuild = true; // Qt's reader takes only a container at the top
        if (!document()) {
            result.error = StrictJson::Error{m_errorAt - m_begin, QString::fromLatin1(m_reason)};
            return result;
        }
        result.needsOwnBuild = m_needsOwnBuild;
        return result;
    }

private:
    // Returns false so that a caller can report and leave in one statement. Only the pointer to
    // the reason is kept, so it must be a string literal; the position is often the start of the
    // token and not where reading stopped.
    bool fail(const char *reason, const uchar *at)
    {
        m_reason = reason;
        m_errorAt = at;
        return false;
    }

    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    // The outer loop reads one value; the inner loop then closes containers until a comma asks for
    // another value or the top-level value is complete. For [[1],2] the inner loop closes the
    // inner array, sees the comma and breaks out to read 2.
    bool document()
    {
        // Open containers, innermost last: true for an object.
        std::array<bool, StrictJson::maximumDepth> objects{};
        int depth = 0;
        for (;;) {
            // A value is expected here.
            skipSpace();
            if (m_p >= m_end)
                return fail(depth == 0 ? "no value" : "unexpected end of data", m_p);
            switch (*m_p) {
            case '{':
            case '[': {
                const bool object = *m_p == '{';
                // Tested before the write below, so the index stays inside the array: maximumDepth
                // nested containers pass and one more is refused.
                if (depth == StrictJson::maximumDepth)
                    return fail("nesting too deep", m_p);
                objects[static_cast<size_t>(depth++)] = object;
                ++m_p;
                skipSpace();
                // An empty container is accepted only here, right after its opening bracket. After
                // a comma a value or name is required, so [1,] fails as an invalid value and
                // {"a":1,} for want of a member name.
                if (m_p < m_end && *m_p == (object ? '}' : ']')) {
                    ++m_p;
                    --depth;
                } else if (object) {
                    if (!memberName())
                        return false;
                    // The name and colon are consumed, so the top of the loop now reads the
                    // member's value.
                    continue;
                } else {
                    continue;
                }
                break;
            }
            case '"':
                if (!string())
                    return false;
                break;
            case 't':
                if (!literal("true"))
                    return false;
                break;
            case 'f':
                if (!literal("false"))
                    return false;
                break;
            case 'n':
                if (!literal("null"))
                    return false;
                break;
            default:
                if (*m_p == '-' || isDigit(*m_p)) {
                    if (!number())
                        return false;
                } else {
                    return fail("invalid value", m_p);
                }
            }
            // After a value: separators and closing brackets.
            for (;;) {
                skipSpace();
                if (depth == 0) {
                    // Trailing whitespace is already skipped, so whatever is left, even a zero
                    // byte, is an error.
                    if (m_p != m_end)
                        return fail("data after the value", m_p);
                    return true;
                }
                const bool object = objects[static_cast<size_t>(depth - 1)];
                if (m_p >= m_end)
                    return fail("unexpected end of data", m_p);
                if (*m_p == ',') {
                    ++m_p;
                    // Inside an object the comma must be followed by a name and its colon before
                    // the outer loop may read a value. Names are not remembered, so duplicates
                    // pass.
                    if (object && !memberName())
                        return false;
                    break;
                }
                if (*m_p == (object ? '}' : ']')) {
                    ++m_p;
                    --depth;
                    // The container just closed is itself a finished value of its parent, so the
                    // same separator rules apply again one level up.
                    continue;
                }
                // A bracket of the wrong kind, as in [1}, ends up here too.
                return fail(object ? "expected ',' or '}'" : "expected ',' or ']'", m_p);
            }
        }
    }

    // A member name and its colon.
    bool memberName()
    {
        skipSpace();
        if (m_p >= m_end || *m_p != '"')
            return fail("expected a member name", m_p);
        if (!string())
            return false;
        skipSpace();
        if (m_p >= m_end || *m_p != ':')
            return fail("expected ':'", m_p);
        ++m_p;
        return true;
    }

    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        // The length test guards memcmp at the end of the text. What follows the word is left to
        // the caller: in [truex] the x fails as a missing separator.
        if (static_cast<size_t>(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return fail("invalid value", m_p);
        m_p += n;
        return true;
    }

    bool string()
    {
        // Kept so that an unterminated string is reported at its opening quote and not at the end
        // of the text.
        const uchar *const open = m_p++;
        // A string that begins with the raw bytes of U+FEFF goes to Builder, whose decodeString()
        // keeps that character.
        if (startsWithBom(m_p, m_end))
            m_needsOwnBuild = true;
        for (;;) {
            // Runs of plain bytes go eight at a time. A word with a special byte, or a tail
            // shorter than eight, falls to the single steps below, after which the fast loop is
            // tried again.
            while (m_end - m_p >= 8 && plainWord(m_p))
                m_p += 8;
            if (m_p >= m_end)
                return fail("unterminated string", open);
            const uchar c = *m_p;
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c == '\\') {
                if (!escape())
                    return false;
            } else if (c < 0x20) {
                return fail("control character in a string", m_p);
            } else if (c < 0x80) {
                ++m_p;
            } else {
                const int length = utf8SequenceLength(m_p, m_end);
                // Zero marks an ill-formed sequence; otherwise the step covers the whole
                // character, so the loop resumes on a character boundary.
                if (length == 0)
                    return fail("invalid UTF-8", m_p);
                m_p += length;
            }
        }
    }

    bool escape()
    {
        const uchar *const at = m_p;
        if (m_end - m_p < 2)
            return fail("unterminated string", at);
        switch (m_p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            m_p += 2;
            return true;
        case 'u':
            break;
        default:
            return fail("invalid escape", at);
        }
        // Six bytes are the backslash, the u and four digits; hex4() does not test the length
        // itself.
        if (m_end - m_p < 6)
            return fail("invalid escape", at);
        const int unit = hex4(m_p + 2);
        if (unit < 0)
            return fail("invalid escape", at);
        m_p += 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return fail("lone surrogate", at);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
                return fail("lone surrogate", at);
            const int low = hex4(m_p + 2);
            // The -1 that hex4() gives for a bad digit is also below 0xDC00, so it is refused by
            // the same test.
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("lone surrogate", at);
            m_p += 6;
        }
        return true;
    }

    bool number()
    {
        const uchar *const start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p >= m_end || !isDigit(*m_p))
            return fail("invalid number", start);
        // A leading zero must stand alone: in 01 the 1 is left unread and the test after the
        // exponent refuses it.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        // Digits before any point or exponent, without the sign: -12.5 gives 3 - 0 - 1 = 2.
        const qsizetype integerDigits = m_p - start - (negative ? 1 : 0);
        bool integer = true;
        bool exponent = false;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (m_p >= m_end || !isDigit(*m_p))
                return fail("invalid number", start);
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            integer = false;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p >= m_end || !isDigit(*m_p))
                return fail("invalid number", start);
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            integer = false;
            exponent = true;
        }
        // Refuses characters that would carry the number on in a form the steps above did not
        // accept, such as 1.2.3 or 5-3, and reports the number's start.
        if (m_p < m_end && (isDigit(*m_p) || *m_p == '.' || *m_p == 'e' || *m_p == 'E' || *m_p == '+' || *m_p == '-'))
            return fail("invalid number", start);
        if (integer && negative && integerDigits >= 19) {
            const uchar *digits = start + 1;
            // Leading zeros are already excluded, so more than 19 digits is always beyond -2^63,
            // and among 19-digit numbers byte order is numeric order. -9223372036854775808 itself
            // is not flagged; the same number ending in 9 is.
            if (integerDigits > 19 || std::memcmp(digits, "9223372036854775808", 19) > 0)
                m_needsOwnBuild = true; // Qt's reader would clamp it to -2^63
        }
        // Only an exponent or a very long literal can leave the double range.
        // A negative fraction or exponent form near -2^63 may round to it,
        // which Qt's reader would make the integer -2^63.
        const bool nearLowest = negative && !integer && (exponent || integerDigits >= 19);
        // The largest double is about 1.8e308, so a literal of at most 300 characters without an
        // exponent cannot overflow and skips the conversion. 1e400 is converted and refused.
        if (exponent || nearLowest || m_p - start > 300) {
            double value;
            const auto r = std::from_chars(reinterpret_cast<const char *>(start), reinterpret_cast<const char *>(m_p), value);
            if (r.ec != std::errc())
                return fail("number out of range", start);
            // -9223372036854775807.5 has 19 integer digits and its nearest double is -2^63, so it
            // is flagged; -1e3 is converted too but stays unflagged.
            if (nearLowest && value == lowestInt64)
                m_needsOwnBuild = true;
        }
        return true;
    }

    const uchar *m_begin;
    const uchar *m_p;
    const uchar *m_end;
    const char *m_reason = "";
    const uchar *m_errorAt = nullptr;
    // Set at any point of the pass and not cleared again; run() reports it only when the whole
    // text is accepted.
    bool m_needsOwnBuild = false;
};

// Decoding of checked values. Every function starts at the first byte of
// its value and leaves `p` after it.

void appendCodePoint(QString &text, char32_t cp)
{
    // A QChar holds 16 bits, so U+1F600 is stored as the pair D83D DE00.
    if (cp >= 0x10000) {
        text.append(QChar::highSurrogate(cp));
        text.append(QChar::lowSurrogate(cp));
    } else {
        text.append(QChar(static_cast<char16_t>(cp)));
    }
}

void appendEscape(QString &text, const uchar *&p)
{
    const uchar e = p[1];
    p += 2;
    switch (e) {
    case 'b':
        text.append(u'\b');
        return;
    case 'f':
        text.append(u'\f');
        return;
    case 'n':
        text.append(u'\n');
        return;
    case 'r':
        text.append(u'\r');
        return;
    case 't':
        text.append(u'\t');
        return;
    case 'u':
        break;
    default: // '"', '\\', '/'
        text.append(QChar(e));
        return;
    }
    const int unit = hex4(p);
    p += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // The check made sure an escaped low surrogate follows.
        const int low = hex4(p + 2);
        p += 6;
        // For D83D DE00: 0x3D << 10 is 0xF400, and with 0x200 and 0x10000 added this gives
        // 0x1F600.
        appendCodePoint(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        return;
    }
    text.append(QChar(static_cast<char16_t>(unit)));
}

QString decodeString(const uchar *&p)
{
    ++p; // '"'
    const uchar *run = p;
    // No length test is needed: the check proved a closing quote, which stops the loop. Text that
    // reaches it without an escape or a non-ASCII byte is converted in one step.
    while (*run != '"' && *run != '\\' && *run < 0x80)
        ++run;
    if (*run == '"') {
        QString text = QString::fromLatin1(reinterpret_cast<const char *>(p), run - p);
        p = run + 1;
        return text;
    }
    // The string's extent bounds its length in UTF-16 units.
    const uchar *close = run;
    // A backslash takes the next byte with it, so an escaped quote does not end the search.
    while (*close != '"')
        close += *close == '\\' ? 2 : 1;
    QString text;
    text.reserve(close - p);
    for (;;) {
        const uchar c = *p;
        if (c == '"') {
            ++p;
            return text;
        }
        if (c < 0x80 && c != '\\') {
            text.append(QChar(c));
            ++p;
        } else if (c == '\\') {
            appendEscape(text, p);
        } else {
            // Well-formed (checked); decoded here so that nothing, a leading
            // U+FEFF included, is dropped.
            const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two,
            // three or four bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
            char32_t cp = c & (0x7F >> length);
            for (int k = 1; k < length; ++k)
                cp = (cp << 6) | (p[k] & 0x3F);
            appendCodePoint(text, cp);
            p += length;
        }
    }
}

// Takes the end because a number, unlike a string, has no closing byte and may be the last thing
// in the text.
QJsonValue decodeNumber(const uchar *&p, const uchar *end)
{
    const uchar *const start = p;
    bool integer = true;
    if (*p == '-')
        ++p;
    // The grammar is already proved, so any character that can occur in a number simply extends
    // it.
    while (p < end) {
        const uchar c = *p;
        if (isDigit(c)) {
            ++p;
        } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
            integer = false;
            ++p;
        } else {
            break;
        }
    }
    const char *first = reinterpret_cast<const char *>(start);
    const char *last = reinterpret_cast<const char *>(p);
    if (integer) {
        qint64 value = 0;
        const auto r = std::from_chars(first, last, value);
        // An integer outside the 64-bit range fails here and is read again below as a double.
        if (r.ec == std::errc() && r.ptr == last)
            return QJsonValue(value);
    }
    double value = 0;
    std::from_chars(first, last, value);
    // Qt's reader keeps a fraction or exponent form with an integral value
    // inside the 64-bit range as an integer ("5.0", "1e3"); do the same so
    // both builders agree. An integer literal beyond 64 bits stays a double,
    // and so does any form whose nearest double is -2^63: that double is
    // also what a literal below -2^63 reads as, and it is written back in
    // such a form.
    if (!integer && std::isfinite(value) && std::trunc(value) == value && value > lowestInt64 &&
        value < 9223372036854775808.0)
        return QJsonValue(static_cast<qint64>(value));
    // Reached by real fractions such as 2.5 and by values too large for 64 bits such as 1e19.
    return QJsonValue(value);
}

// A '"' or '\\' among the eight bytes at p?
bool quoteOrBackslashIn(const uchar *p)
{
    // The same lane test as in plainWord(), but control and non-ASCII bytes pass, since here only
    // the end of the string matters.
    quint64 w;
    std::memcpy(&w, p, 8);
    const quint64 quote = w ^ (ones * '"');
    const quint64 backslash = w ^ (ones * '\\');
    return (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs;
}

// The end limits only the eight-byte reads; the single steps stop at the closing quote that the
// check proved.
void skipString(const uchar *&p, const uchar *end)
{
    ++p;
    for (;;) {
        // Eight bytes at a time up to the next quote or backslash.
        while (end - p >= 8 && !quoteOrBackslashIn(p))
            p += 8;
        if (*p == '"')
            break;
        p += *p == '\\' ? 2 : 1;
    }
    ++p;
}

// Must start on the value's first byte, not on space before it. A scalar takes one turn of the
// loop; a container repeats until its own bracket closes. Strings are skipped whole, so brackets
// inside them do not count, and one counter serves both bracket kinds because the check already
// matched them.
void skipValue(const uchar *&p, const uchar *end)
{
    int depth = 0;
    do {
        const uchar c = *p;
        if (c == '"') {
            skipString(p, end);
        } else if (c == '{' || c == '[') {
            ++depth;
            ++p;
        } else if (c == '}' || c == ']') {
            --depth;
            ++p;
        } else if (depth > 0 && (isSpace(c) || c == ',' || c == ':')) {
            ++p;
        } else {
            // A number or a literal: up to the next delimiter.
            while (p < end && !isSpace(*p) && *p != ',' && *p != '}' && *p != ']')
                ++p;
        }
    } while (depth > 0);
}

// Builds the values of a checked text.
class Builder {
public:
    Builder(const uchar *begin, const uchar *end)
        : m_p(begin)
        , m_end(end)
    {
        if (startsWithBom(m_p, m_end))
            m_p += 3;
    }

    QJsonValue run()
    {
        skipSpace();
        return value();
    }

private:
    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    // Recurses through object() and array(), no deeper than maximumDepth, because the check
    // refuses deeper texts. The first byte alone decides the kind.
    QJsonValue value()
    {
        switch (*m_p) {
        case '{':
            return object();
        case '[':
            return array();
        case '"':
            return decodeString(m_p);
        case 't':
            m_p += 4;
            return true;
        case 'f':
            m_p += 5;
            return false;
        case 'n':
            m_p += 4;
            return QJsonValue(QJsonValue::Null);
        default:
            return decodeNumber(m_p, m_end);
        }
    }

    QJsonValue object()
    {
        QJsonObject o;
        ++m_p;
        skipSpace();
        // The loop below expects a name at once, so the empty object has to be handled first.
        if (*m_p == '}') {
            ++m_p;
            return o;
        }
        for (;;) {
            skipSpace();
            QString key = decodeString(m_p);
            skipSpace();
            ++m_p; // ':'
            skipSpace();
            // insert() replaces an existing entry, so the last of several equal names wins.
            o.insert(key, value());
            skipSpace();
            // Steps over the comma or the closing bracket, whichever is there; only the bracket
            // ends the loop.
            if (*m_p++ == '}')
                return o;
        }
    }

    QJsonValue array()
    {
        QJsonArray a;
        ++m_p;
        skipSpace();
        if (*m_p == ']') {
            ++m_p;
            return a;
        }
        for (;;) {
            skipSpace();
            a.append(value());
            skipSpace();
            if (*m_p++ == ']')
                return a;
        }
    }

    const uchar *m_p;
    const uchar *m_end;
};

[[noreturn]] void throwInvalid(const StrictJson::Error &error)
{
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QString(),
                            QStringLiteral("The given data was not valid JSON: %1 at offset %2.")
                                .arg(error.reason)
                                .arg(error.offset));
}

const uchar *bytesOf(QByteArrayView bytes)
{
    return reinterpret_cast<const uchar *>(bytes.data());
}

} // namespace

// Reports a bad text in its result and does not throw; the callers below turn the error into an
// exception.
StrictJson::CheckResult StrictJson::check(QByteArrayView bytes)
{
    return Checker(bytesOf(bytes), bytesOf(bytes) + bytes.size()).run();
}

QJsonValue StrictJson::parse(QByteArrayView bytes)
{
    const CheckResult checked = check(bytes);
    if (checked.error)
        throwInvalid(*checked.error);
    if (!checked.needsOwnBuild) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), bytes.size()), &error);
        if (error.error == QJsonParseError::NoError) {
            // A scalar at the top level sets needsOwnBuild, so only an array or an object gets
            // here.
            if (document.isArray())
                return document.array();
            return document.object();
        }
        // A checked text that Qt's reader still refuses (none is known):
        // build it here rather than fail.
    }
    return Builder(bytesOf(bytes), bytesOf(bytes) + bytes.size()).run();
}

StrictJson::Cursor StrictJson::cursor(QByteArrayView bytes)
{
    // needsOwnBuild is not consulted, because the cursor decodes with the functions above and not
    // with QJsonDocument.
    const CheckResult checked = check(bytes);
    if (checked.error)
        throwInvalid(*checked.error);
    const uchar *begin = bytesOf(bytes);
    if (startsWithBom(begin, begin + bytes.size()))
        begin += 3;
    Cursor c(reinterpret_cast<const char *>(begin), bytes.data() + bytes.size());
    // peek() and the readers expect to stand on the first byte of a value, so leading space goes
    // now.
    c.skipSpace();
    return c;
}

void StrictJson::Cursor::skipSpace()
{
    while (m_p < m_end && isSpace(static_cast<uchar>(*m_p)))
        ++m_p;
}

// Looks at one byte and moves nothing. The cursor must stand on a value: any byte not listed
// counts as a number, and nothing may be left to peek at once the top-level value is read.
StrictJson::Cursor::Type StrictJson::Cursor::peek() const
{
    switch (*m_p) {
    case '{':
        return Type::object;
    case '[':
        return Type::array;
    case '"':
        return Type::string;
    case 't':
    case 'f':
        return Type::boolean;
    case 'n':
        return Type::null;
    default:
        return Type::number;
    }
}

// Passes only the opening bracket. next() must then be called before each element, the first
// included, so that an empty container ends at once. For [1,2]: enter(), next() true, read 1,
// next() true, read 2, next() false.
void StrictJson::Cursor::enter()
{
    ++m_p;
    skipSpace();
}

bool StrictJson::Cursor::next()
{
    skipSpace();
    // Also steps past the bracket, so after false the cursor is ready for next() on the parent.
    if (*m_p == ']' || *m_p == '}') {
        ++m_p;
        skipSpace();
        return false;
    }
    // Absent before the first element, where the cursor already stands on the value or name.
    if (*m_p == ',') {
        ++m_p;
        skipSpace();
    }
    return true;
}

// To be called in an object after next() returned true; it leaves the cursor on the member's
// value, which must be read or skipped before the next call of next().
QString StrictJson::Cursor::name()
{
    QString text = string();
    skipSpace();
    ++m_p; // ':'
    skipSpace();
    return text;
}

QByteArrayView StrictJson::Cursor::plainName()
{
    // A name with an escape is left where it stands, for name() to decode.
    const char *before = m_p;
    const QByteArrayView text = plainString();
    // An unmoved cursor means an escape was found. An empty name does move it and gives an empty
    // view that is not null, which nameUtf8() relies on to tell the two apart.
    if (m_p == before)
        return {};
    skipSpace();
    ++m_p; // ':'
    skipSpace();
    return text;
}

// The view points into the source text or, for a name with an escape, into scratch, so scratch
// must stay alive and unchanged while the view is in use.
QByteArrayView StrictJson::Cursor::nameUtf8(QByteArray &scratch)
{
    const QByteArrayView plain = plainName();
    if (!plain.isNull())
        return plain;
    scratch = name().toUtf8();
    return scratch;
}

QString StrictJson::Cursor::string()
{
    auto p = reinterpret_cast<const uchar *>(m_p);
    QString text = decodeString(p);
    m_p = reinterpret_cast<const char *>(p);
    return text;
}

// Returns the raw UTF-8 bytes between the quotes without copying. At the first backslash it gives
// a null view and leaves the cursor where it was, so string() can still decode the value.
QByteArrayView StrictJson::Cursor::plainString()
{
    const char *begin = m_p + 1;
    const char *p = begin;
    while (*p != '"') {
        if (*p == '\\')
            return {};
        ++p;
    }
    m_p = p + 1;
    return QByteArrayView(begin, p - begin);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 gives 9007199254740992. numberValue()
// keeps such an integer exact.
double StrictJson::Cursor::number()
{
    return numberValue().toDouble();
}

QJsonValue StrictJson::Cursor::numberValue()
{
    auto p = reinterpret_cast<const uchar *>(m_p);
    QJsonValue value = decodeNumber(p, reinterpret_cast<const uchar *>(m_end));
    m_p = reinterpret_cast<const char *>(p);
    return value;
}

QJsonValue StrictJson::Cursor::value()
{
    const auto begin = reinterpret_cast<const uchar *>(m_p);
    // Skipping first finds where the value ends, so Builder sees just this value and the cursor is
    // already past it.
    skip();
    return Builder(begin, reinterpret_cast<const uchar *>(m_p)).run();
}

bool StrictJson::Cursor::boolean()
{
    // Only the first letter is tested, so peek() must have said boolean; any other value would be
    // stepped over as if it were false.
    const bool value = *m_p == 't';
    m_p += value ? 4 : 5;
    return value;
}

void StrictJson::Cursor::skip()
{
    auto p = reinterpret_cast<const uchar *>(m_p);
    skipValue(p, reinterpret_cast<const uchar *>(m_end));
    m_p = reinterpret_cast<const char *>(p);
}

// Uses Builder whatever needsOwnBuild says; a refused text throws just as in parse().
QJsonValue StrictJson::parseWithOwnBuilder(QByteArrayView bytes)
{
    const CheckResult checked = check(bytes);
    if (checked.error)
        throwInvalid(*checked.error);
    return Builder(bytesOf(bytes), bytesOf(bytes) + bytes.size()).run();
}

} // namespace tarvo
