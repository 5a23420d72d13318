#include "TarvoMacCore/ReferenceDate.h"

#include "platform/Clock.h"

#include <QTimeZone>

#include <cmath>

namespace tarvo {

ReferenceDate ReferenceDate::fromDateTime(const QDateTime &dateTime)
{
    return fromUnixSeconds(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

ReferenceDate ReferenceDate::now(const Clock &clock)
{
    return fromUnixSeconds(clock.unixSecondsNow());
}

ReferenceDate ReferenceDate::now()
{
    return now(Clock::system());
}

QDateTime ReferenceDate::toDateTime() const
{
    const double ms = std::round(unixSeconds() * 1000.0);
    // A date read from outside may lie beyond any millisecond count (or not
    // be a number): there is nothing to show, and the cast would be undefined.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(ms >= -limit && ms < limit))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), QTimeZone::utc());
}

bool ReferenceDate::isFinite() const
{
    return std::isfinite(m_seconds);
}

size_t qHash(ReferenceDate date, size_t seed) noexcept
{
    // +0.0 and -0.0 compare equal, so they must hash alike.
    const double s = date.secondsSinceReferenceDate();
    return ::qHash(s == 0.0 ? 0.0 : s, seed);
}

} // namespace tarvo
