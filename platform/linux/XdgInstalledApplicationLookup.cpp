/*
 * Decides whether an application is installed by looking for the files an installation leaves
 * behind. isInstalled() finds the identifier's row in a fixed table, then tries plain desktop
 * entries, Flatpak exports, Snap exports and executables, stopping at the first hit. The folders
 * are those given at construction; currentPlaces() reads them from the environment once, so a
 * later change of PATH is not seen. Query results are not kept, so each call looks at the disk
 * again.
 */
#include "platform/linux/XdgInstalledApplicationLookup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>


namespace tarvo {

namespace {

// One application's row. The names in each list are alternatives, and a single hit in any list is
// enough.
struct LinuxNames {
    const char *bundleIdentifier;
    QStringList desktopIDs; // desktop entry file names
    QStringList flatpakIDs; // exported as <id>.desktop
    QStringList snapNames;
    QStringList executables;
};

// Only applications that ship a Linux build are listed.
const QList<LinuxNames> &linuxNames()
{
    static const QList<LinuxNames> table{
        {"org.telegram.desktop",
         {"org.telegram.desktop.desktop", "telegramdesktop.desktop", "telegram-desktop.desktop"},
         {"org.telegram.desktop"},
         {"telegram-desktop"},
         {"telegram-desktop", "Telegram"}},
        {"com.hnc.Discord", {"discord.desktop"}, {"com.discordapp.Discord"}, {"discord"}, {"discord", "Discord"}},
        {"com.spotify.client", {"spotify.desktop", "spotify-client.desktop"}, {"com.spotify.Client"}, {"spotify"},
         {"spotify"}},
    };
    return table;
}

bool isRegularFile(const QString &path)
{
    // QFileInfo follows links: a link to an existing file counts, a dangling one does not.
    const QFileInfo info(path);
    return info.isFile();
}

} // namespace

XdgInstalledApplicationLookup::XdgInstalledApplicationLookup(Places places) : m_places(std::move(places)) {}

XdgInstalledApplicationLookup::Places XdgInstalledApplicationLookup::currentPlaces()
{
    Places places;
    places.applicationFolders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    // Flatpak keeps the user's installation under XDG_DATA_HOME.
    const QString userData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString &flatpak : {userData + QStringLiteral("/flatpak/exports/share/applications"),
                                   QStringLiteral("/var/lib/flatpak/exports/share/applications")}) {
        // The session's XDG_DATA_DIRS often names the Flatpak export folders already; skipping
        // those avoids searching them twice.
        if (!places.applicationFolders.contains(flatpak))
            places.applicationFolders << flatpak;
    }
    places.snapApplicationFolders << QStringLiteral("/var/lib/snapd/desktop/applications");
    // An empty PATH entry would mean the current directory to a shell; here it is dropped.
    places.pathFolders = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return places;
}

bool XdgInstalledApplicationLookup::isInstalled(const QString &bundleIdentifier) const
{
    for (const LinuxNames &names : linuxNames()) {
        if (bundleIdentifier != QLatin1StringView(names.bundleIdentifier))
            continue;
        for (const QString &id : names.desktopIDs) {
            if (hasDesktopEntry(id))
                return true;
        }
        for (const QString &id : names.flatpakIDs) {
            // Flatpak exports sit among the ordinary application folders, so the same search
            // serves: "com.spotify.Client" is looked up as "com.spotify.Client.desktop".
            if (hasDesktopEntry(id + QStringLiteral(".desktop")))
                return true;
        }
        for (const QString &snap : names.snapNames) {
            if (hasSnapEntry(snap))
                return true;
        }
        for (const QString &exe : names.executables) {
            if (hasExecutable(exe))
                return true;
        }
        // Each identifier has one row, so nothing further down the table could match.
        return false;
    }
    return false;
}

bool XdgInstalledApplicationLookup::hasDesktopEntry(const QString &fileName) const
{
    for (const QString &folder : m_places.applicationFolders) {
        if (isRegularFile(folder + QLatin1Char('/') + fileName))
            return true;
    }
    return false;
}

bool XdgInstalledApplicationLookup::hasSnapEntry(const QString &snapName) const
{
    // The underscore ends the snap's name: "discord" matches "discord_discord.desktop" but not
    // "discord-canary_discord.desktop".
    const QStringList patterns{snapName + QStringLiteral("_*.desktop")};
    for (const QString &folder : m_places.snapApplicationFolders) {
        const QDir dir(folder);
        // A folder that does not exist lists no entries, so a system without snapd simply finds
        // nothing here.
        if (!dir.entryList(patterns, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

bool XdgInstalledApplicationLookup::hasExecutable(const QString &name) const
{
    // Qt would search the process's own PATH for an empty list.
    return !m_places.pathFolders.isEmpty() && !QStandardPaths::findExecutable(name, m_places.pathFolders).isEmpty();
}

} // namespace tarvo
