#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tarvo::detail {

// A started single-shot timer that bounds a wait or a sleep. Always
// Qt::PreciseTimer: a coarse one may fire up to 5 % early, which a 45 s
// watchdog cannot afford. The duration is rounded up to whole milliseconds so
// the timer never fires before it has elapsed. Stopping (or dropping) the
// returned timer cancels `onTimeout`. Main thread only.
std::shared_ptr<QTimer> startPreciseTimer(std::chrono::nanoseconds duration, std::function<void()> onTimeout);

} // namespace tarvo::detail
