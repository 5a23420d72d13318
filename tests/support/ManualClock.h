#pragma once

#include "platform/Clock.h"

namespace tarvo::test {

// A clock the test sets and moves by hand. Wall and monotonic time move
// together on advance(); setUnixSeconds() moves the wall clock alone (as a
// clock change does).
class ManualClock final : public Clock {
public:
    double unixSecondsNow() const override { return m_unixSeconds; }
    std::chrono::steady_clock::time_point monotonicNow() const override { return m_monotonic; }

    void setUnixSeconds(double seconds) { m_unixSeconds = seconds; }
    void advance(std::chrono::duration<double> by);

private:
    double m_unixSeconds = 978307200.0; // 2001-01-01 00:00:00 UTC
    std::chrono::steady_clock::time_point m_monotonic{};
};

} // namespace tarvo::test
