/*
 * Opens the path once and does the checks and reads on that descriptor, so the file that was
 * checked is the one that is read. The outcome starts as `failed`, which is what the bare early
 * returns report. The size from fstat() sizes the first read; a second loop then looks for bytes
 * beyond it.
 */
#include "platform/SmallFileReader.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo {

SmallFileReader::Result SmallFileReader::read(const QString &path, qint64 maxBytes, Links links)
{
    Result result;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            result.outcome = Outcome::missing;
        else if (errno == ELOOP)
            result.outcome = Outcome::notRegularFile;
        else
            result.outcome = Outcome::failed;
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (::fstat(fd, &result.status) != 0)
        return result;
    if (!S_ISREG(result.status.st_mode)) {
        result.outcome = Outcome::notRegularFile;
        return result;
    }
    if (result.status.st_size > maxBytes) {
        result.outcome = Outcome::tooLarge;
        return result;
    }
    QByteArray bytes(static_cast<qsizetype>(result.status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    const auto readSome = [fd](char *into, qsizetype room) {
        for (;;) {
            const ssize_t n = ::read(fd, into, static_cast<size_t>(room));
            if (n >= 0 || errno != EINTR)
                return n;
        }
    };
    // One read may give fewer bytes than asked for, so this repeats until the buffer is full or
    // the file ends.
    while (filled < bytes.size()) {
        const ssize_t n = readSome(bytes.data() + filled, bytes.size() - filled);
        if (n < 0)
            return result;
        if (n == 0)
            break; // shrunk meanwhile
        filled += n;
    }
    if (filled == bytes.size()) {
        // Grown meanwhile (or a size the file system does not know): read on
        // to the end, never beyond the cap.
        char chunk[16384];
        for (;;) {
            const ssize_t n = readSome(chunk, sizeof chunk);
            if (n < 0)
                return result;
            if (n == 0)
                break;
            // With a cap of 100, a file of 90 bytes that grew by 20 gives 110 and is refused with
            // no bytes returned; exactly 100 still passes.
            if (filled + n > maxBytes) {
                result.outcome = Outcome::tooLarge;
                return result;
            }
            bytes.append(chunk, n);
            filled += n;
        }
    }
    // Cuts the uninitialized tail of a file that shrank: 60 bytes read into a buffer of 90 leave
    // 60.
    bytes.truncate(static_cast<qsizetype>(filled));
    result.bytes = std::move(bytes);
    result.outcome = Outcome::read;
    return result;
}

} // namespace tarvo
