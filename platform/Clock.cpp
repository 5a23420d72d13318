/*
 * Reads wall time and monotonic time straight from the standard library clocks, behind one shared
 * instance built on the first call to system().
 */
#include "platform/Clock.h"

namespace tarvo {

Clock::~Clock() = default;

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}

double SystemClock::unixSecondsNow() const
{
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    return duration_cast<duration<double>>(since).count();
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

} // namespace tarvo
