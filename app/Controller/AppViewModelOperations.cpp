// The connection switch and the one connection operation at a time: the
// operation slot with its generation, the user disconnect, the connect
// watchdog and the reset after an aborted connect.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/ErrorDescription.h"
#include "app/Controller/ScopeExit.h"
#include "app/Engine/CoreEngine.h"
#include "platform/Concurrency/Sleep.h"
#include "platform/SystemLog.h"
#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

TaskHandle<void> AppViewModel::Core::beginConnectionOperation(const QString &name, OperationBody operation)
{
    const qint64 generation = ++connectionOperationGeneration;
    ++connectionWorkStarts;
    TaskHandle<void> task = startTask(
        name, [generation, operation = std::move(operation)](std::shared_ptr<Core> self,
                                                              CancellationToken token) -> QCoro::Task<> {
            // Frees the slot on every path, unless a newer operation, a
            // supersede or a teardown owns it by now.
            ScopeExit end([self, generation] {
                if (self->connectionOperationGeneration == generation)
                    self->setConnectionOperationTask({});
            });
            auto running = operation(self, token, generation);
            co_await running;
        });
    // A task already here is replaced, not cancelled: every caller made sure
    // the slot is free or superseded its task first.
    setConnectionOperationTask(task);
    return task;
}

// Lets an operation give up the slot before its body has ended. The counter moves on as well, so
// the scope exit in beginConnectionOperation() no longer matches and leaves alone whatever has
// been started since.
void AppViewModel::Core::releaseConnectionOperation(std::optional<qint64> generation)
{
    // No generation means the caller runs beside the slot, as the launch reconnect does when
    // another operation holds it; a stale one means the slot has changed hands. Both leave it
    // untouched.
    if (!generation || connectionOperationGeneration != *generation)
        return;
    ++connectionOperationGeneration;
    setConnectionOperationTask({});
}

// Must not be awaited from the bootstrap or from the reconnect it starts: the bootstrap waits for
// that reconnect before it sets launchBootstrapFinished, so the two would wait for each other.
QCoro::Task<> AppViewModel::Core::awaitLaunchBootstrapIfNeeded()
{
    if (launchBootstrapFinished || !launchBootstrapTask.isValid())
        co_return;
    TaskHandle<void> bootstrap = launchBootstrapTask;
    try {
        co_await bootstrap;
    } catch (...) {
        // The bootstrap's own failure is not this flow's.
    }
}

void AppViewModel::Core::toggleConnection()
{
    const TunnelSessionDisplayPhase phase = sessionDisplayPhase;
    switch (phase.kind()) {
    case TunnelSessionDisplayPhase::Kind::proxyActive:
        if (isImporting || isImportPrepInFlight)
            return;
        supersedeConnectionOperationForUserDisconnect();
        setConnectionState(ConnectionState::disconnecting());
        setSessionDisplayPhase(TunnelSessionDisplayPhase::disconnecting());
        beginConnectionOperation(QStringLiteral("disconnect"),
                                 [](std::shared_ptr<Core> self, CancellationToken token, qint64) -> QCoro::Task<> {
                                     auto bootstrap = self->awaitLaunchBootstrapIfNeeded();
                                     co_await bootstrap;
                                     if (token.isCancelled())
                                         co_return;
                                     // The stop goes out at once; a superseded
                                     // start answered after it is stopped again
                                     // by its own flow.
                                     auto disconnecting = self->disconnect();
                                     co_await disconnecting;
                                 });
        return;
    case TunnelSessionDisplayPhase::Kind::idle:
    case TunnelSessionDisplayPhase::Kind::extensionReady:
    case TunnelSessionDisplayPhase::Kind::failed:
        if (connectionOperationTask.isValid() || isImporting || isImportPrepInFlight)
            return;
        showConnecting();
        beginConnectionOperation(
            QStringLiteral("connect"),
            [watchdog = connectWatchdogTask](std::shared_ptr<Core> self, CancellationToken token,
                                             qint64 generation) -> QCoro::Task<> {
                ScopeExit ended([self, watchdog] { self->endConnectWatchdogOf(watchdog); });
                auto bootstrap = self->awaitLaunchBootstrapIfNeeded();
                co_await bootstrap;
                if (token.isCancelled())
                    co_return;
                auto connecting = self->connect(ConnectInvocation::interactive, token, generation);
                co_await connecting;
            });
        return;
    case TunnelSessionDisplayPhase::Kind::connecting:
    case TunnelSessionDisplayPhase::Kind::disconnecting:
        return;
    }
}

void AppViewModel::Core::supersedeConnectionOperationForUserDisconnect()
{
    if (!connectionOperationTask.isValid())
        return;
    ++connectionOperationGeneration;
    TaskHandle<void> superseded = connectionOperationTask;
    superseded.cancel();
    supersededOperation = superseded;
    setConnectionOperationTask({});
    // Nothing waits for the cancelled operation; the daemon is told to stop
    // alongside it.
    startTask(QStringLiteral("supersede-stop"), [](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
        auto stopping = self->ensureTunnelStopped(false);
        co_await stopping;
    });
}

QCoro::Task<> AppViewModel::Core::disconnect()
{
    if (sessionDisplayPhase.kind() == TunnelSessionDisplayPhase::Kind::connecting)
        co_return;
    setSession(ConnectionState::disconnecting(), TunnelSessionDisplayPhase::disconnecting());
    MainThreadStallWatchdog::Arm stallArm = armStallWatchdog(QStringLiteral("disconnect"));
    appendDiagnostic(DiagnosticCategory::app, localized("Disconnecting…", "Disconnect start app log"));
    try {
        auto stopping = disconnectTunnel(true);
        const TunnelStatusSnapshot snapshot = co_await stopping;
        if (snapshot.diagnosticMessage && !snapshot.diagnosticMessage->isEmpty())
            appendDiagnostic(DiagnosticCategory::app, *snapshot.diagnosticMessage);
        appendDiagnostic(DiagnosticCategory::app, localized("Disconnected.", "Disconnect success app log"));
    } catch (...) {
        appendDiagnostic(DiagnosticCategory::app, localizedFormat("Disconnect cleanup: %@", "Disconnect cleanup log",
                                                                  {describeError(std::current_exception())}));
    }
    setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    healthStatus = HealthStatus::unknown;
    setUserWantsProxySession(false);
    persist();
}

void AppViewModel::Core::showConnecting()
{
    setConnectionState(ConnectionState::connecting());
    setSessionDisplayPhase(TunnelSessionDisplayPhase::connecting());
    // The bound covers every step from here: the wait for the launch
    // bootstrap and the stop check as well as the start.
    scheduleConnectWatchdog();
}

void AppViewModel::Core::endConnectWatchdogOf(const TaskHandle<void> &watchdog)
{
    // A connect that ended before its start (no node, a failed preflight)
    // leaves its watchdog pending; no later connect may inherit it.
    if (connectWatchdogTask == watchdog && sessionDisplayPhase.kind() != TunnelSessionDisplayPhase::Kind::connecting)
        clearConnectWatchdog();
}

void AppViewModel::Core::scheduleConnectWatchdog()
{
    if (connectWatchdogTask.isValid())
        connectWatchdogTask.cancel();
    connectWatchdogTask = startTask(
        QStringLiteral("connect-watchdog"), [](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
            auto sleeping = sleepFor(self->deps.timings.connectWatchdog, token);
            co_await sleeping;
            if (token.isCancelled() || !self->face)
                co_return;
            if (self->sessionDisplayPhase.kind() != TunnelSessionDisplayPhase::Kind::connecting)
                co_return;
            SystemLog::write(QStringLiteral("[TarvoConnect] watchdog fired after 45s; interrupting"));
            ++self->connectWatchdogFirings;
            self->appendDiagnostic(DiagnosticCategory::app, localized("Connect timed out. Stopping proxy session…",
                                                                      "Connect watchdog timeout app log"));
            self->publishUserAlert(localized("Connection timed out. Please try again.", "Connect watchdog alert"));
            // The connect is over: the window says the tunnel is being taken
            // down until the teardown shows idle, however long the daemon
            // takes to answer.
            self->setSession(ConnectionState::disconnecting(), TunnelSessionDisplayPhase::disconnecting());
            auto teardown = self->forceTeardownToIdle(QStringLiteral("connect-watchdog"), true,
                                                      self->deps.timings.teardownWait,
                                                      self->deps.timings.teardownStopCheckBudget);
            co_await teardown;
        });
}

QCoro::Task<> AppViewModel::Core::recoverFromAbortedConnectAttempt()
{
    setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    healthStatus = HealthStatus::unknown;
    auto stopping = ensureTunnelStopped(false);
    co_await stopping;
}

} // namespace tarvo
