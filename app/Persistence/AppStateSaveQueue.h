#pragma once

#include "platform/Concurrency/Completion.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

// The application state's saves, written one at a time, in the order they
// were asked for, off the main thread (a save of 50,000 nodes takes longer
// than a frame). A save asked for while another is written waits for it; of
// several that wait, only the newest is written, since it holds everything
// the others would have stored. Each save's writes keep the store's own
// crash-safe order, so a crash loses at most the save being written.
// Main thread, apart from the writes themselves.
class AppStateSaveQueue : public std::enable_shared_from_this<AppStateSaveQueue> {
public:
    // Runs on the writer thread; true when the save was stored.
    using Write = std::function<bool()>;
    // Runs on the main thread after its write, unless a newer save took the
    // place of this one before it started.
    using Done = std::function<void(bool saved)>;

    static std::shared_ptr<AppStateSaveQueue> create();

    // The completion gives the result of the write that stored this save
    // (its own, or that of a newer save that took its place).
    Completion<bool> enqueue(Write write, Done done = {});
    // The result of the newest save asked for; true at once when none is
    // waiting or being written.
    Completion<bool> newest() const;
    // No save is waiting or being written.
    bool isSettled() const { return !m_writing; }
    // Ends once every save asked for so far is written.
    QCoro::Task<> settled();

private:
    AppStateSaveQueue() = default;
    struct Job {
        Write write;
        Done done;
        std::vector<Completion<bool>> results;
    };
    void start(Job job);
    void finished(Job job, bool saved);

    bool m_writing = false;
    Completion<bool> m_writingResult; // shared by every completion of the save being written
    std::optional<Job> m_waiting;
    std::vector<Completion<void>> m_settledWaiters;
};

} // namespace tarvo
