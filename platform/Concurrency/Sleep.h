#pragma once

#include "platform/Concurrency/CancellationToken.h"

#include <QCoroTask>

#include <chrono>

namespace tarvo {

// Sleeps on the main thread's event loop, on a precise timer: it never ends
// before `duration` has passed on the steady clock unless `token` is
// cancelled. The result says whether the full duration elapsed.
QCoro::Task<bool> sleepFor(std::chrono::nanoseconds duration, CancellationToken token = {});

} // namespace tarvo
