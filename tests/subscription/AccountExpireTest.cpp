/*
 * Pins how expiry text becomes a calendar date, a displayed string, a count of days left and
 * finally a tone. The days are counted between dates in Shanghai, and the tone follows from that
 * count alone. A date is carried as plain year, month and day numbers that need not exist on a
 * calendar; parts out of range roll over when days are counted. The day-count test also switches
 * the process time zone, which must not change a result.
 */
#include "TarvoMacCore/AccountExpire.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <optional>

using namespace tarvo;
using Date = AccountExpire::Date;
using Tone = AccountExpire::Tone;

TEST(AccountExpire, ParseAndDisplay)
{
    struct Case {
        const char *what;
        std::optional<QString> text;
        std::optional<Date> parsed;
        std::optional<QString> display;
    };
    // The text is cut to ten characters, split at hyphens with empty pieces dropped, and parsed if
    // exactly three numbers remain. So "2025--06-30" is cut to "2025--06-3" and gives day 3, not
    // 30. When parsing fails, the cut text itself is displayed; blank or absent text displays
    // nothing.
    const QList<Case> cases = {
        {"absent", std::nullopt, std::nullopt, std::nullopt},
        {"blank", QStringLiteral(" \n\t "), std::nullopt, std::nullopt},
        {"plain date", "2025-06-30", Date{2025, 6, 30}, "2025-06-30"},
        {"ISO timestamp with blanks", "  2025-06-30T23:59:59+08:00 \r\n", Date{2025, 6, 30}, "2025-06-30"},
        {"short pieces keep their blank", "2025-6-30 12:00", std::nullopt, "2025-6-30 "},
        {"eight digits", "20250630", std::nullopt, "20250630"},
        {"unix time", "1751299199", std::nullopt, "1751299199"},
        {"empty piece dropped", "2025--06-30", Date{2025, 6, 3}, "2025-06-03"},
        {"letters after the day", "+025-6-1xyz", std::nullopt, "+025-6-1xy"},
        {"plus signs accepted", "+2025-+6-1", Date{2025, 6, 1}, "2025-06-01"},
        {"a lone plus is no number", "+2025-+6-+1", std::nullopt, "+2025-+6-+"},
        {"no range check", "2025-13-45", Date{2025, 13, 45}, "2025-13-45"},
        {"small year is padded", "25-1-1-abcdef", std::nullopt, "25-1-1-abc"},
        {"year padded to four", "0025-01-01", Date{25, 1, 1}, "0025-01-01"},
        {"four pieces", "2025-06-3-", Date{2025, 6, 3}, "2025-06-03"},
        {"too many pieces", "2-0-2-5-06", std::nullopt, "2-0-2-5-06"},
        {"non-digit piece", "2025-O6-30", std::nullopt, "2025-O6-30"},
        // The first ten characters are user-perceived characters: the flag
        // is one character and is never split.
        {"long text is cut by characters", QStringLiteral("永久有效🇨🇳账户不会过期啊"), std::nullopt,
         QStringLiteral("永久有效🇨🇳账户不会过")},
        {"nine characters do not parse", "2025-06-3", std::nullopt, "2025-06-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AccountExpire::parse(c.text), c.parsed);
        const auto display = AccountExpire::displayString(c.text);
        EXPECT_EQ(display, c.display);
        // A formatted date passes through unchanged a second time.
        if (c.parsed) {
            EXPECT_EQ(AccountExpire::displayString(display), display);
        }
    }
}

TEST(AccountExpire, ToneThresholds)
{
    // Each edge is tested from both sides: below 0 is expired, 0 to 3 urgent, 4 to 14 warn, 15 and
    // up the default.
    const QList<std::pair<int, Tone>> cases = {
        {-400, Tone::expired}, {-1, Tone::expired}, {0, Tone::urgent},      {3, Tone::urgent},
        {4, Tone::warn},       {14, Tone::warn},    {15, Tone::defaultTone}, {9000, Tone::defaultTone},
    };
    for (const auto &[days, tone] : cases) {
        SCOPED_TRACE(days);
        EXPECT_EQ(AccountExpire::tone(days), tone);
    }
}

namespace {

// Sets the process time zone for one test and puts the old one back.
class LocalZone {
public:
    explicit LocalZone(const char *zone)
    {
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer getenv returned.
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone()
    {
        // A TZ that was unset before is removed again; any value left behind would override the
        // system's zone for later tests.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

QDateTime utc(int y, int m, int d, int h, int mi)
{
    return QDateTime(QDate(y, m, d), QTime(h, mi), Qt::UTC);
}

} // namespace

TEST(AccountExpire, RemainingDaysCountInShanghai)
{
    ASSERT_EQ(AccountExpire::timeZone().id(), QByteArray("Asia/Shanghai"));
    struct Case {
        const char *what;
        Date expire;
        QDateTime now;
        int days;
    };
    // Shanghai is eight hours ahead of UTC, so its day starts at 16:00 UTC: 23:30 on the 29th is
    // already 07:30 on the 30th there. Month 13 of 2025 means January 2026, and day 0 of March
    // 2025 means February 28. From year 0 to 2000 there are five 400-year cycles of 146,097 days,
    // hence 730,485.
    const QList<Case> cases = {
        {"already the 30th in Shanghai", {2025, 6, 30}, utc(2025, 6, 29, 23, 30), 0},
        {"still the 29th in Shanghai", {2025, 6, 30}, utc(2025, 6, 29, 15, 59), 1},
        {"midnight in Shanghai", {2025, 6, 30}, utc(2025, 6, 29, 16, 0), 0},
        {"yesterday", {2025, 6, 30}, utc(2025, 6, 30, 16, 0), -1},
        {"across a leap day", {2024, 3, 1}, utc(2024, 2, 27, 12, 0), 3},
        {"month 13 rolls into January", {2025, 13, 1}, utc(2025, 12, 31, 12, 0), 1},
        {"day 0 is the last of the month before", {2025, 3, 0}, utc(2025, 2, 27, 12, 0), 1},
        {"year 0 is 1 BC on the proleptic calendar", {0, 1, 1}, utc(2000, 1, 1, 12, 0), -730485},
        {"six-digit year", {100000, 1, 1}, utc(99999, 12, 31, 12, 0), 1},
    };
    // These zones lie on both sides of Shanghai, so a count by local date would show. At 15:59 UTC
    // on the 29th it is already the 30th in Kiritimati, which would give 0 days instead of 1.
    for (const char *zone : {"UTC", "America/Los_Angeles", "Pacific/Kiritimati"}) {
        LocalZone local(zone);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.what);
            EXPECT_EQ(AccountExpire::remainDays(c.expire, c.now), c.days);
            EXPECT_EQ(AccountExpire::remainDays(c.expire, c.now.toLocalTime()), c.days);
        }
        // The count changes at Shanghai's midnight, whatever the local zone.
        SCOPED_TRACE(zone);
        // One minute before Shanghai's midnight leaves 60 seconds; at midnight itself the answer
        // is a full day, not zero.
        EXPECT_EQ(AccountExpire::msecsToNextDay(utc(2025, 6, 29, 15, 59)), 60 * 1000);
        EXPECT_EQ(AccountExpire::msecsToNextDay(utc(2025, 6, 29, 16, 0)), 24 * 3600 * 1000);
        EXPECT_EQ(AccountExpire::msecsToNextDay(utc(2025, 6, 29, 16, 0).toLocalTime()), 24 * 3600 * 1000);
    }
    const auto parsed = AccountExpire::parse(QStringLiteral("2025-06-30"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(AccountExpire::tone(AccountExpire::remainDays(*parsed, utc(2025, 6, 29, 23, 30))), Tone::urgent);
    // Far-off dates the text can hold are graded by their distance, not
    // read as "today".
    const QDateTime now = utc(2025, 6, 29, 12, 0);
    // Each text is ten characters long, so the cut leaves it whole. Month 999999 of year 1 lies
    // some 83,000 years ahead, while day 700000 of year 1 falls in 1917 and is long past.
    const QList<std::pair<const char *, Tone>> far = {
        {"0000-01-01", Tone::expired}, {"999999-1-1", Tone::defaultTone}, {"1-999999-1", Tone::defaultTone},
        {"1-1-700000", Tone::expired}, {"9999-12-31", Tone::defaultTone},
    };
    for (const auto &[text, tone] : far) {
        SCOPED_TRACE(text);
        const auto date = AccountExpire::parse(QString::fromLatin1(text));
        ASSERT_TRUE(date);
        EXPECT_EQ(AccountExpire::tone(AccountExpire::remainDays(*date, now)), tone);
    }
}
