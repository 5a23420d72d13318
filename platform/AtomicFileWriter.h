#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace tarvo {

// Writes a file whole and atomically: a temporary file created exclusively
// beside the target with `mode`, written, fsync'ed, renamed over the target,
// then the directory fsync'ed. A reader sees the old or the new content,
// never a part. A link at the target is replaced, never written through.
// The temporary file (named "." + name + ".tmp-" + six letters or digits)
// is removed on every failure path, and is flock'ed by its writer until the
// rename, so a sweep can tell the leftovers of a killed writer from the
// file of one still at work.
class AtomicFileWriter {
public:
    AtomicFileWriter() = delete;

    static bool write(const QString &path, const QByteArray &bytes, mode_t mode = 0600);
    // Writes several buffers back to back (a header and a body) without
    // joining them in memory first. `written`, when given, receives the
    // status of the new file as it was written (taken from its own
    // descriptor before the rename, so it names this file even when another
    // writer replaces it at once).
    static bool write(const QString &path, const QByteArray &head, const QByteArray &body, mode_t mode = 0600,
                      struct stat *written = nullptr);

    // Removes the temporary files that killed writers left in `directory`:
    // only regular files of the naming above that no writer holds. Returns
    // how many were removed.
    static int removeStaleTemporaryFiles(const QString &directory);
    // The same, once per folder and process (for stores that open their
    // folder on every call).
    static void removeStaleTemporaryFilesOnce(const QString &directory);
};

} // namespace tarvo
