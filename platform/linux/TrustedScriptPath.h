#pragma once

#include <QString>

#include <sys/types.h>

namespace tarvo {

// Whether a program may be run with administrator rights: only when nobody
// but its owner could have put it there or changed it. The path must be
// absolute; the file must be a regular file (a symlink is refused, never
// followed); the file and every directory above it up to "/" must be owned
// by `expectedOwner` (root in the product, the test's own uid in tests) or by
// root, and not writable by group or others. Checked with lstat on each component of
// the path as given, so no link anywhere on it is followed.
class TrustedScriptPath {
public:
    TrustedScriptPath() = delete;

    // Empty when the path passes; otherwise why it does not, for logs.
    static QString problem(const QString &path, uid_t expectedOwner = 0);
    static bool isTrusted(const QString &path, uid_t expectedOwner = 0) { return problem(path, expectedOwner).isEmpty(); }
};

} // namespace tarvo
