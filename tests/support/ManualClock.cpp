/*
 * Moves wall and monotonic time by one amount, the latter cut to whole steady_clock ticks.
 */
#include "support/ManualClock.h"

namespace tarvo::test {

void ManualClock::advance(std::chrono::duration<double> by)
{
    m_unixSeconds += by.count();
    m_monotonic += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
}

} // namespace tarvo::test
