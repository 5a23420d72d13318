/*
 * Creates a folder and its missing parents, and can tighten one that already exists. create()
 * climbs until a parent exists or can be made, then makes the rest on the way back down.
 */
#include "platform/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

constexpr mode_t privateMode = 0700;

// Sets 0700 on the folder itself, never on what a link points to.
void makePrivate(const QByteArray &path, bool onlyIfOurs)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    // Check and change use the same descriptor, so they concern the same folder. The mask takes in
    // the setgid and sticky bits: 02700 is also reset to 0700.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != privateMode && (!onlyIfOurs || st.st_uid == ::geteuid()))
        ::fchmod(fd, privateMode);
    ::close(fd);
}

bool isDirectory(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool create(const QString &path, int depth)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), privateMode) == 0) {
        // mkdir's mode passed through the umask; set it exactly.
        makePrivate(native, false);
        return true;
    }
    // Someone else may have made it since the check in ensure(); its mode is then left alone, and
    // a plain file there gives false.
    if (errno == EEXIST)
        return isDirectory(native);
    // ENOENT means a parent is missing, the one error that climbing can cure; the depth bounds the
    // recursion.
    if (errno != ENOENT || depth > 64)
        return false;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent == path || !create(parent, depth + 1))
        return false;
    if (::mkdir(native.constData(), privateMode) == 0) {
        makePrivate(native, false);
        return true;
    }
    return errno == EEXIST && isDirectory(native);
}

} // namespace

bool PrivateDirectory::ensure(const QString &path, Existing existing)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(clean);
    if (isDirectory(native)) {
        if (existing == Existing::makePrivate)
            makePrivate(native, true);
        return true;
    }
    return create(clean, 0);
}

} // namespace tarvo
