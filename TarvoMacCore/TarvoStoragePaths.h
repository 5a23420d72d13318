#pragma once

#include <QString>

#include <optional>

namespace tarvo {

// Where the application keeps its small files.
//
// Tests point every path at a folder of their own with
// `setBaseDirectoryForTesting(dir)` (the stand-in for $XDG_DATA_HOME) or
// with tests/support/ScopedStorageBase.h, which does it for one scope;
// `setBaseDirectoryForTesting(QString())` simulates a machine with no data
// location at all, and `std::nullopt` goes back to the real one. The
// product's environment is never changed.
class TarvoStoragePaths {
public:
    TarvoStoragePaths() = delete;

    static constexpr const char directoryName[] = "TarvoTun";

    // $XDG_DATA_HOME/TarvoTun (default ~/.local/share/TarvoTun), created with
    // its missing parents (each 0700 from the start) on every call; nothing
    // is cached. The first call for a folder in a process removes the
    // temporary files that killed writers left there. Nothing when there is
    // no data location or the folder cannot be made.
    static std::optional<QString> supportDirectory();

    // The file `fileName` directly in the support directory (created as
    // above); nothing when there is no support directory.
    static std::optional<QString> supportFile(QStringView fileName);

    // $XDG_DATA_HOME/Tarvo/geo-update; not created here.
    static std::optional<QString> geoUpdateDirectory();

    // The data location in use ($XDG_DATA_HOME or the test override).
    static std::optional<QString> baseDirectory();

    static void setBaseDirectoryForTesting(std::optional<QString> base);

    // Where short-lived private files go (the probe's request): an absolute
    // $XDG_RUNTIME_DIR when it is set, else the temporary folder. Tests set
    // their own with `setRuntimeDirectoryForTesting`; `std::nullopt` goes
    // back to the real one.
    static QString runtimeDirectory();
    static void setRuntimeDirectoryForTesting(std::optional<QString> directory);
};

} // namespace tarvo
