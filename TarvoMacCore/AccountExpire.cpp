/*
 * Turns the expiry text of an account into a date, a display string, a day count and a tone. The
 * text is trimmed and cut to ten characters before it is read as year, month and day, and
 * displayString() falls back to the cut text when that reading fails. The day count takes the
 * parsed date as written and lets the calendar normalise it. Day boundaries come from the one zone
 * returned by timeZone(), so the count and the wait for the next day agree.
 */
#include "TarvoMacCore/AccountExpire.h"

#include "TarvoMacCore/TextTrimming.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <limits>

namespace tarvo {

namespace {

// The first `count` user-perceived characters (grapheme clusters), so a cut
// never splits a surrogate pair or a combining sequence.
QString prefixCharacters(const QString &text, int count, bool *complete = nullptr)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // toNextBoundary() gives -1 past the end, so a shorter text is returned whole and
        // `complete` becomes false.
        if (next < 0)
            break;
        end = next;
        ++taken;
    }
    if (complete)
        *complete = taken == count;
    return text.left(end);
}

// Digits with an optional leading "+", nothing else.
std::optional<qint64> plainInteger(const QString &piece)
{
    qsizetype i = 0;
    if (piece.startsWith(QLatin1Char('+')))
        i = 1;
    if (i >= piece.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Leaves room for one more digit: value * 10 + 9 still fits in qint64 after this check, so
        // the multiplication cannot overflow.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

const QTimeZone &AccountExpire::timeZone()
{
    static const QTimeZone zone = [] {
        QTimeZone z(QByteArrayLiteral("Asia/Shanghai"));
        return z.isValid() ? z : QTimeZone::utc();
    }();
    return zone;
}

std::optional<AccountExpire::Date> AccountExpire::parse(const std::optional<QString> &text)
{
    const QString trimmed = trimmingWhitespaceAndNewlines(text.value_or(QString()));
    bool complete = false;
    // Exactly ten characters are needed: "2025-01-31 08:00" is cut to "2025-01-31", while
    // "2025-1-5" has only eight and is rejected.
    const QString head = prefixCharacters(trimmed, 10, &complete);
    if (!complete)
        return std::nullopt;
    // Empty pieces are dropped, so a leading or doubled dash does not count as a piece;
    // "-2025-1-05" still gives 2025, 1 and 5.
    const QStringList pieces = head.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    const auto year = plainInteger(pieces[0]);
    const auto month = plainInteger(pieces[1]);
    const auto day = plainInteger(pieces[2]);
    if (!year || !month || !day)
        return std::nullopt;
    return Date{*year, *month, *day};
}

std::optional<QString> AccountExpire::displayString(const std::optional<QString> &text)
{
    if (const auto date = parse(text)) {
        // Rebuilds the text from the numbers, so "+2025-1-05" is shown as "2025-01-05".
        auto padded = [](qint64 v, int width) {
            return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
        };
        return padded(date->year, 4) + QLatin1Char('-') + padded(date->month, 2) + QLatin1Char('-')
            + padded(date->day, 2);
    }
    const QString trimmed = trimmingWhitespaceAndNewlines(text.value_or(QString()));
    if (trimmed.isEmpty())
        return std::nullopt;
    return prefixCharacters(trimmed, 10);
}

int AccountExpire::remainDays(const Date &expire, const QDateTime &now)
{
    // Out-of-range months and days roll over as a lenient calendar would
    // (month 13 is January of the next year). Ten characters hold at most
    // six digits per piece, well inside these bounds.
    if (expire.year < -10000000 || expire.year > 10000000 || expire.month < -12000000 || expire.month > 12000000
        || expire.day < -365000000 || expire.day > 365000000)
        return 0;
    // The proleptic Gregorian year 0 is 1 BC, which QDate numbers -1.
    const qint64 year = expire.year <= 0 ? expire.year - 1 : expire.year;
    const QDate first(static_cast<int>(year), 1, 1);
    if (!first.isValid())
        return 0;
    // Starting from 1 January keeps addMonths() from clamping the day. For 2025-02-30 it reaches 1
    // February, and adding 29 days gives 2 March.
    const QDate day = first.addMonths(static_cast<int>(expire.month - 1)).addDays(expire.day - 1);
    if (!day.isValid() || !now.isValid())
        return 0;
    const QDate today = now.toTimeZone(timeZone()).date();
    const qint64 diff = today.daysTo(day);
    if (diff > std::numeric_limits<int>::max() || diff < std::numeric_limits<int>::min())
        return 0;
    return static_cast<int>(diff);
}

qint64 AccountExpire::msecsToNextDay(const QDateTime &now)
{
    const QDateTime local = now.toTimeZone(timeZone());
    // Asks the zone for the start of the next date instead of adding 24 hours, since a day with a
    // clock change has another length.
    const QDateTime next = local.date().addDays(1).startOfDay(timeZone());
    return std::max<qint64>(local.msecsTo(next), 0);
}

AccountExpire::Tone AccountExpire::tone(int remain)
{
    // The bounds are tested in ascending order: below 0 expired, 0 to 3 urgent, 4 to 14 warn, from
    // 15 on the default.
    if (remain < 0)
        return Tone::expired;
    if (remain <= 3)
        return Tone::urgent;
    if (remain <= 14)
        return Tone::warn;
    return Tone::defaultTone;
}

} // namespace tarvo
