#pragma once

#include "platform/Concurrency/TaskHandle.h"

#include <variant>

namespace tarvo {

// Outcome of race(): which body finished first (0 or 1) and its value.
template <typename A, typename B>
struct RaceResult {
    std::variant<detail::TaskStorage<A>, detail::TaskStorage<B>> first;
    std::size_t winner() const { return first.index(); }
};

// Runs two bodies; the first to finish cancels the other, and both are awaited
// before the race ends. An error of the winner is rethrown; the loser's is
// dropped on purpose (it was awaited, so it is not reported as unobserved).
template <typename A, typename B>
QCoro::Task<RaceResult<A, B>> race(typename TaskHandle<A>::Body a, typename TaskHandle<B>::Body b)
{
    auto ta = TaskHandle<A>::start(std::move(a));
    auto tb = TaskHandle<B>::start(std::move(b));

    struct FirstAwaiter {
        TaskHandle<A> ta;
        TaskHandle<B> tb;
        std::shared_ptr<detail::OneShotResume> resume;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            resume = std::make_shared<detail::OneShotResume>(h);
            std::weak_ptr<detail::OneShotResume> weak = resume;
            // whenFinished posts; the task that finished first posts first.
            ta.whenFinished([weak] { if (auto r = weak.lock()) r->fire(true); });
            tb.whenFinished([weak] { if (auto r = weak.lock()) r->fire(false); });
        }
        bool await_resume() { return resume->outcome(); }
    };

    FirstAwaiter first{ta, tb, nullptr};
    const bool aFirst = co_await first;
    if (aFirst)
        tb.cancel();
    else
        ta.cancel();

    RaceResult<A, B> result;
    std::exception_ptr winnerError;
    try {
        if constexpr (std::is_void_v<A>) {
            co_await ta;
            if (aFirst) result.first.template emplace<0>();
        } else {
            auto v = co_await ta;
            if (aFirst) result.first.template emplace<0>(std::move(v));
        }
    } catch (...) {
        if (aFirst) winnerError = std::current_exception();
    }
    try {
        if constexpr (std::is_void_v<B>) {
            co_await tb;
            if (!aFirst) result.first.template emplace<1>();
        } else {
            auto v = co_await tb;
            if (!aFirst) result.first.template emplace<1>(std::move(v));
        }
    } catch (...) {
        if (!aFirst) winnerError = std::current_exception();
    }
    if (winnerError)
        std::rethrow_exception(winnerError);
    co_return result;
}

} // namespace tarvo
