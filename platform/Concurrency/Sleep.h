#pragma once

#include "platform/Concurrency/CancellationToken.h"

#include <QCoroTask>

#include <chrono>

namespace tarvo {

// Sleeps on the main thread's event loop. Ends early when `token` is
// cancelled; the result says whether the full duration elapsed.
QCoro::Task<bool> sleepFor(std::chrono::nanoseconds duration, CancellationToken token = {});

} // namespace tarvo
