#pragma once

#include "platform/ApplicationTermination.h"
#include "platform/Concurrency/TaskHandle.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tarvo {

class Clock;
class SystemEvents;
class TerminationSignalNotifier;

// The application's lifecycle: the deferred, orderly quit and the relaunch
// after an open-file recovery.
//
// A quit request (window close, Ctrl+Q, SIGTERM/SIGINT, the session ending,
// the controller) with a preparation set marks a quit in preparation and runs
// the preparation (the controller's session teardown) against the quit limit;
// whichever ends first, the application ends. A second request while the
// first is being prepared, or any request before a preparation is set (the
// window content has not been shown yet), ends the application at once.
//
// The limit is a real bound, counted from the request: when it passes, less
// the margin kept for the process's own exit, the application ends without
// waiting for the preparation, whose engine requests may not be cancellable.
// finishProcess() then leaves the process without running the destructors
// of objects that such abandoned work may still hold.
class TarvoAppDelegate : public QObject, public ApplicationTermination {
    Q_OBJECT
public:
    using Preparation = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::nanoseconds defaultQuitLimit = std::chrono::seconds(10);
    // Of the limit, the time kept for the process's own end (the event loop
    // unwinding, the exit of a large process): the waits end this long
    // before it.
    static constexpr std::chrono::nanoseconds defaultExitMargin = std::chrono::seconds(1);

    struct Options {
        // Counted from the request, on `clock`'s monotonic time.
        std::chrono::nanoseconds quitLimit = defaultQuitLimit;
        std::chrono::nanoseconds exitMargin = defaultExitMargin;
        const Clock *clock = nullptr; // the system clock when unset
        // Ends the application's event loop; QCoreApplication::exit(0) when unset.
        std::function<void()> endApplication;
    };

    explicit TarvoAppDelegate(QObject *parent = nullptr);
    explicit TarvoAppDelegate(Options options, QObject *parent = nullptr);

    // "TarvoTun <short> (<build>)"; without a build "TarvoTun <short>";
    // without a short version "TarvoTun" (a build alone is not shown).
    static QString titleWithVersion(const QString &shortVersion, const QString &build);
    // The same from the build settings.
    static QString titleWithVersion();

    // The controller's teardown, handed over when the window content is
    // first shown. Kept for the life of the delegate.
    void setPreparation(Preparation preparation);
    bool isPreparingTermination() const { return m_state == State::preparing; }
    // When the preparation is given up and the application ends: the
    // request's time plus the limit less the exit margin. Set by the request.
    std::optional<std::chrono::steady_clock::time_point> quitDeadline() const { return m_quitDeadline; }
    bool hasEnded() const { return m_state == State::ended; }

    // The quit request. Main thread; returns at once.
    void requestTermination() override;

    // The open-file recovery's request: quit in order, then start the same
    // program again. Coming on top of a quit already asked for by someone
    // else for the same reason, it only adds the relaunch.
    void requestRelaunch();
    bool relaunchesAfterQuit() const { return m_relaunchAfterQuit; }

    // Trigger wiring.
    void watchTerminationSignals(TerminationSignalNotifier &notifier);
    // A close of `window` becomes a quit request; the window stays while the
    // quit is prepared, so a second close can end it at once.
    void watchWindowClose(QObject *window);
    void watchRelaunchRequests(SystemEvents &events);

    // After the event loop has returned: starts the relaunch when one was
    // asked for, flushes standard output and error, and ends the process
    // with `status` without static destructors or joins, so a worker still
    // blocked in a daemon request cannot keep it alive.
    [[noreturn]] void finishProcess(int status);

    // Starts this program again (its /proc/self/exe with its own arguments)
    // in a session of its own, not waited for. False when it cannot start.
    static bool relaunchSelf();

signals:
    void terminationPreparationStarted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class State { running, preparing, ended };
    void endApplication();

    Options m_options;
    Preparation m_preparation;
    State m_state = State::running;
    bool m_relaunchAfterQuit = false;
    std::optional<std::chrono::steady_clock::time_point> m_quitDeadline;
    TaskHandle<void> m_quitTask;
};

} // namespace tarvo
