#include "platform/Concurrency/PreciseTimer.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>

namespace tarvo::detail {

namespace {

using namespace std::chrono;

constexpr nanoseconds defaultWaitSlice = seconds(1);

std::atomic<std::int64_t> &waitSliceSetting()
{
    static std::atomic<std::int64_t> slice{defaultWaitSlice.count()};
    return slice;
}

std::atomic<std::uint64_t> &waitSliceCount()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// Starts the next slice towards `end`; false once the steady clock is there.
// A slice is rounded up to whole milliseconds, and Qt may still end one a
// fraction of a millisecond early: only the clock ends the timer.
bool armSlice(QTimer &timer, steady_clock::time_point end)
{
    const nanoseconds left = end - steady_clock::now();
    if (left <= nanoseconds::zero())
        return false;
    const nanoseconds slice = std::min(left, waitSlice());
    const auto ms = duration_cast<milliseconds>(slice + nanoseconds(999'999)).count();
    noteWaitSliceBegun();
    timer.start(static_cast<int>(std::clamp<qint64>(ms, 1, INT_MAX)));
    return true;
}

} // namespace

std::chrono::nanoseconds waitSlice()
{
    return nanoseconds(waitSliceSetting().load(std::memory_order_relaxed));
}

std::uint64_t waitSlicesBegun()
{
    return waitSliceCount().load(std::memory_order_relaxed);
}

void noteWaitSliceBegun()
{
    waitSliceCount().fetch_add(1, std::memory_order_relaxed);
}

void setWaitSliceForTesting(std::chrono::nanoseconds slice)
{
    waitSliceSetting().store(slice > nanoseconds::zero() ? slice.count() : defaultWaitSlice.count(),
                             std::memory_order_relaxed);
}

std::shared_ptr<QTimer> startPreciseTimer(std::chrono::nanoseconds duration, std::function<void()> onTimeout)
{
    // Clamped so the end stays within the clock's range.
    const nanoseconds length = std::clamp<nanoseconds>(duration, nanoseconds::zero(), hours(24 * 365 * 100));
    const steady_clock::time_point end = steady_clock::now() + length;
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, end, onTimeout = std::move(onTimeout)] {
        if (armSlice(*raw, end))
            return;
        onTimeout();
    });
    if (!armSlice(*raw, end))
        raw->start(0);
    return timer;
}

} // namespace tarvo::detail
