#pragma once

#include "platform/Concurrency/CancellationToken.h"
#include "platform/Concurrency/MainThread.h"
#include "platform/Concurrency/OneShotResume.h"
#include "platform/Concurrency/PreciseTimer.h"
#include "platform/Concurrency/UnobservedTaskError.h"

#include <QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarvo {

class TaskSet;

namespace detail {

template <typename T>
using TaskStorage = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct TaskState {
    QString name;
    CancellationSource cancellation;
    bool finished = false;
    // Set once an awaiter has received the error.
    bool errorObserved = false;
    std::optional<TaskStorage<T>> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> onFinish;

    TaskState() = default;
    TaskState(const TaskState &) = delete;
    TaskState &operator=(const TaskState &) = delete;
    // The state outlives every handle and the running body, so this is the
    // moment nobody can observe the error any more.
    ~TaskState()
    {
        if (error && !errorObserved)
            reportUnobservedTaskError(name, error);
    }

    void finish()
    {
        finished = true;
        auto callbacks = std::move(onFinish);
        onFinish.clear();
        for (auto &cb : callbacks)
            cb();
    }
};

} // namespace detail

// A main-thread coroutine started on a later turn of the event loop, so its
// creator can store the handle before the body runs. Handles are cheap shared
// references to one task; any number of coroutines may await it, and each is
// resumed on its own posted turn. Cancellation is cooperative: cancel() only
// sets the flag the body reads through its token.
//
// An error that no awaiter has received by the time the task and all its
// handles are gone is reported (see UnobservedTaskError.h) under the task's
// name. waitFor() and whenFinished() do not count as receiving it.
template <typename T>
class TaskHandle {
public:
    using Body = std::function<QCoro::Task<T>(CancellationToken)>;

    TaskHandle() = default;

    static TaskHandle start(Body body) { return start(QStringLiteral("unnamed task"), std::move(body)); }

    // `name` identifies the task in logs and in unobserved-error reports.
    static TaskHandle start(QString name, Body body)
    {
        TaskHandle handle;
        handle.d = std::make_shared<detail::TaskState<T>>();
        handle.d->name = std::move(name);
        // The body is moved into the driver's frame so that a capturing
        // lambda outlives its own coroutine.
        postToMainThread([state = handle.d, body = std::move(body)]() mutable {
            drive(state, std::move(body));
        });
        return handle;
    }

    bool isValid() const { return d != nullptr; }
    QString name() const { return d ? d->name : QString(); }
    bool isFinished() const { return d && d->finished; }
    bool isCancelled() const { return d && d->cancellation.isCancelled(); }
    void cancel() const
    {
        if (d)
            d->cancellation.cancel();
    }
    CancellationToken token() const { return d ? d->cancellation.token() : CancellationToken(); }

    bool operator==(const TaskHandle &other) const { return d == other.d; }

    // Waits for the task; gives its value or rethrows its error.
    auto operator co_await() const { return Awaiter{d}; }

    QCoro::Task<T> result() const
    {
        Awaiter awaiter{d};
        if constexpr (std::is_void_v<T>)
            co_await awaiter;
        else
            co_return co_await awaiter;
    }

    // Waits until the task finishes or `timeout` passes, whichever comes
    // first; true when it finished. An empty handle counts as finished.
    QCoro::Task<bool> waitFor(std::chrono::nanoseconds timeout) const
    {
        BoundedAwaiter awaiter{d, timeout, nullptr, nullptr};
        const bool finished = co_await awaiter;
        co_return finished;
    }

    // Runs `fn` (posted) once the task has finished.
    void whenFinished(std::function<void()> fn) const
    {
        if (!d || d->finished) {
            postToMainThread(std::move(fn));
            return;
        }
        d->onFinish.push_back([fn = std::move(fn)]() mutable { postToMainThread(std::move(fn)); });
    }

private:
    static QCoro::Task<> drive(std::shared_ptr<detail::TaskState<T>> state, Body body)
    {
        try {
            // Named token and task: GCC 12 and temporaries inside co_await.
            const CancellationToken token = state->cancellation.token();
            QCoro::Task<T> running = body(token);
            if constexpr (std::is_void_v<T>) {
                co_await running;
                state->value.emplace();
            } else {
                state->value.emplace(co_await running);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finish();
    }

    struct Awaiter {
        std::shared_ptr<detail::TaskState<T>> state;

        bool await_ready() const noexcept { return !state || state->finished; }
        void await_suspend(std::coroutine_handle<> h)
        {
            state->onFinish.push_back([h] { postToMainThread([h] { h.resume(); }); });
        }
        T await_resume()
        {
            if (!state)
                throw std::logic_error("awaited an empty task handle");
            if (state->error) {
                state->errorObserved = true;
                std::rethrow_exception(state->error);
            }
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    struct BoundedAwaiter {
        std::shared_ptr<detail::TaskState<T>> state;
        std::chrono::nanoseconds timeout;
        std::shared_ptr<detail::OneShotResume> resume;
        std::shared_ptr<QTimer> timer;

        bool await_ready() const noexcept { return !state || state->finished; }
        void await_suspend(std::coroutine_handle<> h)
        {
            resume = std::make_shared<detail::OneShotResume>(h);
            std::weak_ptr<detail::OneShotResume> weak = resume;
            state->onFinish.push_back([weak] {
                if (auto r = weak.lock())
                    r->fire(true);
            });
            timer = detail::startPreciseTimer(timeout, [weak] {
                if (auto r = weak.lock())
                    r->fire(false);
            });
        }
        bool await_resume()
        {
            if (timer)
                timer->stop();
            return resume ? resume->outcome() : true;
        }
    };

    friend class TaskSet;
    std::shared_ptr<detail::TaskState<T>> d;
};

} // namespace tarvo
