#include "app/Engine/ProbeRequestFile.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

constexpr QByteArrayView prefix = "tarvo-probe-";
constexpr QByteArrayView suffix = ".json";

} // namespace

bool ProbeRequestFile::isRequestFileName(QByteArrayView name)
{
    // The UUID as this type writes it: 8-4-4-4-12 upper-case hexadecimal.
    constexpr qsizetype uuidLength = 36;
    if (name.size() != prefix.size() + uuidLength + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    const QByteArrayView uuid = name.sliced(prefix.size(), uuidLength);
    for (qsizetype i = 0; i < uuidLength; ++i) {
        const char c = uuid[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::optional<ProbeRequestFile> ProbeRequestFile::create(const QString &directory, const QByteArray &content)
{
    const QString name = QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QString::fromLatin1(suffix);
    const QString path = QDir(directory).filePath(name);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    ProbeRequestFile file(path, fd);
    // Locked before anything is written; the umask can only take bits away,
    // so make the mode exact anyway.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, 0600) == 0;
    qsizetype off = 0;
    while (ok && off < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + off, static_cast<size_t>(content.size() - off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            off += n;
    }
    // A sweep of another process may have taken the file in the instant
    // before the lock: then it is no longer there for the daemon to read.
    struct stat st {};
    ok = ok && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
    if (!ok)
        return std::nullopt; // the destructor of `file` removes it
    return file;
}

int ProbeRequestFile::removeStale(const QString &directory)
{
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR *listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(dirFd);
        return 0;
    }
    const uid_t user = ::geteuid();
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isRequestFileName(QByteArrayView(entry->d_name, qsizetype(std::strlen(entry->d_name)))))
            continue;
        // Not following a link, not waiting on a FIFO, not taking a terminal.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        // A live probe holds its lock; a killed one holds nothing. The name
        // must still be the file that was checked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == user
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(listing);
    ::close(dirFd);
    return removed;
}

ProbeRequestFile::ProbeRequestFile(ProbeRequestFile &&other) noexcept
    : m_path(std::exchange(other.m_path, QString()))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

ProbeRequestFile &ProbeRequestFile::operator=(ProbeRequestFile &&other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ProbeRequestFile::~ProbeRequestFile()
{
    remove();
}

void ProbeRequestFile::remove()
{
    // The name goes before the lock, so no sweep finds it unlocked.
    if (!m_path.isEmpty())
        ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace tarvo
