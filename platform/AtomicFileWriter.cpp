/*
 * Writes a file by filling a locked temporary sibling and renaming it over the target, and clears
 * away such siblings left behind. Both write overloads end in the one that takes head and body.
 * The sweep hands isTemporaryName to removeUnheldFiles as its name filter, so the name built in
 * write and the pattern tested there must change together. The once-only sweep keeps a
 * process-wide set of folders under a mutex.
 */
#include "platform/AtomicFileWriter.h"

#include "platform/UnheldFileSweep.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace tarvo {

namespace {

constexpr char temporaryInfix[] = ".tmp-";
constexpr int temporarySuffixLength = 6; // mkostemp's XXXXXX

bool writeAll(int fd, const char *data, qsizetype size)
{
    // One write may take fewer bytes than asked, so the loop moves on by what was taken; a signal
    // before any byte just repeats the call.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void syncDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool isAsciiAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "." + at least one character + ".tmp-" + six letters or digits.
bool isTemporaryName(QByteArrayView name)
{
    const size_t length = size_t(name.size());
    const size_t infix = sizeof temporaryInfix - 1;
    // The shortest match has 1 + 1 + 5 + 6 = 13 characters, as in ".a.tmp-x1Y2z3". Testing the
    // length first keeps name[0] and the pointers below inside the name.
    if (length < 1 + 1 + infix + temporarySuffixLength || name[0] != '.')
        return false;
    const char *suffix = name.data() + length - temporarySuffixLength;
    if (std::memcmp(suffix - infix, temporaryInfix, infix) != 0)
        return false;
    for (int i = 0; i < temporarySuffixLength; ++i) {
        if (!isAsciiAlphanumeric(suffix[i]))
            return false;
    }
    return true;
}

} // namespace

bool AtomicFileWriter::write(const QString &path, const QByteArray &bytes, mode_t mode)
{
    return write(path, bytes, QByteArray(), mode);
}

bool AtomicFileWriter::write(const QString &path, const QByteArray &head, const QByteArray &body, mode_t mode,
                             struct stat *written)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temp = dir + "/." + QFile::encodeName(info.fileName()) + temporaryInfix
        + QByteArray(temporarySuffixLength, 'X');

    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Held until the descriptor closes after the rename: a sweep skips it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    struct stat status {};
    // The chain stops at the first failure, so the rename needs complete, synced content. fchmod
    // sets the exact mode, which the umask does not narrow.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, head.constData(), head.size())
        && writeAll(fd, body.constData(), body.size()) && ::fsync(fd) == 0 && ::fstat(fd, &status) == 0;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    // The content is on disk already (fsync above); closing cannot lose it.
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    syncDirectory(dir);
    if (written)
        *written = status;
    return true;
}

int AtomicFileWriter::removeStaleTemporaryFiles(const QString &directory)
{
    // A writer at work holds its lock until the rename.
    return removeUnheldFiles(directory, [](QByteArrayView name) { return isTemporaryName(name); });
}

void AtomicFileWriter::removeStaleTemporaryFilesOnce(const QString &directory)
{
    static std::mutex mutex;
    static QSet<QString> swept;
    const QString key = QDir::cleanPath(QDir(directory).absolutePath());
    {
        std::lock_guard lock(mutex);
        if (swept.contains(key))
            return;
        // Entered before the sweep runs, so a concurrent second caller returns at once, perhaps
        // while the first is still sweeping.
        swept.insert(key);
    }
    removeStaleTemporaryFiles(key);
}

} // namespace tarvo
