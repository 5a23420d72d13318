/*
 * Suspends a coroutine until its timer or its token fires the shared OneShotResume, whichever
 * comes first. Both callbacks hold that object weakly, so one that runs after the awaiter is gone
 * does nothing. On resumption the awaiter unregisters from the token and stops the timer.
 */
#include "platform/Concurrency/Sleep.h"

#include "platform/Concurrency/OneShotResume.h"
#include "platform/Concurrency/PreciseTimer.h"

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
        // With a token cancelled beforehand no timer starts and cancelId stays 0, which
        // removeCallback() ignores.
        if (token.isCancelled()) {
            resume->fire(false);
            return;
        }
        std::weak_ptr<detail::OneShotResume> weak = resume;
        timer = detail::startPreciseTimer(duration, [weak] {
            if (auto r = weak.lock())
                r->fire(true);
        });
        cancelId = token.onCancel([weak, t = std::weak_ptr<QTimer>(timer)] {
            if (auto r = weak.lock()) {
                // Only a cancel that beat the timer needs to stop it.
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
        // True when the timer fired first, false when the cancel did.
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
