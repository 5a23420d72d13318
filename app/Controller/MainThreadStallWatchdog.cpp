/*
 * Measures whether the main thread still runs its event loop and ends the process when it does
 * not. Arming stamps the time, wakes the checker thread and starts a main-thread timer that renews
 * the stamp; the checker compares the stamp's age with the limit and, past it, logs, records and
 * exits. The two threads meet only in one shared state under its lock, which is let go before any
 * logging, file work or exit. The record is appended to until it reaches its cap, then rewritten
 * with its newest lines.
 */
#include "app/Controller/MainThreadStallWatchdog.h"

#include "TarvoMacCore/TarvoStoragePaths.h"
#include "platform/AtomicFileWriter.h"
#include "platform/SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

// The lock guards every field except heartbeat, which is read and changed without it and so must
// be touched on the main thread only.
struct WatchdogState {
    std::mutex lock;
    std::condition_variable wake;
    MainThreadStallWatchdog::Settings settings = MainThreadStallWatchdog::Settings::product();
    bool armed = false;
    bool didTrip = false;
    QString armReason;
    // The arms held now, oldest first: (id, reason).
    std::vector<std::pair<std::uint64_t, QString>> held;
    std::uint64_t nextArmID = 1;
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
        // Remembered so that an arm taken during the timed wait is noticed: if the count goes from
        // 3 to 4, the wait ends early and a full interval starts over. A release of the last arm
        // ends it too, and the loop goes back to the untimed wait.
        const std::uint64_t arming = s.armCount;
        const auto interval = s.settings.checkInterval;
        const bool rearmed = s.wake.wait_for(lock, interval, [&] { return !s.armed || s.armCount != arming; });
        if (rearmed)
            continue;
        // checkForStall() takes the same lock, which is not recursive; calling it with the lock
        // held would deadlock.
        lock.unlock();
        MainThreadStallWatchdog::checkForStall();
        lock.lock();
    }
}

void startTimersIfNeeded()
{
    WatchdogState &s = state();
    bool startChecker = false;
    std::chrono::milliseconds heartbeatInterval;
    {
        std::lock_guard guard(s.lock);
        startChecker = !s.checkerStarted;
        // Set under the lock together with the read above, so the process gets one checker thread,
        // which is never joined.
        s.checkerStarted = true;
        heartbeatInterval = s.settings.heartbeatInterval;
    }
    if (startChecker)
        std::thread(checkerLoop).detach();
    // A QTimer fires through the event loop of the thread that made it. That is the measurement
    // itself: while the main thread is blocked no timeout is delivered and the stamp grows old.
    if (!s.heartbeat) {
        s.heartbeat = new QTimer;
        QObject::connect(s.heartbeat, &QTimer::timeout, [] {
            WatchdogState &st = state();
            std::lock_guard guard(st.lock);
            st.lastHeartbeatUptime = st.settings.uptime();
        });
    }
    // Applied at each arming, so an interval changed by configure() reaches a timer that already
    // exists.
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
    // _exit runs no atexit handlers and no static destructors, so the end does not wait on
    // anything the stuck main thread holds.
    settings.exit = [](int code) { ::_exit(code); };
    return settings;
}

void MainThreadStallWatchdog::configure(Settings settings)
{
    WatchdogState &s = state();
    std::lock_guard guard(s.lock);
    s.settings = std::move(settings);
}

MainThreadStallWatchdog::Arm MainThreadStallWatchdog::arm(const QString &reason)
{
    WatchdogState &s = state();
    std::uint64_t id = 0;
    {
        std::lock_guard guard(s.lock);
        id = s.nextArmID++;
        s.held.emplace_back(id, reason);
        s.armed = true;
        // A new arming may trip again, even after an earlier trip whose exit function returned.
        s.didTrip = false;
        s.armReason = reason;
        // Stamped before the timers resume, so time spent disarmed never
        // counts as a stall.
        s.lastHeartbeatUptime = s.settings.uptime();
        ++s.armCount;
    }
    s.wake.notify_all();
    // Called after the guard's scope has closed, because it takes the lock itself.
    startTimersIfNeeded();
    return Arm([id] { release(id); });
}

void MainThreadStallWatchdog::release(std::uint64_t id)
{
    WatchdogState &s = state();
    bool last = false;
    {
        std::lock_guard guard(s.lock);
        const auto it = std::find_if(s.held.begin(), s.held.end(), [id](const auto &arm) { return arm.first == id; });
        // An id no longer listed changes nothing.
        if (it == s.held.end())
            return;
        // Holds may end in any order. With 1 "connect" and 2 "quit" held, releasing 1 leaves the
        // reason "quit", while releasing 2 brings back "connect".
        s.held.erase(it);
        last = s.held.empty();
        if (last) {
            s.armed = false;
            s.armReason.clear();
        } else {
            // The others keep it armed, under the latest reason still held.
            s.armReason = s.held.back().second;
        }
    }
    if (!last)
        return;
    // Lets the checker leave its timed wait at once instead of making one more check.
    s.wake.notify_all();
    if (s.heartbeat)
        s.heartbeat->stop();
}

int MainThreadStallWatchdog::heldArms()
{
    WatchdogState &s = state();
    std::lock_guard guard(s.lock);
    return static_cast<int>(s.held.size());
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
        // A stamp of zero means that no time has been taken yet, so there is no age to judge.
        if (!s.armed || s.didTrip || !(s.lastHeartbeatUptime > 0))
            return;
        age = s.settings.uptime() - s.lastHeartbeatUptime;
        // With the limit at 15 and a stamp of 100.0, an uptime of 114.9 returns here and 115.0
        // trips.
        if (age < s.settings.stallSeconds)
            return;
        // Once per arming, whoever measured first.
        s.didTrip = true;
        s.armed = false;
        reason = s.armReason;
        // Copied so that the log, the record and the exit run without the lock; a main thread that
        // comes back meanwhile is not blocked on it by slow file work.
        settings = s.settings;
    }
    SystemLog::write(QStringLiteral("[TarvoWatchdog] main thread stalled for %1s reason=%2; force exiting to recover")
                         .arg(QString::number(age, 'f', 1), reason));
    appendStallRecord(recordLine(age, reason, settings.wallClock()));
    settings.exit(exitCode);
}

QByteArray MainThreadStallWatchdog::recordLine(double age, const QString &reason, double unixSeconds)
{
    // Rounded down to whole seconds: 1.9 becomes 1970-01-01T00:00:01Z.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(unixSeconds)), Qt::UTC);
    QByteArray line = "stall age=" + QByteArray::number(age, 'f', 1) + "s reason=" + reason.toUtf8() + " at="
                      + at.toString(Qt::ISODate).toUtf8();
    if (!line.endsWith('Z'))
        line += 'Z';
    line += '\n';
    return line;
}

namespace {

// A write may take only part of the data, so it goes on from where the last one stopped. False can
// therefore leave the beginning of the data written.
bool writeAll(int fd, const char *data, qsizetype left)
{
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

bool MainThreadStallWatchdog::appendStallRecord(const QByteArray &line)
{
    const std::optional<QString> path = TarvoStoragePaths::supportFile(QString::fromLatin1(recordFileName));
    if (!path)
        return false;
    const QByteArray native = QFile::encodeName(*path);
    // As the stores open their files: no link, no wait on a FIFO or device,
    // and only a regular file is written.
    const int fd =
        ::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The cap itself is still allowed: 65500 bytes plus a line of 36 make 65536 and are appended,
    // while a line of 37 leads to the rewrite.
    if (st.st_size + line.size() <= recordCapBytes)
        return writeAll(fd, line.constData(), line.size());

    // Past the cap: the newest whole lines that leave room for this one.
    const qint64 room = std::max<qint64>(0, recordCapBytes - line.size());
    // For 65500 bytes and a line of 60, room is 65476 and reading starts at byte 24. A line as
    // long as the cap or longer leaves no room, so nothing old is kept.
    const qint64 from = st.st_size - std::min<qint64>(room, st.st_size);
    QByteArray tail(static_cast<qsizetype>(st.st_size - from), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + filled, static_cast<size_t>(tail.size() - filled), from + filled);
        if (n < 0 && errno == EINTR)
            continue;
        // An early end or a read error keeps what was read so far; the buffer is cut to that
        // length below, so no uninitialized bytes reach the file.
        if (n <= 0)
            break;
        filled += n;
    }
    tail.truncate(filled);
    if (from > 0) {
        // The first line is cut unless the byte before it ends a line.
        char before = '\n';
        // Also taken when that byte cannot be read. A tail without any line end is then dropped
        // whole, as it holds only part of one line.
        if (::pread(fd, &before, 1, from - 1) != 1 || before != '\n') {
            const qsizetype lf = tail.indexOf('\n');
            tail.remove(0, lf < 0 ? tail.size() : lf + 1);
        }
    }
    return AtomicFileWriter::write(*path, tail, line.left(recordCapBytes), 0600);
}

} // namespace tarvo
