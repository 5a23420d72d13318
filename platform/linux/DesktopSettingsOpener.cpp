/*
 * Maps a settings pane to the command line of an installed settings program and starts it. A fixed
 * table holds the known programs with their arguments for each pane. commandFor orders that table
 * by the session's desktop and settles on the first program found in the PATH folders; open passes
 * the result to the launcher. Folders, desktop names and launcher come in through the constructor,
 * so a caller can replace the real session with its own values.
 */
#include "platform/linux/DesktopSettingsOpener.h"

#include <QStandardPaths>
#include <QProcess>

namespace tarvo {

namespace {

struct SettingsProgram {
    const char *executable;
    const char *desktop; // XDG_CURRENT_DESKTOP entry that prefers it
    // Arguments per pane; empty when the program has no such panel.
    QStringList dateTime;
    QStringList language;
    QStringList privacy;
};

const QList<SettingsProgram> &programs()
{
    static const QList<SettingsProgram> table{
        {"gnome-control-center", "GNOME", {"datetime"}, {"region"}, {"privacy"}},
        {"systemsettings", "KDE", {"kcm_clock"}, {"kcm_regionandlang"}, {}},
    };
    return table;
}

// The reference points into the given program, so it stays valid only as long as that entry does;
// entries of the static table last until exit.
const QStringList &argumentsFor(const SettingsProgram &program, SystemSettingsOpener::Pane pane)
{
    switch (pane) {
    case SystemSettingsOpener::Pane::dateTime:
        return program.dateTime;
    case SystemSettingsOpener::Pane::language:
        return program.language;
    case SystemSettingsOpener::Pane::privacy:
        break;
    }
    return program.privacy;
}

} // namespace

DesktopSettingsOpener::DesktopSettingsOpener()
    : DesktopSettingsOpener(
          Environment{qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts),
                      qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)},
          [](const QString &program, const QStringList &arguments) {
              return QProcess::startDetached(program, arguments);
          })
{
}

DesktopSettingsOpener::DesktopSettingsOpener(Environment environment, Launcher launcher)
    : m_environment(std::move(environment)), m_launcher(std::move(launcher))
{
}

std::pair<QString, QStringList> DesktopSettingsOpener::commandFor(Pane pane) const
{
    // The session's own desktop first, then any other installed one.
    QList<const SettingsProgram *> order;
    // With "KDE" as the desktop, GNOME's entry is appended and KDE's is then prepended, so
    // systemsettings is tried first. With no matching desktop the table order stands.
    for (const SettingsProgram &p : programs()) {
        if (m_environment.currentDesktops.contains(QLatin1StringView(p.desktop), Qt::CaseInsensitive))
            order.prepend(&p);
        else
            order.append(&p);
    }
    for (const SettingsProgram *p : order) {
        const QString path = findProgram(QString::fromLatin1(p->executable));
        if (path.isEmpty())
            continue;
        const QStringList &arguments = argumentsFor(*p, pane);
        // The first installed program decides, even when it lacks the panel: privacy with
        // systemsettings chosen gives an empty command, and gnome-control-center is not tried
        // after it.
        if (arguments.isEmpty())
            return {};
        return {path, arguments};
    }
    return {};
}

void DesktopSettingsOpener::open(Pane pane)
{
    const auto [program, arguments] = commandFor(pane);
    if (!program.isEmpty())
        m_launcher(program, arguments);
}

QString DesktopSettingsOpener::findProgram(const QString &name) const
{
    // Qt would search the process's own PATH for an empty list.
    if (m_environment.pathFolders.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, m_environment.pathFolders);
}

} // namespace tarvo
