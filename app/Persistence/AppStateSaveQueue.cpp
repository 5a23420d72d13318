/*
 * Runs saves through a single running slot and a single waiting slot. State changes only on the
 * main thread: enqueue() fills a slot, start() sends the write to the blocking pool, and
 * finished() comes back by a posted call to report and start the next, so the members need no
 * lock.
 */
#include "app/Persistence/AppStateSaveQueue.h"

#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/MainThread.h"
#include "platform/FreedMemory.h"

#include <QDebug>

namespace tarvo {

std::shared_ptr<AppStateSaveQueue> AppStateSaveQueue::create()
{
    // start() calls shared_from_this(), which needs a shared owner; std::make_shared could not
    // reach the private constructor.
    return std::shared_ptr<AppStateSaveQueue>(new AppStateSaveQueue());
}

Completion<bool> AppStateSaveQueue::enqueue(Write write, Done done)
{
    Completion<bool> result;
    if (!m_writing) {
        start(Job{std::move(write), std::move(done), {result}});
        return result;
    }
    std::vector<Completion<bool>> results;
    // With A being written and B waiting, a new C drops B's write and callback but keeps its
    // completion, so C's result answers both.
    if (m_waiting)
        results = std::move(m_waiting->results); // the newer save covers it
    results.push_back(result);
    m_waiting = Job{std::move(write), std::move(done), std::move(results)};
    return result;
}

Completion<bool> AppStateSaveQueue::newest() const
{
    if (m_waiting)
        return m_waiting->results.back();
    if (m_writing)
        return m_writingResult;
    Completion<bool> result;
    result.setValue(true);
    return result;
}

QCoro::Task<> AppStateSaveQueue::settled()
{
    if (!m_writing)
        co_return;
    Completion<void> done;
    m_settledWaiters.push_back(done);
    co_await done;
}

void AppStateSaveQueue::start(Job job)
{
    m_writing = true;
    m_writingResult = job.results.front();
    // Keeps the queue alive until finished() has run.
    auto self = shared_from_this();
    auto write = std::move(job.write);
    auto shared = std::make_shared<Job>(std::move(job));
    detail::startOnBlockingPool([self, write = std::move(write), shared] {
        bool saved = false;
        try {
            saved = write();
        } catch (...) {
            // Swallowed so that finished() still runs, with false; otherwise m_writing would stay
            // set and later saves would wait forever.
            qCritical("A save of the application state failed with an exception");
        }
        // A large save's encodings are gone now.
        releaseFreedMemory();
        postToMainThread([self, shared, saved] { self->finished(std::move(*shared), saved); });
    });
}

void AppStateSaveQueue::finished(Job job, bool saved)
{
    // m_writing is still set here, so a save enqueued by the callback takes the waiting slot and
    // is started below.
    if (job.done)
        job.done(saved);
    for (Completion<bool> &result : job.results)
        result.setValue(saved);
    if (m_waiting) {
        Job next = std::move(*m_waiting);
        m_waiting.reset();
        start(std::move(next));
        return;
    }
    m_writing = false;
    for (Completion<void> &waiter : std::exchange(m_settledWaiters, {}))
        waiter.setValue();
}

} // namespace tarvo
