#include "app/Services/MacForeignAppCopy.h"
#include "app/Services/MacForeignAppInstallDetector.h"
#include "app/Services/MacForeignAppSettingsOpener.h"
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "TarvoMacCore/ForeignAppCompatibility.h"
#include "platform/linux/DesktopSettingsOpener.h"
#include "platform/linux/XdgInstalledApplicationLookup.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Creates missing parent folders and applies the permissions last, since a mode such as read and
// execute only would otherwise forbid the write. The default has no execute bit, which makes the
// file a non-program for the lookup. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void touch(const QString &path, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(perms);
}

// Keeps the order of the list it is given, so a comparison with the result also checks how the
// detector sorted.
QStringList ids(const QList<MacForeignAppStatus> &list, bool installed)
{
    QStringList out;
    for (const MacForeignAppStatus &s : list) {
        if (s.installed == installed)
            out << s.app.id;
    }
    return out;
}

// Answers from a fixed list and logs each question in order. The log is mutable because the
// interface makes isInstalled const.
struct FakeLookup : InstalledApplicationLookup {
    QStringList present;
    mutable QStringList asked;
    bool isInstalled(const QString &id) const override
    {
        asked << id;
        return present.contains(id);
    }
};

} // namespace

TEST(ForeignAppInstallDetector, OrdersInstalledFirstThenIdsAndStopsAtTheFirstHit)
{
    // With nothing present, the whole catalog lands in the second group, sorted by id and no
    // longer in catalog order.
    FakeLookup none;
    const auto all = MacForeignAppInstallDetector::statuses(none);
    EXPECT_EQ(ids(all, false), (QStringList{"chatgpt", "discord", "facebook", "gemini", "gmail", "google_maps",
                                            "instagram", "linkedin", "spotify", "telegram", "tiktok", "whatsapp", "x",
                                            "youtube"}));

    FakeLookup some;
    some.present = {"net.whatsapp.WhatsAppSMB", "ph.telegra.Telegraph"}; // WhatsApp by its second id
    const auto list = MacForeignAppInstallDetector::statuses(some);
    EXPECT_EQ(ids(list, true), (QStringList{"telegram", "whatsapp"}));
    // The two installed apps fill places 0 and 1, so place 2 is the first id of the rest, chatgpt,
    // although it sorts before telegram.
    EXPECT_EQ(list.at(0).app.id, "telegram");
    EXPECT_EQ(list.at(2).app.id, "chatgpt");
    EXPECT_EQ(some.asked.count("ph.telegra.Telegraph"), 1);
    EXPECT_FALSE(some.asked.contains("org.telegram.desktop")); // found before its third id
}

TEST(ForeignAppInstallDetector, FindsLinuxBuildsInXdgFlatpakSnapFoldersAndOnPath)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString apps = root.filePath("share/applications");
    const QString flatpak = root.filePath("flatpak/exports/share/applications");
    const QString snap = root.filePath("snapd/desktop/applications");
    const QString bin = root.filePath("bin");
    QDir().mkpath(apps);
    QDir().mkpath(bin);
    // The lookup is built while most of these folders are still missing, and "nowhere" is never
    // created. It must therefore tolerate absent folders and look at the disk on every question,
    // not once at construction.
    XdgInstalledApplicationLookup lookup({{apps, flatpak}, {snap}, {root.filePath("nowhere"), bin}});

    // Asks the detector afresh on each call, so every expectation sees the files created just
    // before it.
    const auto installed = [&] { return ids(MacForeignAppInstallDetector::statuses(lookup), true); };
    EXPECT_TRUE(installed().isEmpty());

    touch(flatpak + "/com.spotify.Client.desktop");
    touch(snap + "/discord_discord.desktop");
    EXPECT_EQ(installed(), (QStringList{"discord", "spotify"}));

    // A file named like the program but not executable, or a folder, does not count.
    touch(bin + "/telegram-desktop");
    QDir().mkpath(apps + "/org.telegram.desktop.desktop");
    EXPECT_EQ(installed(), (QStringList{"discord", "spotify"}));
    // Telegram is found under a second program name here, as the telegram-desktop file beside it
    // still lacks the execute bit.
    touch(bin + "/Telegram", QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(installed(), (QStringList{"discord", "spotify", "telegram"}));

    // Apps without a Linux build never count, whatever is lying around.
    touch(apps + "/whatsapp.desktop");
    // This one is executable, unlike the earlier decoy, so only the app's own lack of Linux names
    // can keep it out.
    touch(bin + "/whatsapp", QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(installed().contains("whatsapp"));
}

TEST(ForeignAppSettingsOpener, StartsTheDesktopsSettingsProgramWithThePanelAsOneArgument)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString record = root.filePath("argv");
    // Stand-in settings programs that record how they were started.
    for (const char *name : {"gnome-control-center", "systemsettings"}) {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes its own path and each argument, every one followed by a bar, so an
        // argument split in two would show. It writes to a temporary name and then renames it:
        // once the record exists it is complete, and the waiting test cannot read half of it.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                    .arg(record)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const auto launchAndRead = [&](const QStringList &desktops, SystemSettingsOpener::Pane pane) {
        // Without this, the second launch would find the first one's record and return at once
        // with the wrong text.
        QFile::remove(record);
        DesktopSettingsOpener opener({{root.path()}, desktops},
                                     [](const QString &p, const QStringList &a) { return QProcess::startDetached(p, a); });
        opener.open(pane);
        // The stand-in runs detached: wait for its record, bounded.
        test::waitUntil([&] { return QFile::exists(record); }, std::chrono::seconds(30));
        QFile f(record);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll());
    };
    // The desktop is a list of names. The unknown "ubuntu" in front must not stop GNOME from being
    // recognised.
    EXPECT_EQ(launchAndRead({"ubuntu", "GNOME"}, SystemSettingsOpener::Pane::dateTime),
              root.filePath("gnome-control-center") + "|datetime|");
    EXPECT_EQ(launchAndRead({"KDE"}, SystemSettingsOpener::Pane::language),
              root.filePath("systemsettings") + "|kcm_regionandlang|");
}

TEST(ForeignAppSettingsOpener, PanelTable)
{
    using Pane = SystemSettingsOpener::Pane;
    // Three search folders: one with both settings programs, one with the KDE program only, and
    // one with neither.
    QTemporaryDir root;
    for (const char *name : {"gnome-control-center", "systemsettings"})
        touch(root.filePath(name), QFile::ReadOwner | QFile::ExeOwner);
    QTemporaryDir kdeOnly;
    touch(kdeOnly.filePath("systemsettings"), QFile::ReadOwner | QFile::ExeOwner);
    QTemporaryDir empty;

    // The panel name follows the program that is found, not the desktop that was asked for: GNOME
    // with only systemsettings installed gets kcm_regionandlang. Without a desktop name, and with
    // both programs present, the GNOME one is chosen.
    struct Row {
        QString path;
        QStringList desktops;
        Pane pane;
        QStringList expected; // program name, then arguments; empty: nothing starts
    } rows[] = {
        {root.path(), {"GNOME"}, Pane::dateTime, {"gnome-control-center", "datetime"}},
        {root.path(), {"GNOME"}, Pane::language, {"gnome-control-center", "region"}},
        {root.path(), {"GNOME"}, Pane::privacy, {"gnome-control-center", "privacy"}},
        {root.path(), {"KDE"}, Pane::dateTime, {"systemsettings", "kcm_clock"}},
        {root.path(), {"KDE"}, Pane::privacy, {}}, // no such panel on KDE
        {root.path(), {}, Pane::language, {"gnome-control-center", "region"}},
        {kdeOnly.path(), {"GNOME"}, Pane::language, {"systemsettings", "kcm_regionandlang"}},
        {empty.path(), {"GNOME"}, Pane::dateTime, {}},
    };
    for (const Row &row : rows) {
        // Stays empty when the launcher is never called, which is how a row with no expected
        // command passes.
        QStringList started;
        DesktopSettingsOpener opener({{row.path}, row.desktops}, [&](const QString &p, const QStringList &a) {
            // Drops the folder, which is a fresh temporary path on every run.
            started = QStringList{QFileInfo(p).fileName()} + a;
            return true;
        });
        // canOpen has to agree with what open then does, so a caller can hide a button that would
        // start nothing.
        EXPECT_EQ(opener.canOpen(row.pane), !row.expected.isEmpty());
        opener.open(row.pane);
        EXPECT_EQ(started, row.expected) << row.desktops.join(',').toStdString() << int(row.pane);
    }

    // Refuses the language pane in canOpen yet logs it in open, which shows that the action
    // mapping forwards open without asking canOpen first.
    struct Recorder : SystemSettingsOpener {
        QList<Pane> opened;
        bool canOpen(Pane p) const override { return p != Pane::language; }
        void open(Pane p) override { opened << p; }
    } recorder;
    // Goes through every action, including none. Only three panes are logged, so none opens
    // nothing.
    for (CompatibilityAction a : allCases<CompatibilityAction>())
        MacForeignAppSettingsOpener::open(a, recorder);
    EXPECT_EQ(recorder.opened, (QList<Pane>{Pane::dateTime, Pane::language, Pane::privacy}));
    EXPECT_FALSE(MacForeignAppSettingsOpener::canOpen(CompatibilityAction::none, recorder));
    EXPECT_TRUE(MacForeignAppSettingsOpener::canOpen(CompatibilityAction::openDateTimeSettings, recorder));
    EXPECT_FALSE(MacForeignAppSettingsOpener::canOpen(CompatibilityAction::openLanguageSettings, recorder));
}

TEST(ForeignAppCopy, WordsOfItemsTipsSummaryAndSeverities)
{
    EXPECT_EQ(MacForeignAppCopy::title("timezone"), "System time zone");
    // A key without words comes back unchanged, so a missing text shows up as its key and not as a
    // blank.
    EXPECT_EQ(MacForeignAppCopy::title("unknown_key"), "unknown_key");
    EXPECT_EQ(MacForeignAppCopy::detail("sim_unknown"),
              "Could not confirm SIM operator. If you use a mainland SIM, consider removing it when using TikTok.");
    EXPECT_TRUE(MacForeignAppCopy::detail("location_manual").contains(QStringLiteral("app\u2019s")));
    EXPECT_TRUE(MacForeignAppCopy::detail("timezone_china").contains(QStringLiteral("General \u2192 Date & Time.")));
    // The percent marker must survive: an unknown key is returned as it is, not run through
    // argument substitution.
    EXPECT_EQ(MacForeignAppCopy::detail("odd%1"), "odd%1");
    EXPECT_TRUE(MacForeignAppCopy::tip(ForeignAppTipID::tarvoStableNode).contains(QStringLiteral("region\u2014avoid")));
    EXPECT_TRUE(MacForeignAppCopy::tip(ForeignAppTipID::whatsappScam).contains(QStringLiteral("\u201csupport\u201d")));
    // A tip added to the enum without words fails here and is named in the message.
    for (ForeignAppTipID t : allCases<ForeignAppTipID>())
        EXPECT_FALSE(MacForeignAppCopy::tip(t).isEmpty()) << rawValue(t).toStdString();

    const ForeignAppEnvironment clean{"UTC", "en_US", {}};
    const ForeignAppEnvironment china{"Asia/Shanghai", "en_US", {"en-US"}};
    // Place 3 is YouTube in the catalog order that the catalog test pins.
    const auto &youtube = ForeignAppCatalog::apps().at(3);
    EXPECT_EQ(MacForeignAppCopy::summary(ForeignAppCompatibility::run(youtube, false, clean)),
              "No major issues detected. Still review the in-app tips below.");
    EXPECT_EQ(MacForeignAppCopy::summary(ForeignAppCompatibility::run(youtube, false, china)),
              "Some settings may reduce reliability. Fix the warnings when possible.");
    // Holds a failure and a warning together. The failure decides the summary, whatever else the
    // report contains.
    CompatibilityReport failing;
    failing.items.append({"a", "b", CompatibilitySeverity::fail, CompatibilityAction::none});
    failing.items.append({"c", "d", CompatibilitySeverity::warn, CompatibilityAction::none});
    EXPECT_EQ(MacForeignAppCopy::summary(failing), "Critical issues found. Fix the failed items first.");

    QStringList labels;
    for (CompatibilitySeverity s : allCases<CompatibilitySeverity>())
        labels << MacForeignAppCopy::severityLabel(s);
    EXPECT_EQ(labels, (QStringList{"OK", "Warning", "Fail", "Info"}));
}

TEST(ForeignAppInstallDetector, SessionPlacesComeFromXdgDataFoldersAndPath)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QList<QByteArray> names{"XDG_DATA_HOME", "XDG_DATA_DIRS", "PATH"};
    QList<QByteArray> saved;
    // Saved before the first change, in the order of the names, so the loop below can restore them
    // by index.
    for (const QByteArray &name : names)
        saved << qgetenv(name.constData());
    qputenv("XDG_DATA_HOME", root.filePath("home").toUtf8());
    qputenv("XDG_DATA_DIRS", (root.filePath("sys1") + ":" + root.filePath("sys2")).toUtf8());
    qputenv("PATH", root.filePath("bin").toUtf8());
    // The places are a snapshot: the variables are restored right after this, and the lookup
    // further down must still use the temporary folders.
    const auto places = XdgInstalledApplicationLookup::currentPlaces();
    for (int i = 0; i < names.size(); ++i)
        qputenv(names.at(i).constData(), saved.at(i));

    // The entry sits under the second data folder, so the list must have been split at the colon
    // and "applications" added to each part. Flatpak exports are looked up below the data home in
    // the same way.
    touch(root.filePath("sys2/applications/discord.desktop"));
    touch(root.filePath("home/flatpak/exports/share/applications/com.spotify.Client.desktop"));
    touch(root.filePath("bin/telegram-desktop"), QFile::ReadOwner | QFile::ExeOwner);
    const XdgInstalledApplicationLookup lookup(places);
    EXPECT_EQ(ids(MacForeignAppInstallDetector::statuses(lookup), true),
              (QStringList{"discord", "spotify", "telegram"}));
    EXPECT_EQ(places.pathFolders, QStringList{root.filePath("bin")});
}
