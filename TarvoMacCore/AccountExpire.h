#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tarvo {

// The account expiry a subscription server announces ("X-Account-Expire"):
// parsed into a calendar date, a display text and the remaining days, always
// on the Gregorian calendar of Asia/Shanghai whatever the local time zone.
class AccountExpire {
public:
    AccountExpire() = delete;

    enum class Tone { defaultTone, warn, urgent, expired };

    // Year, month and day as written; not checked against the calendar.
    struct Date {
        qint64 year = 0;
        qint64 month = 0;
        qint64 day = 0;
        bool operator==(const Date &) const = default;
    };

    static std::optional<Date> parse(const std::optional<QString> &text);
    static std::optional<QString> displayString(const std::optional<QString> &text);
    // Whole days from the day containing `now` to the expiry day (today 0,
    // tomorrow 1, yesterday -1); 0 when the date cannot be built.
    static int remainDays(const Date &expire, const QDateTime &now);
    static Tone tone(int remain);

    // Asia/Shanghai, or UTC when the system does not know that zone.
    static const QTimeZone &timeZone();
    // Milliseconds from `now` to the next start of a day in that zone, when
    // the days remaining next change.
    static qint64 msecsToNextDay(const QDateTime &now);
};

} // namespace tarvo
