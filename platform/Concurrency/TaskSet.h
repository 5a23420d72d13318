#pragma once

#include "platform/Concurrency/TaskHandle.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace tarvo {

// The tasks of one owner. An object whose coroutines can be suspended starts
// them here; before it goes (at quit, in tests) it cancels the set and awaits
// drained(), and destroying the set cancels whatever is still running. A
// cancelled body must then end without touching its owner: it checks its
// token after each await. The tasks keep their own state alive, so awaiting a
// handle or the set after the owner is gone is safe. Main thread only.
class TaskSet {
public:
    // `ownerName` prefixes the task names ("owner/task") in logs and reports.
    explicit TaskSet(QString ownerName = {});
    ~TaskSet();
    TaskSet(const TaskSet &) = delete;
    TaskSet &operator=(const TaskSet &) = delete;

    // Starts `body` as TaskHandle::start does (on a later turn) and tracks it
    // until it finishes.
    template <typename T>
    TaskHandle<T> start(QString name, typename TaskHandle<T>::Body body)
    {
        auto handle = TaskHandle<T>::start(qualifiedName(name), std::move(body));
        const std::uint64_t id = track(handle.d->cancellation);
        handle.d->onFinish.push_back([core = std::weak_ptr<Core>(d), id] { untrack(core, id); });
        return handle;
    }

    // Cancels every task now in the set; tasks started later are not affected.
    void cancelAll();

    bool isEmpty() const;
    int size() const;

    // Resumes on a posted turn once no task is left (at once when none is).
    QCoro::Task<> drained();
    // As drained(), but gives up after `bound`; true when the set drained.
    QCoro::Task<bool> waitDrained(std::chrono::nanoseconds bound);

    struct Core;

private:
    QString qualifiedName(const QString &name) const;
    std::uint64_t track(CancellationSource cancellation);
    static void untrack(const std::weak_ptr<Core> &core, std::uint64_t id);

    std::shared_ptr<Core> d;
};

} // namespace tarvo
