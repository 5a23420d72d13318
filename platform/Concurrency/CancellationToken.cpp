/*
 * A source and its tokens share one State, whose mutex orders registration against cancellation. A
 * callback registered before cancel() is taken out of the map and posted by it; one registered
 * afterwards is posted at once. Either way the callbacks run on a later main-thread turn, not
 * inside the call.
 */
#include "platform/Concurrency/CancellationToken.h"

#include "platform/Concurrency/MainThread.h"

#include <atomic>
#include <map>
#include <mutex>

namespace tarvo {

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : d(std::make_shared<State>()) {}

CancellationToken::CancellationToken(std::shared_ptr<State> state) : d(std::move(state)) {}

bool CancellationToken::isCancelled() const
{
    return d->cancelled.load(std::memory_order_acquire);
}

std::uint64_t CancellationToken::onCancel(std::function<void()> fn) const
{
    std::unique_lock lock(d->mutex);
    // Checked under the lock because cancel() sets the flag under it too; otherwise a callback
    // could enter the map just after it was emptied and stay there unposted.
    if (d->cancelled.load(std::memory_order_acquire)) {
        lock.unlock();
        postToMainThread(std::move(fn));
        return 0;
    }
    const std::uint64_t id = d->nextId++;
    d->callbacks.emplace(id, std::move(fn));
    return id;
}

void CancellationToken::removeCallback(std::uint64_t id) const
{
    // Ids start at 1, so 0 means nothing was stored.
    if (id == 0)
        return;
    std::lock_guard lock(d->mutex);
    d->callbacks.erase(id);
}

CancellationSource::CancellationSource() : d(std::make_shared<CancellationToken::State>()) {}

CancellationToken CancellationSource::token() const
{
    return CancellationToken(d);
}

void CancellationSource::cancel() const
{
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(d->mutex);
        if (d->cancelled.exchange(true, std::memory_order_acq_rel))
            return;
        // Taken out so that posting happens without this lock; from here removeCallback() finds no
        // entry and cannot stop the callback.
        callbacks.swap(d->callbacks);
    }
    for (auto &[id, fn] : callbacks)
        postToMainThread(std::move(fn));
}

bool CancellationSource::isCancelled() const
{
    return d->cancelled.load(std::memory_order_acquire);
}

} // namespace tarvo
