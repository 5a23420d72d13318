/*
 * Follows a connect through the fake engine to its end: success, engine error, cancellation,
 * timeout or a teardown that overlaps it. The engine is first asked for a stop check and then for
 * the start, and a connect that is cancelled or times out has to end idle with nothing running.
 * Gates on the engine methods fix the order in which answers arrive, so that a cancellation lands
 * at a chosen point. Two things share a name: connectWatchdogTask is the time limit on a connect,
 * while the fixture's watchdog list records arm and disarm entries, the arms with their reasons.
 */
#include "ControllerFixture.h"

#include "app/Controller/CancellationError.h"
#include "app/Controller/MacProxyResourceExhausted.h"
#include "app/Engine/TunDaemonEngineError.h"
#include "app/Engine/TunDaemonError.h"
#include "support/ScriptedTcpPeer.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QSignalSpy>

using namespace tarvo;
using namespace tarvo::test;
using Reply = FakeCoreEngine::Reply;

TEST_F(ControllerTest, SwitchConnectSuccessPath)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    vm.updateMode(TunnelMode::global);
    probe->statuses = {204, 204};
    // The answer carries a note of its own so that its place among the log lines can be checked
    // further down.
    TunnelStatusSnapshot answer = FakeCoreEngine::connectedSnapshot(QStringLiteral("HK-1"));
    answer.diagnosticMessage = QStringLiteral("daemon note");
    engine->script(Method::connect, Reply::snapshot(answer));
    watchdog.clear();
    const qint64 generation = core().connectionOperationGeneration;

    connectThroughSwitch();

    EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped", "connect"}));
    // Index 1 is the connect in the call order checked above. The configuration is optional, so it
    // is asserted before it is read.
    const auto configuration = engine->calls().at(1).configuration;
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->selectedNodeName, QStringLiteral("HK-1"));
    EXPECT_EQ(configuration->mode, TunnelMode::global);
    EXPECT_EQ(configuration->rawSubscription, vm.subscription()->rawContent);
    EXPECT_EQ(watchdog, QStringList({"arm:connect", "disarm"}));
    EXPECT_EQ(core().healthStatus, HealthStatus::healthy);
    EXPECT_TRUE(core().userWantsProxySession);
    EXPECT_TRUE(intentFileSaysWanted());
    // Begun (+1) and ended early by the success (+1).
    EXPECT_EQ(core().connectionOperationGeneration, generation + 2);
    EXPECT_TRUE(stored().connectionState.isConnected());
    // The switch already showed connecting: no start line; the daemon's note
    // comes right before the success line.
    const QStringList lines = logLines();
    EXPECT_FALSE(lines.contains("app:" + localizedFormat("Connecting to %@…", "Connect start app log", {"HK-1"})));
    const qsizetype connected = lines.indexOf("app:" + localizedFormat("Connected to %@.", "Connect success app log", {"HK-1"}));
    // indexOf gives -1 for a missing line, and 0 would leave no line before it, so at least 1 is
    // needed before the previous entry is read.
    ASSERT_GE(connected, 1);
    EXPECT_EQ(lines.at(connected - 1), "tunnel:daemon note");
    // The availability check followed.
    ASSERT_TRUE(waitUntil([&] { return probe->requests.size() == 2; }));
    // A second request follows even though the first was answered with 204, and it gets eight
    // seconds where the first had two.
    EXPECT_EQ(probe->requests.at(0).timeout, std::chrono::seconds(2));
    EXPECT_EQ(probe->requests.at(1).timeout, std::chrono::seconds(8));
}

TEST_F(ControllerTest, InteractiveFailureAlerts)
{
    struct Case {
        const char *name;
        Reply reply;
        QStringList tunnelDiagnostics;
        QStringList languages;
        // What the user is shown. It can differ from the logged text, which keeps the engine's own
        // error.
        QString alert;
        QString logged;
    };
    const QString notInstalled = TunDaemonError::notInstalled().localizedDescription();
    const QString rejected = TunDaemonEngineError::helper(QStringLiteral("start rejected")).localizedDescription();
    const QString manual = MacProxyResourceExhausted::needsManualRestart().localizedDescription();
    QStringList certificate;
    for (int i = 0; i < 11; ++i)
        certificate.append(QStringLiteral("ordinary line %1").arg(i));
    // Of the indexes 0 to 10 the last ten are 1 to 10, so a certificate line at index 3 is within
    // reach and one moved to index 0 is not.
    certificate.replace(3, QStringLiteral("tls: x509: certificate has expired or is not yet valid"));
    QStringList oldCertificate = certificate;
    oldCertificate.move(3, 0); // eleven lines back: not among the last ten
    // A certificate time error among the recent tunnel lines replaces the engine's error in the
    // alert, worded for the preferred language: en-GB gets the false variant of the message and
    // zh-Hans-CN the true one. The log still names the engine's error, so the cause of the failed
    // connect can be found there.
    const QList<Case> cases = {
        {"not installed", Reply::failure(TunDaemonError::notInstalled()), {}, {"en"}, notInstalled, notInstalled},
        {"rejected", Reply::failure(TunDaemonEngineError::helper(QStringLiteral("start rejected"))), {"ok"}, {"en"},
         rejected, rejected},
        {"manual restart", Reply::failure(MacProxyResourceExhausted::needsManualRestart()), {}, {"en"}, manual, manual},
        {"certificate time", Reply::failure(TunDaemonError::notInstalled()), certificate, {"en-GB"},
         DeviceTimeDiagnosis::tlsTimeMessage(false), notInstalled},
        {"certificate time, zh", Reply::failure(TunDaemonError::notInstalled()), certificate, {"zh-Hans-CN"},
         DeviceTimeDiagnosis::tlsTimeMessage(true), notInstalled},
        {"certificate time too old", Reply::failure(TunDaemonError::notInstalled()), oldCertificate, {"en"},
         notInstalled, notInstalled},
    };
    storeWithSubscription();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        writeTunnelDiagnostics(c.tunnelDiagnostics);
        languages->languages = c.languages;
        AppViewModel &vm = make();
        engine->script(Method::connect, c.reply);
        vm.toggleConnection();
        ASSERT_TRUE(waitUntil([&] { return vm.noticeAlert().has_value(); }));
        // The alert alone does not say that the operation is over. The state and the engine calls
        // are read once the slot is empty, when the reset has run.
        ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
        EXPECT_EQ(vm.noticeAlert()->message, c.alert);
        EXPECT_TRUE(logged(localizedFormat("Connect failed: %@", "Connect failed log", {c.logged})));
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
        EXPECT_EQ(vm.connectionState(), ConnectionState::idle());
        EXPECT_EQ(core().healthStatus, HealthStatus::unknown);
        // The reset made sure the daemon runs nothing.
        EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped", "connect", "ensureTunnelStopped"}));
        // None of these errors quits the application, not even the one that asks for a manual
        // restart.
        EXPECT_EQ(termination->requests, 0);
    }
}

TEST_F(ControllerTest, ClockSkewAlertNeedsFiveMinutes)
{
    storeWithSubscription();
    // Builds a local HTTP server whose reply states a chosen time in its Date header. The C locale
    // keeps the day and month names English whatever the system's language, as the header's format
    // requires, and GMT is quoted so that it comes out as plain text.
    auto dateServer = [](double unixSeconds) {
        const QByteArray date = QLocale::c()
                                    .toString(QDateTime::fromSecsSinceEpoch(qint64(unixSeconds), Qt::UTC),
                                              QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                    .toLatin1();
        ScriptedTcpPeer::Script script;
        script.steps = {{"HTTP/1.1 200 OK\r\nDate: " + date + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
        return std::make_unique<ScriptedTcpPeer>(script);
    };
    const QString notInstalled = TunDaemonError::notInstalled().localizedDescription();
    // Five minutes are 300 seconds: 600 is over the limit and gets the clock message, 240 is under
    // it and leaves the engine's error in the alert.
    for (const auto &[offset, expectSkew] : QList<std::pair<double, bool>>{{600, true}, {240, false}}) {
        SCOPED_TRACE(offset);
        controller.reset();
        drainEvents();
        // The stated time is fixed when the server is built and comes from the same clock the
        // diagnosis is given, so the difference it finds is the row's offset.
        auto server = dateServer(clock->unixSecondsNow() + offset);
        AppViewModelDependencies deps = dependencies();
        // The diagnosis has to be exchanged in the dependencies before the controller is built, so
        // this test constructs the controller itself and does not use make().
        deps.deviceTime = std::make_shared<DeviceTimeDiagnosis>(
            QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server->port()))}, *clock, 5.0);
        controller = std::make_unique<AppViewModel>(deps);
        engine->script(Method::connect, Reply::failure(TunDaemonError::notInstalled()));
        controller->toggleConnection();
        ASSERT_TRUE(waitUntil([&] { return controller->noticeAlert().has_value(); }, std::chrono::seconds(20)));
        if (expectSkew)
            EXPECT_EQ(controller->noticeAlert()->message, DeviceTimeDiagnosis::skewMessage(offset, false));
        else
            EXPECT_EQ(controller->noticeAlert()->message, notInstalled);
        // Shows that the server was asked for the time; the 240 case would otherwise pass just as
        // well without any time check.
        EXPECT_GE(server->connectionCount(), 1);
    }
}

TEST_F(ControllerTest, RelaunchingExhaustionQuitsAndCancellationStaysQuiet)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    engine->script(Method::connect, Reply::failure(MacProxyResourceExhausted::relaunching()));
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return termination->requests == 1; }));
    EXPECT_TRUE(logged(MacProxyResourceExhausted::relaunching().localizedDescription()));
    EXPECT_FALSE(vm.noticeAlert());
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    // A connect that ends in a relaunch asks the application to quit and sends no closing stop
    // check, unlike the cancelled one below.
    EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped", "connect"}));

    // The first half does not check its final phase, so the session is set to idle by hand; using
    // the switch then means a connect again.
    core().setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    const qsizetype logSize = vm.diagnostics().size();
    engine->clearCalls();
    engine->script(Method::connect, Reply::failure(CancellationError()));
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_FALSE(vm.noticeAlert());
    // A cancellation is not reported as a failure: no alert and no new log line. The closing stop
    // check still goes out, because the start had already been sent to the engine.
    EXPECT_EQ(vm.diagnostics().size(), logSize);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped", "connect", "ensureTunnelStopped"}));
}

TEST_F(ControllerTest, ConnectGuardsAndMissingNode)
{
    // The -1 selects no node, so a connect that gets past the guards ends at the missing node.
    SubscriptionRecord noSelection = subscriptionWith({QStringLiteral("HK-1")}, -1);
    AppSnapshot snapshot;
    snapshot.subscription = noSelection;
    store(snapshot);
    AppViewModel &vm = make();
    const QString missing = localized("Please select a node first.", "Missing node error");

    // connect is called directly to reach its own guards without those of the switch. With the
    // import flag set, and then in the disconnecting phase, it has to return without raising the
    // missing node alert or touching the phase.
    core().setIsImportPrepInFlight(true);
    runTask(core().connect(ConnectInvocation::interactive, {}, std::nullopt));
    core().setIsImportPrepInFlight(false);
    core().setSessionDisplayPhase(TunnelSessionDisplayPhase::disconnecting());
    runTask(core().connect(ConnectInvocation::interactive, {}, std::nullopt));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::disconnecting());
    EXPECT_FALSE(vm.noticeAlert());

    // For a wake recovery the missing node is a quiet end: the phase goes from connecting back to
    // idle, with no alert and no log line. The interactive connect below meets the same missing
    // node and reports it.
    core().setSession(ConnectionState::connecting(), TunnelSessionDisplayPhase::connecting());
    runTask(core().connect(ConnectInvocation::wakeRecovery, {}, std::nullopt));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_FALSE(vm.noticeAlert());
    EXPECT_FALSE(logged(missing));

    runTask(core().connect(ConnectInvocation::interactive, {}, std::nullopt));
    ASSERT_TRUE(vm.noticeAlert());
    EXPECT_EQ(vm.noticeAlert()->message, missing);
    // A count of exactly one covers the earlier calls too: neither the guarded ones nor the wake
    // recovery logged the message.
    EXPECT_EQ(logMessages().count(missing), 1);
    EXPECT_TRUE(engine->calls().isEmpty());
}

TEST_F(ControllerTest, LaunchStyleConnectLogsItsStart)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    // Called from idle and not through the switch, connect announces itself in the log. After a
    // switch that already showed connecting, this start line is left out.
    runTask(core().connect(ConnectInvocation::interactive, {}, std::nullopt));
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    const QStringList lines = logMessages();
    // The start line has to stand directly before the success line, for example at positions 4 and
    // 5.
    EXPECT_EQ(lines.indexOf(localizedFormat("Connecting to %@…", "Connect start app log", {"HK-1"})) + 1,
              lines.indexOf(localizedFormat("Connected to %@.", "Connect success app log", {"HK-1"})));
}

TEST_F(ControllerTest, ConnectCancelledWhileTheEngineStartsIsTornDownAgain)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    QSignalSpy phases(&vm, &AppViewModel::sessionDisplayPhaseChanged);
    // A short spell of the active phase would be gone by the time the final phase is checked. Each
    // phase change is therefore watched, and the flag stays set once active was seen.
    bool everActive = false;
    QObject::connect(&vm, &AppViewModel::sessionDisplayPhaseChanged, &vm,
                     [&] { everActive = everActive || vm.sessionDisplayPhase().isProxyActive(); });
    engine->setGated(Method::connect, true);
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
    // The cancel comes while the start is with the engine, and the release then lets that start
    // succeed. The connect ends up with a good answer that it must not show.
    core().connectionOperationTask.cancel();
    engine->release(Method::connect);
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_FALSE(everActive);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_TRUE(watchdog.contains("arm:connect-cancelled"));
    // The first two calls are the connect's way up. Because the start went through, a disconnect
    // and a further stop check have to follow to take the tunnel down again.
    EXPECT_EQ(engine->callNames(),
              QStringList({"ensureTunnelStopped", "connect", "disconnect", "ensureTunnelStopped"}));
    EXPECT_FALSE(engine->running);
}

TEST_F(ControllerTest, ConnectWatchdogTearsAHangingConnectDown)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    const bool intentBefore = core().userWantsProxySession;
    engine->script(Method::connect, Reply::hang());
    vm.toggleConnection();
    // The start is with the daemon when the bound passes.
    ASSERT_TRUE(waitUntil([&] { return engine->callCount(Method::connect) == 1; }));
    // The short bound is put in after the start has gone out, and the watchdog is scheduled anew
    // to use it. Set earlier, it could pass during the stop check, which is a different case.
    core().deps.timings.connectWatchdog = std::chrono::milliseconds(1);
    core().scheduleConnectWatchdog();
    ASSERT_TRUE(waitUntil([&] { return vm.noticeAlert().has_value(); }));
    EXPECT_EQ(vm.noticeAlert()->message, localized("Connection timed out. Please try again.", "Connect watchdog alert"));
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); }));
    EXPECT_TRUE(systemLog.contains("[TarvoConnect] watchdog fired after 45s; interrupting"));
    EXPECT_TRUE(logged(localized("Connect timed out. Stopping proxy session…", "Connect watchdog timeout app log")));
    EXPECT_FALSE(core().connectionOperationTask.isValid());
    // A connect that timed out leaves the wish for a session as it was before the switch was used.
    EXPECT_EQ(core().userWantsProxySession, intentBefore);
    EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped", "connect", "ensureTunnelStopped", "disconnect",
                                                "ensureTunnelStopped"}));
    // The slice begins one entry before the teardown's arm. The connect's own arm has to be taken
    // back before the teardown arms under its own reason, and that one has to be taken back at the
    // end.
    EXPECT_EQ(watchdog.mid(watchdog.indexOf("arm:connect-watchdog") - 1),
              QStringList({"disarm", "arm:connect-watchdog", "disarm"}));
}

TEST_F(ControllerTest, ConnectCancelledAtEachAwaitNeverShowsConnected)
{
    storeWithSubscription();
    // These are the two engine calls a connect waits on. Each round holds one of them, so that the
    // cancel arrives at exactly that await.
    for (const Method at : {Method::ensureTunnelStopped, Method::connect}) {
        SCOPED_TRACE(FakeCoreEngine::name(at).toStdString());
        startOver();
        AppViewModel &vm = make();
        bool everActive = false;
        QObject::connect(&vm, &AppViewModel::sessionDisplayPhaseChanged, &vm,
                         [&] { everActive = everActive || vm.sessionDisplayPhase().isProxyActive(); });
        engine->setGated(at, true);
        vm.toggleConnection();
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(at) == 1; }));
        // The slot is emptied when an operation ends, so a copy of the handle is kept to wait on.
        TaskHandle<void> connecting = core().connectionOperationTask;
        connecting.cancel();
        // Opened before the release, because cleaning up may send further calls of the same
        // method, which the gate would hold.
        engine->setGated(at, false);
        engine->release(at);
        ASSERT_TRUE(waitUntil([&] { return connecting.isFinished(); }));
        EXPECT_FALSE(everActive);
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
        EXPECT_FALSE(engine->running);
        // Given up before its start: no start goes out.
        if (at == Method::ensureTunnelStopped) {
            EXPECT_EQ(engine->callCount(Method::connect), 0);
        }
    }
}

TEST_F(ControllerTest, AConnectGivenUpDuringItsStopCheckStartsNothing)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    core().launchBootstrapFinished = true;
    // The first node gets a measured latency so that the end of the test can show that it
    // survived: a connect given up before its start must leave the measured values alone.
    SubscriptionRecord measured = *vm.subscription();
    measured.nodes[0].latencyMilliseconds = 42;
    core().setSubscription(measured);
    // The connect's stop check is with the daemon when an import's teardown
    // gives the connect up.
    engine->setGated(Method::ensureTunnelStopped, true);
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::ensureTunnelStopped) == 1; }));
    const TaskHandle<void> connecting = core().connectionOperationTask;
    // Runs as a task of its own, so that the test can go on and answer the stop checks while the
    // teardown is under way.
    TaskHandle<void> teardown = core().startTask(
        QStringLiteral("import-prep"), [](std::shared_ptr<AppViewModel::Core> self, CancellationToken) {
            return self->forceTeardownToIdle(QStringLiteral("import-prep"), true, self->deps.timings.teardownWait);
        });
    // One held check is the connect's and the other the teardown's: the teardown sends its own
    // without the connect's having been answered.
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::ensureTunnelStopped) == 2; }));
    EXPECT_TRUE(connecting.isCancelled());
    // The connect's check answers first, then the teardown's.
    engine->setGated(Method::ensureTunnelStopped, false);
    ASSERT_TRUE(engine->release(Method::ensureTunnelStopped));
    ASSERT_TRUE(engine->release(Method::ensureTunnelStopped));
    ASSERT_TRUE(waitUntil([&] { return teardown.isFinished() && connecting.isFinished(); }));
    EXPECT_EQ(engine->callCount(Method::connect), 0);
    // The arm entry goes with a start, and none was sent. The time limit, which the switch sets
    // before the start, has to be gone as well.
    EXPECT_FALSE(watchdog.contains("arm:connect"));
    EXPECT_FALSE(core().connectWatchdogTask.isValid());
    EXPECT_EQ(vm.subscription()->nodes.at(0).latencyMilliseconds, 42);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_FALSE(engine->running);
}

TEST_F(ControllerTest, OverlappingTeardownsBothEndIdle)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    engine->setGated(Method::disconnect, true);
    TaskHandle<void> first = core().startTask(QStringLiteral("first"), [](std::shared_ptr<AppViewModel::Core> self, CancellationToken) {
        return self->forceTeardownToIdle(QStringLiteral("quit"), true, std::chrono::milliseconds(100));
    });
    TaskHandle<void> second = core().startTask(QStringLiteral("second"), [](std::shared_ptr<AppViewModel::Core> self, CancellationToken) {
        return self->forceTeardownToIdle(QStringLiteral("import-prep"), true, std::chrono::milliseconds(100));
    });
    // Both teardowns have sent a disconnect of their own and wait for its answer, so they do
    // overlap at this point.
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 2; }));
    engine->release(Method::disconnect);
    engine->release(Method::disconnect);
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    // Whichever teardown ends last, the final entry has to be a disarm; otherwise one of the arms
    // would be left open.
    EXPECT_EQ(watchdog.last(), "disarm");
    EXPECT_FALSE(intentFileSaysWanted());
}

TEST_F(ControllerTest, TheConnectBoundCoversTheWaitsBeforeTheStart)
{
    // What the connect waits on before its start never answers in time: the
    // connect's own stop check, or the launch's check when the switch is
    // used right after a relaunch (with a reconnect asked for).
    struct Row {
        const char *name;
        Method held;
        bool duringLaunch;
    };
    const Row rows[] = {
        {"stop check", Method::ensureTunnelStopped, false},
        {"launch check", Method::fetchSessionSnapshot, true},
    };
    const QString timedOut = localized("Connection timed out. Please try again.", "Connect watchdog alert");
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        watchdog.clear();
        // Both bounds are shortened before the controller is built. The first limits the connect;
        // the second limits how long a teardown waits for its stop check before it goes on to the
        // disconnect.
        timings.connectWatchdog = std::chrono::milliseconds(50);
        timings.teardownStopCheckBudget = std::chrono::milliseconds(50);
        // In the launch row a reconnect is pending too, so neither the switch's connect nor the
        // launch itself may start a tunnel after the alert.
        reconnectRequested = row.duringLaunch;
        AppViewModel &vm = make();
        engine->setGated(row.held, true);
        if (row.duringLaunch) {
            vm.bootstrapOnLaunchIfNeeded();
            ASSERT_TRUE(waitUntil([&] { return engine->heldCount(row.held) == 1; }));
        } else {
            core().launchBootstrapFinished = true;
        }
        QList<TunnelSessionDisplayPhase> phases;
        // Attached after the set-up and before the switch, so the list holds the phases of this
        // connect and its teardown alone.
        QObject::connect(&vm, &AppViewModel::sessionDisplayPhaseChanged, &vm,
                         [&] { phases.append(vm.sessionDisplayPhase()); });
        vm.toggleConnection();
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(row.held) == 1; }));
        const TaskHandle<void> connecting = core().connectionOperationTask;
        // The time limit already runs while the connect waits for something ahead of its start. If
        // it began with the start, an unanswered check would leave the window at connecting
        // without end.
        EXPECT_TRUE(core().connectWatchdogTask.isValid());

        // The bound passes with the check unanswered.
        ASSERT_TRUE(waitUntil([&] { return vm.noticeAlert().has_value(); }));
        EXPECT_EQ(vm.noticeAlert()->message, timedOut);
        EXPECT_TRUE(connecting.isCancelled());
        // From the alert on the window no longer says connecting.
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::disconnecting());
        if (row.held == Method::ensureTunnelStopped) {
            // A daemon that stopped answering does not hold the stop back:
            // it goes out past the teardown's budget, its check unanswered.
            ASSERT_TRUE(waitUntil([&] { return engine->callCount(Method::disconnect) == 1; }));
            // The connect's own check is still unanswered, and at least one of the teardown's is
            // held along with it.
            EXPECT_GE(engine->heldCount(row.held), 2);
            EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::disconnecting());
        }
        // The teardown's own stop checks are answered; the window is idle.
        ASSERT_TRUE(waitUntil([&] {
            // Answers the newest held check and leaves the oldest, which is the connect's own:
            // with two held, index 1 is released and index 0 stays for the late answer below. This
            // is part of the wait because the teardown may send more than one check.
            if (row.held == Method::ensureTunnelStopped && engine->heldCount(row.held) > 1)
                engine->release(row.held, FakeCoreEngine::Reply::boolean(false), engine->heldCount(row.held) - 1);
            return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle();
        }));
        EXPECT_FALSE(core().connectionOperationTask.isValid());
        EXPECT_TRUE(watchdog.contains("arm:connect-watchdog"));

        // The check answers late: nothing is started after the alert.
        engine->setGated(row.held, false);
        ASSERT_TRUE(engine->release(row.held));
        ASSERT_TRUE(waitUntil([&] { return connecting.isFinished(); }));
        if (row.duringLaunch) {
            // The launch has to run to its end before the starts are counted, or its pending
            // reconnect could still come afterwards.
            ASSERT_TRUE(waitUntil([&] { return core().launchBootstrapFinished; }));
        }
        drainEvents(20);
        EXPECT_EQ(engine->callCount(Method::connect), 0) << engine->callNames().join(' ').toStdString();
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
        // The exact list rules out a moment of active and a return to connecting after the alert.
        EXPECT_EQ(phases, QList<TunnelSessionDisplayPhase>({TunnelSessionDisplayPhase::connecting(),
                                                            TunnelSessionDisplayPhase::disconnecting(),
                                                            TunnelSessionDisplayPhase::idle()}));
        EXPECT_FALSE(core().connectWatchdogTask.isValid());
        EXPECT_FALSE(engine->running);
    }
}

TEST_F(ControllerTest, AConnectEndedBeforeItsStartLeavesNoWatchdogBehind)
{
    // No node selected: the switch's connect ends at its preflight.
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({QStringLiteral("HK-1")}, -1);
    store(snapshot);
    AppViewModel &vm = make();
    core().launchBootstrapFinished = true;
    vm.toggleConnection();
    // The limit is already set when toggleConnection returns, before the slot has emptied.
    EXPECT_TRUE(core().connectWatchdogTask.isValid());
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    // A limit left behind would outlast the connect it was set for and could run out during a
    // later one.
    EXPECT_FALSE(core().connectWatchdogTask.isValid());
}
