#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace tarvo {

// Reads a small file whole, without ever blocking on what may sit at its
// path: the open does not wait (a FIFO or a device is refused, not read),
// only a regular file is read, and the size is capped. A link in the last
// component is refused unless the caller follows links (a file the user
// named); our own files are never read through one.
class SmallFileReader {
public:
    SmallFileReader() = delete;

    enum class Outcome {
        read,
        missing,        // nothing at the path (or a folder on the way is missing)
        notRegularFile, // a link, FIFO, device, socket or folder
        tooLarge,       // more than the cap
        failed,         // any other open or read error
    };

    struct Result {
        Outcome outcome = Outcome::failed;
        QByteArray bytes;
        // The status of the descriptor that was read (valid when read).
        struct stat status {};

        bool ok() const { return outcome == Outcome::read; }
    };

    enum class Links { refuse, follow };

    static Result read(const QString &path, qint64 maxBytes, Links links = Links::refuse);
};

} // namespace tarvo
