/*
 * Compares two threads' views of time through one locked state. Arming stamps the uptime, wakes
 * the checker thread and starts the main-thread heartbeat; disarming puts both back to rest. When
 * the stamp grows too old, the check marks the state as tripped under the lock, then logs, records
 * and exits outside it. The checker thread and the state are created once and last until the
 * process ends.
 */
#include "app/Controller/MainThreadStallWatchdog.h"

#include "TarvoMacCore/TarvoStoragePaths.h"
#include "platform/SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <cmath>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo {

namespace {

// The lock guards every field except the heartbeat pointer, which is touched without it and
// therefore belongs to the main thread alone.
struct WatchdogState {
    std::mutex lock;
    std::condition_variable wake;
    MainThreadStallWatchdog::Settings settings = MainThreadStallWatchdog::Settings::product();
    bool armed = false;
    bool didTrip = false;
    QString armReason;
    double lastHeartbeatUptime = 0;
    std::uint64_t armCount = 0; // a new arm restarts the checker's wait
    bool checkerStarted = false;
    QTimer *heartbeat = nullptr; // main thread; lives as long as the process
};

WatchdogState &state()
{
    static WatchdogState *s = new WatchdogState; // never destroyed: the checker outlives main()
    return *s;
}

void checkerLoop()
{
    WatchdogState &s = state();
    std::unique_lock lock(s.lock);
    for (;;) {
        // Disarmed: no periodic work at all.
        s.wake.wait(lock, [&] { return s.armed; });
        // The count tells one arming from the next. If the watchdog is disarmed and armed again
        // before this thread wakes, armed reads true both times, but a count gone from 3 to 4
        // still restarts the full interval.
        const std::uint64_t arming = s.armCount;
        const auto interval = s.settings.checkInterval;
        const bool rearmed = s.wake.wait_for(lock, interval, [&] { return !s.armed || s.armCount != arming; });
        if (rearmed)
            continue;
        // checkForStall takes the same non-recursive mutex, so holding it across the call would
        // deadlock.
        lock.unlock();
        MainThreadStallWatchdog::checkForStall();
        lock.lock();
    }
}

// Has to run on the main thread: a QTimer fires in the thread it was created in, and a heartbeat
// from elsewhere would prove nothing about the main one.
void startTimersIfNeeded()
{
    WatchdogState &s = state();
    bool startChecker = false;
    std::chrono::milliseconds heartbeatInterval;
    {
        std::lock_guard guard(s.lock);
        startChecker = !s.checkerStarted;
        s.checkerStarted = true;
        heartbeatInterval = s.settings.heartbeatInterval;
    }
    if (startChecker)
        std::thread(checkerLoop).detach();
    if (!s.heartbeat) {
        s.heartbeat = new QTimer;
        QObject::connect(s.heartbeat, &QTimer::timeout, [] {
            WatchdogState &st = state();
            std::lock_guard guard(st.lock);
            st.lastHeartbeatUptime = st.settings.uptime();
        });
    }
    // Set at every arm, so an interval changed through configure() also reaches a timer that
    // already exists.
    s.heartbeat->setInterval(heartbeatInterval);
    if (!s.heartbeat->isActive())
        s.heartbeat->start();
}

} // namespace

MainThreadStallWatchdog::Settings MainThreadStallWatchdog::Settings::product()
{
    Settings settings;
    settings.uptime = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    settings.wallClock = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    // _exit skips atexit handlers and static destructors, which could themselves wait on the
    // stalled thread.
    settings.exit = [](int code) { ::_exit(code); };
    return settings;
}

// The uptime function is later called with the lock held, so it must not call back into this
// class. It must also be set, since arm() calls it unconditionally.
void MainThreadStallWatchdog::configure(Settings settings)
{
    WatchdogState &s = state();
    std::lock_guard guard(s.lock);
    s.settings = std::move(settings);
}

void MainThreadStallWatchdog::arm(const QString &reason)
{
    WatchdogState &s = state();
    {
        std::lock_guard guard(s.lock);
        s.armed = true;
        s.didTrip = false;
        s.armReason = reason;
        // Stamped before the timers resume, so time spent disarmed never
        // counts as a stall.
        s.lastHeartbeatUptime = s.settings.uptime();
        ++s.armCount;
    }
    s.wake.notify_all();
    startTimersIfNeeded();
}

void MainThreadStallWatchdog::disarm()
{
    WatchdogState &s = state();
    {
        std::lock_guard guard(s.lock);
        s.armed = false;
        s.armReason.clear();
    }
    s.wake.notify_all();
    if (s.heartbeat)
        s.heartbeat->stop();
}

bool MainThreadStallWatchdog::isArmed()
{
    WatchdogState &s = state();
    std::lock_guard guard(s.lock);
    return s.armed;
}

QString MainThreadStallWatchdog::armReason()
{
    WatchdogState &s = state();
    std::lock_guard guard(s.lock);
    return s.armReason;
}

void MainThreadStallWatchdog::checkForStall()
{
    WatchdogState &s = state();
    double age = 0;
    QString reason;
    Settings settings;
    {
        std::lock_guard guard(s.lock);
        // A stamp of zero means nothing has been stamped yet; the negated comparison turns away
        // NaN as well.
        if (!s.armed || s.didTrip || !(s.lastHeartbeatUptime > 0))
            return;
        age = s.settings.uptime() - s.lastHeartbeatUptime;
        // With the limit at 15.0, an age of 14.9 passes and exactly 15.0 trips.
        if (age < s.settings.stallSeconds)
            return;
        // Once per arming, whoever measured first.
        s.didTrip = true;
        s.armed = false;
        reason = s.armReason;
        // Copied so that logging, file writing and the exit call run without the lock.
        settings = s.settings;
    }
    SystemLog::write(QStringLiteral("[TarvoWatchdog] main thread stalled for %1s reason=%2; force exiting to recover")
                         .arg(QString::number(age, 'f', 1), reason));
    // The result is ignored on purpose of order: a record that cannot be written must not hold up
    // the exit.
    appendStallRecord(recordLine(age, reason, settings.wallClock()));
    settings.exit(exitCode);
}

QByteArray MainThreadStallWatchdog::recordLine(double age, const QString &reason, double unixSeconds)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(unixSeconds)), Qt::UTC);
    QByteArray line = "stall age=" + QByteArray::number(age, 'f', 1) + "s reason=" + reason.toUtf8() + " at="
                      + at.toString(Qt::ISODate).toUtf8();
    if (!line.endsWith('Z'))
        line += 'Z';
    line += '\n';
    return line;
}

bool MainThreadStallWatchdog::appendStallRecord(const QByteArray &line)
{
    const std::optional<QString> path = TarvoStoragePaths::supportFile(QString::fromLatin1(recordFileName));
    if (!path)
        return false;
    const QByteArray native = QFile::encodeName(*path);
    // O_APPEND puts each write at the current end of the file, O_NOFOLLOW makes the open fail if
    // the name is a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const char *data = line.constData();
    qsizetype left = line.size();
    bool ok = true;
    while (left > 0) {
        // A write may accept fewer bytes than offered: if 40 of 60 are taken, the next round sends
        // the remaining 20. An interrupted call is simply repeated.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += written;
        left -= written;
    }
    ::close(fd);
    return ok;
}

} // namespace tarvo
