/*
 * Writes the request to a freshly created file and ties the file's life to one move-only object.
 * The path doubles as the ownership mark: an empty path means there is nothing to remove, so
 * moving hands the duty to unlink to the new owner.
 */
#include "app/Engine/ProbeRequestFile.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

std::optional<ProbeRequestFile> ProbeRequestFile::create(const QString &directory, const QByteArray &content)
{
    const QString name = QStringLiteral("tarvo-probe-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
    const QString path = QDir(directory).filePath(name);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    // From here on an early return unlinks the file through this object.
    ProbeRequestFile file(path);
    // The umask can only take bits away; make the mode exact anyway.
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype off = 0;
    while (ok && off < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + off, static_cast<size_t>(content.size() - off));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, or the loop could spin for ever.
        if (n <= 0)
            ok = false;
        else
            off += n;
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        return std::nullopt; // the destructor of `file` removes it
    return file;
}

ProbeRequestFile::ProbeRequestFile(ProbeRequestFile &&other) noexcept
    : m_path(std::exchange(other.m_path, QString()))
{
}

ProbeRequestFile &ProbeRequestFile::operator=(ProbeRequestFile &&other) noexcept
{
    // Moving an object onto itself would otherwise delete its own file.
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

ProbeRequestFile::~ProbeRequestFile()
{
    remove();
}

void ProbeRequestFile::remove()
{
    if (m_path.isEmpty())
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

} // namespace tarvo
