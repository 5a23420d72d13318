#include "platform/Concurrency/Sleep.h"

#include "platform/Concurrency/OneShotResume.h"

#include <QTimer>

namespace tarvo {
namespace {

struct SleepAwaiter {
    std::chrono::nanoseconds duration;
    CancellationToken token;
    std::shared_ptr<detail::OneShotResume> resume;
    std::shared_ptr<QTimer> timer;
    std::uint64_t cancelId = 0;

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> h)
    {
        resume = std::make_shared<detail::OneShotResume>(h);
        if (token.isCancelled()) {
            resume->fire(false);
            return;
        }
        using namespace std::chrono;
        // Round up so that a sleep never ends before its duration.
        const auto ms = duration_cast<milliseconds>(duration + nanoseconds(999'999));
        timer = std::make_shared<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(ms < seconds(2) ? Qt::PreciseTimer : Qt::CoarseTimer);
        std::weak_ptr<detail::OneShotResume> weak = resume;
        QObject::connect(timer.get(), &QTimer::timeout, [weak] {
            if (auto r = weak.lock())
                r->fire(true);
        });
        timer->start(ms.count() < 0 ? 0 : static_cast<int>(std::min<qint64>(ms.count(), INT32_MAX)));
        cancelId = token.onCancel([weak, t = std::weak_ptr<QTimer>(timer)] {
            if (auto r = weak.lock()) {
                if (r->fire(false))
                    if (auto tt = t.lock())
                        tt->stop();
            }
        });
    }

    bool await_resume()
    {
        token.removeCallback(cancelId);
        if (timer)
            timer->stop();
        return resume->outcome();
    }
};

} // namespace

QCoro::Task<bool> sleepFor(std::chrono::nanoseconds duration, CancellationToken token)
{
    // A named awaiter: GCC 12 mishandles non-trivial temporaries inside a
    // co_await expression.
    SleepAwaiter awaiter{duration, std::move(token), nullptr, nullptr, 0};
    const bool elapsed = co_await awaiter;
    co_return elapsed;
}

} // namespace tarvo
