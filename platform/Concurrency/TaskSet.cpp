/*
 * Keeps the cancellation sources of running tasks in a shared core and wakes the coroutines that
 * wait for the set to empty. track() adds an entry, untrack() erases it, and the erase that
 * empties the map fires the waiters. The drain coroutines hold the core and not the TaskSet, so
 * they can outlive it; after a wake-up they look at the map again.
 */
#include "platform/Concurrency/TaskSet.h"

#include "platform/Concurrency/OneShotResume.h"
#include "platform/Concurrency/PreciseTimer.h"

#include <QTimer>

#include <map>
#include <optional>
#include <vector>

namespace tarvo {

struct TaskSet::Core {
    QString ownerName;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, CancellationSource> tasks;
    // Weak, because the awaiter inside the suspended coroutine owns the waiter; when that wait is
    // over, its entry expires and is skipped.
    std::vector<std::weak_ptr<detail::OneShotResume>> drainWaiters;
};

namespace {

// Suspends until the set is empty or, with a bound, until the bound passes;
// resumes with true when the set drained.
struct DrainAwaiter {
    std::shared_ptr<TaskSet::Core> core;
    std::optional<std::chrono::nanoseconds> bound;
    std::shared_ptr<detail::OneShotResume> resume;
    std::shared_ptr<QTimer> timer;

    bool await_ready() const noexcept { return core->tasks.empty(); }
    void await_suspend(std::coroutine_handle<> h)
    {
        resume = std::make_shared<detail::OneShotResume>(h);
        // Waits that timed out leave expired entries behind.
        std::erase_if(core->drainWaiters, [](const auto &w) { return w.expired(); });
        core->drainWaiters.push_back(resume);
        if (bound) {
            std::weak_ptr<detail::OneShotResume> weak = resume;
            timer = detail::startPreciseTimer(*bound, [weak] {
                if (auto r = weak.lock())
                    r->fire(false);
            });
        }
    }
    bool await_resume()
    {
        // After a wake-up by untrack() the bound may still be running.
        if (timer)
            timer->stop();
        // No waiter was made when await_ready() found the set empty, which counts as drained.
        return resume ? resume->outcome() : true;
    }
};

QCoro::Task<> awaitDrained(std::shared_ptr<TaskSet::Core> core)
{
    // A task started between the wake-up and this turn keeps the set busy.
    while (!core->tasks.empty()) {
        DrainAwaiter awaiter{core, std::nullopt, nullptr, nullptr};
        co_await awaiter;
    }
}

QCoro::Task<bool> awaitDrainedWithin(std::shared_ptr<TaskSet::Core> core, std::chrono::nanoseconds bound)
{
    // Fixed once, so repeated waits share one bound: with 100 ms, a wake-up at 60 ms that finds a
    // new task leaves 40 ms. An empty set gives true even for a zero bound.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!core->tasks.empty()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            co_return false;
        DrainAwaiter awaiter{core, left, nullptr, nullptr};
        if (!co_await awaiter)
            co_return false;
    }
    co_return true;
}

} // namespace

TaskSet::TaskSet(QString ownerName) : d(std::make_shared<Core>())
{
    d->ownerName = std::move(ownerName);
}

TaskSet::~TaskSet()
{
    cancelAll();
}

void TaskSet::cancelAll()
{
    // cancel() only sets flags and posts; nothing runs inside this loop.
    for (const auto &[id, cancellation] : d->tasks)
        cancellation.cancel();
}

bool TaskSet::isEmpty() const
{
    return d->tasks.empty();
}

int TaskSet::size() const
{
    return static_cast<int>(d->tasks.size());
}

QCoro::Task<> TaskSet::drained()
{
    return awaitDrained(d);
}

QCoro::Task<bool> TaskSet::waitDrained(std::chrono::nanoseconds bound)
{
    return awaitDrainedWithin(d, bound);
}

QString TaskSet::qualifiedName(const QString &name) const
{
    return d->ownerName.isEmpty() ? name : d->ownerName + u'/' + name;
}

std::uint64_t TaskSet::track(CancellationSource cancellation)
{
    const std::uint64_t id = d->nextId++;
    d->tasks.emplace(id, std::move(cancellation));
    return id;
}

// Static and weak, since a task may finish after its TaskSet and core are gone.
void TaskSet::untrack(const std::weak_ptr<Core> &weakCore, std::uint64_t id)
{
    const std::shared_ptr<Core> core = weakCore.lock();
    if (!core)
        return;
    core->tasks.erase(id);
    if (!core->tasks.empty())
        return;
    // Taken out first, so a wait registered while these fire goes into a fresh list and cannot
    // invalidate the loop.
    auto waiters = std::move(core->drainWaiters);
    core->drainWaiters.clear();
    for (const auto &weak : waiters)
        if (auto r = weak.lock())
            r->fire(true);
}

} // namespace tarvo
