#pragma once

#include <QDateTime>
#include <QHashFunctions>

#include <compare>

namespace tarvo {

class Clock;

// A point in time as the program stores it: seconds since
// 2001-01-01 00:00:00 UTC, held exactly as a double. Conversions to
// QDateTime round to milliseconds and are for display only; stored and
// compared values never pass through QDateTime.
class ReferenceDate {
public:
    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double unixEpochOffset = 978307200.0;

    constexpr ReferenceDate() = default;
    constexpr explicit ReferenceDate(double secondsSinceReferenceDate)
        : m_seconds(secondsSinceReferenceDate)
    {
    }

    static constexpr ReferenceDate fromUnixSeconds(double unixSeconds)
    {
        return ReferenceDate(unixSeconds - unixEpochOffset);
    }
    static ReferenceDate fromDateTime(const QDateTime &dateTime);
    static ReferenceDate now(const Clock &clock);
    static ReferenceDate now(); // the system clock

    constexpr double secondsSinceReferenceDate() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + unixEpochOffset; }
    QDateTime toDateTime() const; // UTC, millisecond precision; invalid when out of range
    bool isFinite() const;

    constexpr ReferenceDate addingSeconds(double seconds) const { return ReferenceDate(m_seconds + seconds); }
    // Positive when this date is later than `other`.
    constexpr double secondsSince(ReferenceDate other) const { return m_seconds - other.m_seconds; }

    // Exact comparison of the stored seconds.
    constexpr bool operator==(const ReferenceDate &other) const { return m_seconds == other.m_seconds; }
    constexpr std::partial_ordering operator<=>(const ReferenceDate &other) const
    {
        return m_seconds <=> other.m_seconds;
    }

private:
    double m_seconds = 0.0;
};

size_t qHash(ReferenceDate date, size_t seed = 0) noexcept;

} // namespace tarvo
