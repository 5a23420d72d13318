#pragma once

#include <chrono>

namespace tarvo {

// The two clocks the program reads: wall time for stored dates and
// monotonic time for deadlines. Services take a Clock so tests can pin them.
class Clock {
public:
    virtual ~Clock();

    // Seconds since 1970-01-01 00:00:00 UTC, with fraction.
    virtual double unixSecondsNow() const = 0;
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;

    // The process-wide system clock.
    static const Clock &system();
};

class SystemClock final : public Clock {
public:
    double unixSecondsNow() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
};

} // namespace tarvo
