#pragma once

#include "platform/InstalledApplicationLookup.h"

#include <QStringList>

namespace tarvo {

// Finds applications through the XDG desktop entries (the user's and the
// system's application folders, the Flatpak and Snap export folders) and the
// executables on PATH. Catalog identifiers name macOS bundles; the table in
// the source maps each to the Linux names of the same application. An
// identifier without a Linux build is never installed.
class XdgInstalledApplicationLookup : public InstalledApplicationLookup {
public:
    struct Places {
        QStringList applicationFolders; // folders holding .desktop files
        QStringList snapApplicationFolders; // folders holding <snap>_<app>.desktop files
        QStringList pathFolders; // PATH entries, in order
    };

    explicit XdgInstalledApplicationLookup(Places places);

    // The folders and PATH of this session.
    static Places currentPlaces();

    bool isInstalled(const QString &bundleIdentifier) const override;

private:
    bool hasDesktopEntry(const QString &fileName) const;
    bool hasSnapEntry(const QString &snapName) const;
    bool hasExecutable(const QString &name) const;

    Places m_places;
};

} // namespace tarvo
