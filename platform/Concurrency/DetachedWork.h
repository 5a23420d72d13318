#pragma once

#include "platform/Concurrency/MainThread.h"

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class QThreadPool;

namespace tarvo {

// The dedicated pool for blocking work (socket calls with long timeouts,
// process runs, file reads). Never the global pool, which such calls would
// starve.
QThreadPool *blockingWorkPool();

namespace detail {
void startOnBlockingPool(std::function<void()> work);

template <typename R>
struct DetachedState {
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
    std::exception_ptr error;
};
} // namespace detail

// Runs `work` on the blocking pool and resumes the awaiting main-thread
// coroutine with its result (or rethrows its error) on a later turn of the
// main event loop. `work` must not touch main-thread objects.
//
// The resumption is dropped, and the awaiting coroutine stays suspended for
// good, when the work ends after the application object has begun to go away
// or in a later resumption epoch (see MainThread.h).
template <typename F>
auto runDetached(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto state = std::make_shared<detail::DetachedState<R>>();

    struct Awaiter {
        std::shared_ptr<detail::DetachedState<R>> state;
        F work;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            const std::uint64_t epoch = resumptionEpoch();
            detail::startOnBlockingPool([state = state, work = std::move(work), h, epoch]() mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        work();
                        state->value.emplace();
                    } else {
                        state->value.emplace(work());
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
                postToMainThread([h, epoch] {
                    if (resumptionEpoch() == epoch)
                        h.resume();
                });
            });
        }
        R await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<R>)
                return std::move(*state->value);
        }
    };

    Awaiter awaiter{state, std::move(work)};
    if constexpr (std::is_void_v<R>)
        co_await awaiter;
    else
        co_return co_await awaiter;
}

} // namespace tarvo
