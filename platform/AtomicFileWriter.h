#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tarvo {

// Writes a file whole and atomically: a temporary file created exclusively
// beside the target with `mode`, written, fsync'ed, renamed over the target,
// then the directory fsync'ed. A reader sees the old or the new content,
// never a part. The temporary file is removed on every failure path.
class AtomicFileWriter {
public:
    AtomicFileWriter() = delete;

    static bool write(const QString &path, const QByteArray &bytes, mode_t mode = 0600);
    // Writes several buffers back to back (a header and a body) without
    // joining them in memory first.
    static bool write(const QString &path, const QByteArray &head, const QByteArray &body, mode_t mode = 0600);
};

} // namespace tarvo
