/*
 * Trims text by moving two indices inwards while a predicate accepts the characters there. Both
 * public functions share one template and differ in the predicate they pass.
 */
#include "TarvoMacCore/TextTrimming.h"

namespace tarvo {

bool isWhitespace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(QChar c)
{
    const char16_t u = c.unicode();
    // None of these belongs to the space separator category tested below.
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029)
        return true;
    return c.category() == QChar::Separator_Space;
}

namespace {

template <typename Pred>
QString trimmed(const QString &text, Pred pred)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // If all characters match, begin reaches end, the second loop does not run and the result is
    // empty.
    while (begin < end && pred(text.at(begin)))
        ++begin;
    while (end > begin && pred(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmingWhitespaceAndNewlines(const QString &text)
{
    return trimmed(text, isWhitespaceOrNewline);
}

QString trimmingWhitespace(const QString &text)
{
    return trimmed(text, isWhitespace);
}

} // namespace tarvo
