/*
 * Turns a nanosecond duration into a running single-shot Qt timer.
 */
#include "platform/Concurrency/PreciseTimer.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace tarvo::detail {

std::shared_ptr<QTimer> startPreciseTimer(std::chrono::nanoseconds duration, std::function<void()> onTimeout)
{
    using namespace std::chrono;
    // The cast truncates, so 999,999 ns is added first: 1,000,001 ns gives 2 ms, while exactly
    // 1,000,000 ns stays 1 ms.
    const auto ms = duration_cast<milliseconds>(duration + nanoseconds(999'999)).count();
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onTimeout));
    timer->start(static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)));
    return timer;
}

} // namespace tarvo::detail
