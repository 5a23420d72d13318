#pragma once

#include <QString>

namespace tarvo {

// Makes the folders our private files live in. Every folder created here
// (the folder and any missing parent) is 0700 from the moment it exists,
// whatever the umask; a mode is only ever changed through a descriptor
// opened without following a link.
class PrivateDirectory {
public:
    PrivateDirectory() = delete;

    enum class Existing {
        keepMode,  // a folder that is already there keeps its mode
        makePrivate, // ... is set to 0700 when it is ours and not a link
    };

    // True when `path` is a folder afterwards (a link to one counts).
    static bool ensure(const QString &path, Existing existing = Existing::keepMode);
};

} // namespace tarvo
