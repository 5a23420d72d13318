#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarvo {

// Serialises access to one data file between threads and processes with an
// advisory flock on the hidden sibling "." + name + ".lock" (created 0600,
// never deleted; a link or anything but a regular file there is not used,
// and the body then runs unlocked). The lock is polled (non-blocking, every
// 20 ms) for at most 2.0 s by the monotonic clock; without it the body runs
// anyway, so a caller never waits much longer than that. Blocks the calling
// thread while it waits. A body must not take the lock on the same file again.
class AppGroupFileLock {
public:
    AppGroupFileLock() = delete;

    static constexpr std::chrono::milliseconds retryInterval{20};
    static constexpr std::chrono::milliseconds deadline{2000};

    struct Timing {
        std::chrono::milliseconds retryInterval;
        std::chrono::milliseconds deadline;
    };
    // Tests: other pacing for every later wait (any thread); nothing goes
    // back to the constants above.
    static void setTimingForTesting(std::optional<Timing> timing);

    static QString lockFilePath(const QString &dataFilePath);

    // Runs `body` once, under the lock when it could be had, and returns its
    // value or passes its exception on. The lock is released and the
    // descriptor closed on every path.
    template <typename Body>
    static std::invoke_result_t<Body> withExclusiveAccess(const QString &dataFilePath, Body &&body)
    {
        Held held(acquire(dataFilePath));
        return std::forward<Body>(body)();
    }

private:
    struct Acquired {
        int fd = -1;
        bool locked = false;
    };
    class Held {
    public:
        explicit Held(Acquired a) : m_acquired(a) {}
        ~Held() { release(m_acquired); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        Acquired m_acquired;
    };

    static Acquired acquire(const QString &dataFilePath);
    static void release(Acquired acquired) noexcept;
};

} // namespace tarvo
