#include "TarvoMacCore/AppGroupFileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tarvo {

QString AppGroupFileLock::lockFilePath(const QString &dataFilePath)
{
    const QFileInfo info(dataFilePath);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
}

AppGroupFileLock::Acquired AppGroupFileLock::acquire(const QString &dataFilePath)
{
    QDir().mkpath(QFileInfo(dataFilePath).absolutePath());
    const QByteArray lockPath = QFile::encodeName(lockFilePath(dataFilePath));
    Acquired a;
    a.fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (a.fd < 0)
        return a;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (::flock(a.fd, LOCK_EX | LOCK_NB) == 0) {
            a.locked = true;
            break;
        }
        std::this_thread::sleep_for(retryInterval);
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
