/*
 * Strips white space from both ends of a text held as UTF-16 or UTF-8 and leaves the inside alone.
 * The UTF-16 forms share one template that takes the test as a parameter. The UTF-8 form decodes
 * one sequence at a time from each end and applies the same code point test, so it needs no
 * conversion of the whole text.
 */
#include "TarvoMacCore/TextTrimming.h"

namespace tarvo {

bool isWhitespace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

namespace {

bool isWhitespaceOrNewlineCodePoint(char32_t u)
{
    // These need naming because they are controls or line and paragraph separators, which the
    // Separator_Space category below does not include.
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029)
        return true;
    return QChar::category(u) == QChar::Separator_Space;
}

} // namespace

bool isWhitespaceOrNewline(QChar c)
{
    // One UTF-16 unit is enough, since the space separators all lie in the basic plane and a
    // surrogate half matches nothing.
    return isWhitespaceOrNewlineCodePoint(c.unicode());
}

namespace {

template <typename Pred>
QString trimmed(const QString &text, Pred pred)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && pred(text.at(begin)))
        ++begin;
    // For text that is all white space the first loop has already brought begin up to end, so this
    // one does not run and the result is empty.
    while (end > begin && pred(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

// The code point of the UTF-8 sequence at `p` (`n` bytes long); U+FFFD for
// a malformed one, which is never trimmed.
char32_t codePointAt(const unsigned char *p, qsizetype n)
{
    const unsigned char b = p[0];
    const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length != n)
        return 0xFFFD;
    if (length == 1)
        return b;
    // The mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3 and the mask
    // 0x0F, so u goes 0x3, 0xC0, 0x3000, the ideographic space.
    char32_t u = b & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0xFFFD;
        u = (u << 6) | (p[i] & 0x3F);
    }
    return u;
}

} // namespace

QString trimmingWhitespaceAndNewlines(const QString &text)
{
    return trimmed(text, isWhitespaceOrNewline);
}

QByteArray trimmingWhitespaceAndNewlinesUtf8(const QByteArray &utf8)
{
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.constData());
    const qsizetype size = utf8.size();
    // Only the ends are looked at: a sequence starts at a byte that is not a
    // continuation byte.
    auto sequenceEnd = [&](qsizetype at) {
        qsizetype e = at + 1;
        // The limit of four bytes keeps a long run of stray continuation bytes from being scanned
        // as one sequence.
        while (e < size && (p[e] & 0xC0) == 0x80 && e - at < 4)
            ++e;
        return e;
    };
    qsizetype begin = 0;
    while (begin < size) {
        const qsizetype e = sequenceEnd(begin);
        if (!isWhitespaceOrNewlineCodePoint(codePointAt(p + begin, e - begin)))
            break;
        begin = e;
    }
    qsizetype end = size;
    while (end > begin) {
        qsizetype s = end - 1;
        // Walks back to the lead byte, at most three steps and never before begin. With E2 80 A8
        // at the end, s stops at E2 and U+2028 is stripped.
        while (s > begin && (p[s] & 0xC0) == 0x80 && end - s < 4)
            --s;
        if (!isWhitespaceOrNewlineCodePoint(codePointAt(p + s, end - s)))
            break;
        end = s;
    }
    if (begin == 0 && end == size)
        return utf8;
    return utf8.mid(begin, end - begin);
}

QString trimmingWhitespace(const QString &text)
{
    return trimmed(text, isWhitespace);
}

} // namespace tarvo
