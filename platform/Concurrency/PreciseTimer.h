#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace tarvo::detail {

// A started single-shot timer that bounds a wait or a sleep. Always
// Qt::PreciseTimer: a coarse one may fire up to 5 % early, which a 45 s
// watchdog cannot afford. It fires once the steady clock has reached the end
// of `duration`, never before. Stopping (or dropping) the returned timer
// cancels `onTimeout`. Main thread only.
//
// Linux lets one long poll end up to 0.1 % past its timeout (timer slack, at
// most 100 ms), and the event loop waits for its next timer in one poll: the
// timer runs in slices of at most waitSlice() each, so a long bound ends
// within about a millisecond of its time.
std::shared_ptr<QTimer> startPreciseTimer(std::chrono::nanoseconds duration, std::function<void()> onTimeout);

// The longest single wait of a bound (1 s), for the event loop's timers and
// for the blocking polls that keep a deadline alike. Any thread.
std::chrono::nanoseconds waitSlice();
// How many such slices have begun in the process, as far as they are counted
// (tests check that a long bound is cut up).
std::uint64_t waitSlicesBegun();
void noteWaitSliceBegun();
// Tests shorten the slice to see it at work in a short bound; not positive:
// the default again.
void setWaitSliceForTesting(std::chrono::nanoseconds slice);

} // namespace tarvo::detail
