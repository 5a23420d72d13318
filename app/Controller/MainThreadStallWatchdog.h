#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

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
// Process-wide: all state is static and guarded by one lock. arm() and
// disarm() are called on the main thread.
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

    // Replaces the settings; takes effect at the next arm. Tests and the
    // child programs that really stall call it before arming.
    static void configure(Settings settings);

    static void arm(const QString &reason);
    static void disarm();

    static bool isArmed();
    static QString armReason();

    // One check as the checker thread makes it (trips when due).
    static void checkForStall();

    // "stall age=15.0s reason=connect at=2026-03-05T08:09:10Z\n"
    static QByteArray recordLine(double age, const QString &reason, double unixSeconds);
    // Appends `line` to the stall record (created 0600 when missing); the
    // record is never replaced. False, with nothing written, when there is
    // no support directory or the file cannot be opened for appending.
    static bool appendStallRecord(const QByteArray &line);
};

} // namespace tarvo
