#include "app/Engine/ProbeRequestFile.h"

#include "platform/UnheldFileSweep.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>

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
    // A live probe's file is held under its lock for the probe's life.
    return removeUnheldFiles(directory, [](QByteArrayView name) { return isRequestFileName(name); });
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
