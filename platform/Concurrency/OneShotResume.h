#pragma once

#include <coroutine>
#include <memory>

namespace tarvo::detail {

// The suspended coroutine of an await that several events may end (a timer, a
// cancel, a task finishing). The first fire() posts the resumption with its
// outcome; later ones do nothing. Main thread only.
class OneShotResume {
public:
    explicit OneShotResume(std::coroutine_handle<> handle) : m_handle(handle) {}

    // Returns false when an earlier fire() already won.
    bool fire(bool outcome);
    bool fired() const { return m_fired; }
    bool outcome() const { return m_outcome; }

private:
    std::coroutine_handle<> m_handle;
    bool m_fired = false;
    bool m_outcome = false;
};

} // namespace tarvo::detail
