#pragma once

#include "platform/SystemSettingsOpener.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo {

// Opens panels of GNOME's Settings (gnome-control-center) or KDE's System
// Settings (systemsettings), whichever the session has; the current desktop
// (XDG_CURRENT_DESKTOP) picks when both are installed. Programs are started
// detached and without a shell.
class DesktopSettingsOpener : public SystemSettingsOpener {
public:
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;

    struct Environment {
        QStringList pathFolders;
        QStringList currentDesktops; // XDG_CURRENT_DESKTOP, split at ':'
    };

    // Default: this session's PATH and desktop, QProcess::startDetached.
    DesktopSettingsOpener();
    DesktopSettingsOpener(Environment environment, Launcher launcher);

    bool canOpen(Pane pane) const override { return !commandFor(pane).first.isEmpty(); }
    void open(Pane pane) override;

    // The program (full path) and arguments that `open` would start; an
    // empty program when nothing fits.
    std::pair<QString, QStringList> commandFor(Pane pane) const;

private:
    QString findProgram(const QString &name) const;

    Environment m_environment;
    Launcher m_launcher;
};

} // namespace tarvo
