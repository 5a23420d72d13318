/*
 * Runs one removal script with elevated rights and turns how it ended into an outcome. A call to
 * run() checks the script, spawns the elevator with a pipe on its standard error, drains that
 * pipe, reaps the child, and only then reads the exit status. It blocks the calling thread
 * throughout, including while the user is being asked for a password. The options set at
 * construction are the only state, and runs leave them unchanged.
 */
#include "platform/linux/PkexecDaemonUninstallRunner.h"

#include "platform/CleanSpawnAttributes.h"

#include "platform/linux/TrustedScriptPath.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tarvo {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

PkexecDaemonUninstallRunner::PkexecDaemonUninstallRunner() : PkexecDaemonUninstallRunner(Options{}) {}

PkexecDaemonUninstallRunner::PkexecDaemonUninstallRunner(Options options) : m_options(std::move(options)) {}

bool PkexecDaemonUninstallRunner::isRunnable(const QString &scriptPath) const
{
    return TrustedScriptPath::isTrusted(scriptPath, m_options.expectedOwner);
}

DaemonUninstallOutcome PkexecDaemonUninstallRunner::run(const QString &scriptPath)
{
    if (const QString problem = TrustedScriptPath::problem(scriptPath, m_options.expectedOwner); !problem.isEmpty())
        return DaemonUninstallOutcome::failed(
            QCoreApplication::translate("Tarvo", "The removal script cannot be trusted: %1", "Removal script check")
                .arg(problem));

    int errPipe[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 puts on
    // standard error lacks the flag and stays open.
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return DaemonUninstallOutcome::failed(errorText(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    posix_spawnattr_t attr;
    // The caller's ignored SIGPIPE and blocked signals are not pkexec's.
    initCleanSpawnAttributes(&attr);

    const QByteArray elevator = QFile::encodeName(m_options.elevatorPath);
    const QByteArray script = QFile::encodeName(scriptPath);
    // The pointers borrow from `elevator` and `script`, so both arrays must outlive the spawn
    // call.
    std::vector<char *> argv{const_cast<char *>(elevator.constData()), const_cast<char *>(script.constData()),
                             nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the failure text comes from `spawned`, not
    // errno.
    const int spawned = ::posix_spawn(&pid, elevator.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(errPipe[0]);
        return DaemonUninstallOutcome::failed(
            QCoreApplication::translate("Tarvo", "Cannot run %1: %2", "Removal elevator missing")
                .arg(m_options.elevatorPath, errorText(spawned)));
    }

    // To the end first: a child blocked on a full pipe would never exit.
    QByteArray errorOutput;
    char buffer[4096];
    // End of file comes only when no write end is left open, which is why the parent closed its
    // own before reading.
    for (;;) {
        const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
        if (n > 0) {
            // With 65,000 bytes held, a 4,096-byte read adds only 536; later reads add nothing but
            // still empty the pipe.
            const qsizetype room = maximumErrorBytes - errorOutput.size();
            if (room > 0)
                errorOutput.append(buffer, std::min<qsizetype>(room, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(errPipe[0]);

    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return DaemonUninstallOutcome::failed(errorText(errno));

    // A child killed by SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (code == 0)
        return DaemonUninstallOutcome::succeeded();
    // Tested before the error text, so output written on dismissal does not turn a cancel into a
    // failure.
    if (code == dismissedStatus)
        return DaemonUninstallOutcome::cancelled();
    const QString text = QString::fromUtf8(errorOutput).trimmed();
    if (!text.isEmpty())
        return DaemonUninstallOutcome::failed(text);
    return DaemonUninstallOutcome::failed(
        QCoreApplication::translate("Tarvo", "pkexec exit %1", "Removal elevator exit status").arg(code));
}

} // namespace tarvo
