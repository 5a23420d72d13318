#pragma once

#include "platform/DaemonUninstallRunner.h"

#include <sys/types.h>

namespace tarvo {

// Runs the removal script through polkit's pkexec: `pkexec <scriptPath>`,
// the path one argument, no shell anywhere. pkexec asks the desktop's polkit
// agent for the administrator's password (the installed polkit action names
// the script and its message). Standard output goes to the null device;
// standard error is read to its end before the exit status is taken.
//
// Outcome: pkexec cannot be started → failed with the error; exit 0 →
// succeeded; exit 126 (the user dismissed the authentication dialog) →
// cancelled; any other status (127: not authorised, or pkexec's own error) →
// failed with the trimmed error output, or "pkexec exit N" when it is empty.
// A status cut short by a signal counts as 128 + the signal number.
//
// The script runs as root, so it is refused unless it and every directory
// above it are root-owned and writable by nobody else (TrustedScriptPath).
// Callers check `isRunnable()` before starting a removal and treat a refusal
// as a missing payload; run() checks again and reports a refusal as failed.
class PkexecDaemonUninstallRunner final : public DaemonUninstallRunner {
public:
    static constexpr const char defaultElevatorPath[] = "/usr/bin/pkexec";
    // pkexec's status when the authentication dialog was dismissed.
    static constexpr int dismissedStatus = 126;
    // Most error output kept for the message; the rest is read and dropped.
    static constexpr qsizetype maximumErrorBytes = 64 * 1024;

    struct Options {
        QString elevatorPath = QString::fromLatin1(defaultElevatorPath);
        uid_t expectedOwner = 0; // tests: their own uid
    };

    PkexecDaemonUninstallRunner();
    explicit PkexecDaemonUninstallRunner(Options options);

    bool isRunnable(const QString &scriptPath) const;
    DaemonUninstallOutcome run(const QString &scriptPath) override;

private:
    Options m_options;
};

} // namespace tarvo
