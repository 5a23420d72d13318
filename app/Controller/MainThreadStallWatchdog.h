#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace tarvo {

// Ends the process when the main thread stalls while an operation that talks
// to the daemon runs. While armed, a heartbeat on the main thread stamps the
// time and a checker on a thread of its own (not the blocking-work pool,
// which blocked engine calls could fill) looks at the stamp; a stamp
// `stallSeconds` old or older writes a system log line, appends one line to
// "tarvo-watchdog-stall.log" in the support directory and exits at once with
// status 70. A frozen window then goes away instead of hanging; the daemon
// keeps running.
//
// Process-wide: all state is static and guarded by one lock. Arms are
// counted: each flow holds its own Arm, and the watchdog stays armed until
// the last one is released, so overlapping flows never disarm each other.
// Arms are taken and released on the main thread.
class MainThreadStallWatchdog {
public:
    MainThreadStallWatchdog() = delete;

    static constexpr int exitCode = 70;
    static constexpr const char recordFileName[] = "tarvo-watchdog-stall.log";

    struct Settings {
        std::chrono::milliseconds heartbeatInterval{400};
        std::chrono::milliseconds checkInterval{1000};
        double stallSeconds = 15.0;
        // Seconds on a monotonic clock that stops while the machine sleeps.
        std::function<double()> uptime;
        // Unix seconds for the record's time stamp.
        std::function<double()> wallClock;
        // Ends the process without clean-up.
        std::function<void(int)> exit;

        // The product's: 0.4 s, 1 s, 15 s, the monotonic and system clocks, _exit.
        static Settings product();
    };

    // One flow's hold on the watchdog; releases it once, when released or
    // destroyed (moves hand the hold over).
    class [[nodiscard]] Arm {
    public:
        Arm() = default;
        explicit Arm(std::function<void()> release) : m_release(std::move(release)) {}
        Arm(Arm &&other) noexcept : m_release(std::exchange(other.m_release, {})) {}
        Arm &operator=(Arm &&other) noexcept
        {
            if (this != &other) {
                release();
                m_release = std::exchange(other.m_release, {});
            }
            return *this;
        }
        Arm(const Arm &) = delete;
        Arm &operator=(const Arm &) = delete;
        ~Arm() { release(); }

        bool isHeld() const { return static_cast<bool>(m_release); }
        void release()
        {
            if (auto fn = std::exchange(m_release, {}))
                fn();
        }

    private:
        std::function<void()> m_release;
    };

    // Replaces the settings; takes effect at the next arm. Tests and the
    // child programs that really stall call it before arming.
    static void configure(Settings settings);

    // Arms (again) with `reason`: the stall age starts from now.
    static Arm arm(const QString &reason);

    static bool isArmed();
    // The reason of the latest arm still held; empty when none is.
    static QString armReason();
    static int heldArms();

    // One check as the checker thread makes it (trips when due).
    static void checkForStall();

    // "stall age=15.0s reason=connect at=2026-03-05T08:09:10Z\n"
    static QByteArray recordLine(double age, const QString &reason, double unixSeconds);
    // The record keeps its newest lines within this size.
    static constexpr qint64 recordCapBytes = 64 * 1024;

    // Appends `line` to the stall record (created 0600 when missing). The
    // open never blocks and never follows a link, and only a regular file is
    // written; a record that would grow past the cap is rewritten whole
    // with its newest lines. False, with nothing written, when there is no
    // support directory or no regular file can be written there.
    static bool appendStallRecord(const QByteArray &line);

private:
    static void release(std::uint64_t id);
};

} // namespace tarvo
