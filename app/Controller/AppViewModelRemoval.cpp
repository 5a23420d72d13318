// Network-service removal: stop any session, run the removal script with
// administrator rights off the main thread, and report its outcome.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/ScopeExit.h"
#include "app/Engine/CoreEngine.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/DaemonUninstallRunner.h"
#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

void AppViewModel::Core::uninstallDaemon()
{
    if (!canUninstallDaemon())
        return;
    const QString scriptPath = deps.uninstallScriptPath;
    // The runner decides: on Linux a script that root does not own alone is
    // refused like a missing one, since it would run as root.
    if (!deps.uninstallRunner || scriptPath.isEmpty() || !deps.uninstallRunner->isRunnable(scriptPath)) {
        publishUserAlert(localized("The network service installer payload is missing. Reinstall Tarvo TUN.",
                                   "Uninstall payload missing"));
        return;
    }
    setIsUninstallingDaemon(true);
    appendDiagnostic(DiagnosticCategory::app, localized("Removing the network service…", "Uninstall start log"));
    startTask(QStringLiteral("uninstall"), [scriptPath](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
        auto removing = self->performUninstall(scriptPath);
        co_await removing;
    });
}

QCoro::Task<> AppViewModel::Core::performUninstall(QString scriptPath)
{
    // The flag is down on every path, whatever ends the run.
    ScopeExit lowerFlag([this] { setIsUninstallingDaemon(false); });
    // The removal goes ahead even when the daemon does not answer.
    auto stopping = ensureTunnelStopped(false);
    co_await stopping;
    // The run waits for the user's authentication; never on the main thread.
    std::shared_ptr<DaemonUninstallRunner> runner = deps.uninstallRunner;
    auto running = runDetached([runner, scriptPath] { return runner->run(scriptPath); });
    DaemonUninstallOutcome outcome;
    try {
        outcome = co_await running;
    } catch (const std::exception &e) {
        outcome = DaemonUninstallOutcome::failed(QString::fromUtf8(e.what()));
    }
    setIsUninstallingDaemon(false);
    switch (outcome.kind) {
    case DaemonUninstallOutcome::Kind::succeeded:
        setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
        healthStatus = HealthStatus::unknown;
        setUserWantsProxySession(false);
        persist();
        appendDiagnostic(DiagnosticCategory::app, localized("Network service removed. Reinstall Tarvo TUN before "
                                                            "connecting again.",
                                                            "Uninstall success log"));
        publishUserAlert(localized("The network service was removed. Tarvo TUN cannot connect until you reinstall it.",
                                   "Uninstall success alert"));
        break;
    case DaemonUninstallOutcome::Kind::cancelled:
        appendDiagnostic(DiagnosticCategory::app,
                         localized("Network service removal cancelled.", "Uninstall cancelled log"));
        break;
    case DaemonUninstallOutcome::Kind::failed:
        appendDiagnostic(DiagnosticCategory::app, localizedFormat("Removing the network service failed: %@",
                                                                  "Uninstall failure log", {outcome.text}));
        publishUserAlert(localizedFormat("Could not remove the network service: %@", "Uninstall failure alert",
                                         {outcome.text}));
        break;
    }
}

} // namespace tarvo
