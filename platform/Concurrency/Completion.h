#pragma once

#include "platform/Concurrency/MainThread.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo {

// A one-shot result that someone else decides: fakes use it to answer when a
// test says so. Copies share one state. The first setValue()/setError() wins
// and later ones are ignored. Any number of main-thread coroutines may await
// it; each is resumed on its own posted turn, never inside the setter. The
// setters may be called from any thread.
template <typename T>
class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        bool set = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    using ValueArg = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Completion() : d(std::make_shared<State>()) {}

    void setValue(ValueArg value) requires(!std::is_void_v<T>) { complete(std::move(value), nullptr); }
    void setValue() requires std::is_void_v<T> { complete(std::monostate{}, nullptr); }
    void setError(std::exception_ptr error)
    {
        if (!error)
            error = std::make_exception_ptr(std::logic_error("completion set with an empty error"));
        complete(std::nullopt, std::move(error));
    }

    bool isSet() const
    {
        std::lock_guard lock(d->mutex);
        return d->set;
    }

    // Gives the value (a copy for each awaiter) or rethrows the error.
    auto operator co_await() const { return Awaiter{d}; }

private:
    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const
        {
            std::lock_guard lock(state->mutex);
            return state->set;
        }
        bool await_suspend(std::coroutine_handle<> h)
        {
            std::lock_guard lock(state->mutex);
            if (state->set)
                return false;
            state->waiters.push_back(h);
            return true;
        }
        T await_resume()
        {
            // Written once before any resumption; read without the lock.
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    void complete(std::optional<Stored> value, std::exception_ptr error)
    {
        std::vector<std::coroutine_handle<>> waiters;
        {
            std::lock_guard lock(d->mutex);
            if (d->set)
                return;
            d->set = true;
            d->value = std::move(value);
            d->error = std::move(error);
            waiters.swap(d->waiters);
        }
        for (auto h : waiters)
            postToMainThread([h] { h.resume(); });
    }

    std::shared_ptr<State> d;
};

} // namespace tarvo
