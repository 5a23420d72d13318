/*
 * Takes and gives back an advisory flock on a hidden file beside the data file. acquire() opens
 * that file, checks it and polls for the lock. Its result records separately whether a descriptor
 * is open and whether the lock is held, and release() needs both.
 */
#include "TarvoMacCore/AppGroupFileLock.h"

#include "platform/PrivateDirectory.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarvo {

QString AppGroupFileLock::lockFilePath(const QString &dataFilePath)
{
    // "/data/state.json" gives "/data/.state.json.lock".
    const QFileInfo info(dataFilePath);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
}

namespace {

std::mutex &timingMutex()
{
    static std::mutex m;
    return m;
}

std::optional<AppGroupFileLock::Timing> &timingOverride()
{
    static std::optional<AppGroupFileLock::Timing> timing;
    return timing;
}

AppGroupFileLock::Timing currentTiming()
{
    std::lock_guard lock(timingMutex());
    return timingOverride().value_or(AppGroupFileLock::Timing{AppGroupFileLock::retryInterval, AppGroupFileLock::deadline});
}

} // namespace

void AppGroupFileLock::setTimingForTesting(std::optional<Timing> timing)
{
    std::lock_guard lock(timingMutex());
    timingOverride() = timing;
}

AppGroupFileLock::Acquired AppGroupFileLock::acquire(const QString &dataFilePath)
{
    PrivateDirectory::ensure(QFileInfo(dataFilePath).absolutePath());
    const QByteArray lockPath = QFile::encodeName(lockFilePath(dataFilePath));
    Acquired a;
    // Each call opens its own descriptor because flock belongs to the open file description; that
    // is what makes threads of one process exclude each other. O_NONBLOCK keeps a FIFO at this
    // path from stalling the open.
    a.fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (a.fd < 0)
        return a;
    struct stat st {};
    if (::fstat(a.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(a.fd);
        // Marks the descriptor as gone, so release() does not close it a second time.
        a.fd = -1;
        return a;
    }
    // Copied once, so a timing change affects later waits and not this one.
    const Timing timing = currentTiming();
    const auto until = std::chrono::steady_clock::now() + timing.deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (::flock(a.fd, LOCK_EX | LOCK_NB) == 0) {
            a.locked = true;
            break;
        }
        std::this_thread::sleep_for(timing.retryInterval);
    }
    return a;
}

void AppGroupFileLock::release(Acquired acquired) noexcept
{
    if (acquired.fd < 0)
        return;
    if (acquired.locked)
        ::flock(acquired.fd, LOCK_UN);
    ::close(acquired.fd);
}

} // namespace tarvo
