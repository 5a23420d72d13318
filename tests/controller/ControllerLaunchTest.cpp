#include "ControllerFixture.h"

#include "app/Engine/TunDaemonError.h"
#include "TarvoMacCore/LocalizedText.h"

using namespace tarvo;
using namespace tarvo::test;

namespace {

// The outcome a table row expects from one alignment. The two recover values lead to the same
// checks; they differ only in the name shown when a row fails.
enum class Action { adopt, dropToIdle, nothing, stopAndReread, recoverDesync, recoverDisconnected };

const char *actionName(Action a)
{
    // There is no default case, so a compiler can warn when a new action has no name here.
    switch (a) {
    case Action::adopt: return "adopt";
    case Action::dropToIdle: return "drop to idle";
    case Action::nothing: return "nothing";
    case Action::stopAndReread: return "stop and re-read";
    case Action::recoverDesync: return "recover (desync)";
    case Action::recoverDisconnected: return "recover (disconnected)";
    }
    return "";
}

} // namespace

TEST_F(ControllerTest, AlignmentDecisionTable)
{
    struct Row {
        SessionAlignContext context;
        bool wantsSession;
        bool daemonConnected;
        bool shownActive;
        std::optional<double> failedSecondsAgo;
        Action action;
    };
    using C = SessionAlignContext;
    const QList<Row> rows = {
        {C::appBecameActive, true, true, false, {}, Action::adopt},
        {C::appBecameActive, true, false, true, {}, Action::dropToIdle},
        {C::appBecameActive, true, false, false, {}, Action::nothing},
        {C::systemWake, true, true, true, {}, Action::recoverDesync},
        {C::systemWake, true, true, false, {}, Action::recoverDesync},
        {C::systemWake, true, false, true, {}, Action::recoverDesync},
        {C::systemWake, true, false, false, {}, Action::recoverDisconnected},
        {C::systemWake, true, false, false, 20.0, Action::nothing},
        {C::systemWake, true, false, false, 40.0, Action::recoverDisconnected},
        {C::coldStart, true, true, false, {}, Action::adopt},
        {C::coldStart, true, false, true, {}, Action::dropToIdle},
        {C::coldStart, true, false, false, {}, Action::stopAndReread},
        {C::systemWake, false, true, false, {}, Action::adopt},
        {C::systemWake, false, false, true, {}, Action::dropToIdle},
        {C::systemWake, false, false, false, {}, Action::stopAndReread},
    };
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(actionName(row.action)) + " row " + std::to_string(&row - rows.data()));
        startOver();
        AppViewModel &vm = make();
        AppViewModel::Core &k = core();
        k.userWantsProxySession = row.wantsSession;
        engine->running = row.daemonConnected;
        engine->runningTag = QStringLiteral("JP-2");
        if (row.shownActive)
            k.setSession(ConnectionState::connected(ReferenceDate(1)), TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
        if (row.failedSecondsAgo)
            noteWakeRecoveryFailureSecondsAgo(*row.failedSecondsAgo);

        runTask(k.alignSessionWithSystem(row.context));

        switch (row.action) {
        case Action::adopt:
            EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
            // The selection follows the daemon's node, and the state is saved.
            EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("JP-2"));
            EXPECT_TRUE(stored().connectionState.isConnected());
            EXPECT_EQ(engine->callNames(), QStringList({"fetchSessionSnapshot"}));
            break;
        case Action::dropToIdle:
            EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
            EXPECT_EQ(stored().connectionState, ConnectionState::idle());
            EXPECT_EQ(engine->callNames(), QStringList({"fetchSessionSnapshot"}));
            break;
        case Action::nothing:
            EXPECT_FALSE(k.connectionOperationTask.isValid());
            EXPECT_EQ(engine->callNames(), QStringList({"fetchSessionSnapshot"}));
            break;
        case Action::stopAndReread:
            EXPECT_EQ(engine->callNames(),
                      QStringList({"fetchSessionSnapshot", "ensureTunnelStopped", "fetchSessionSnapshot"}));
            EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
            break;
        case Action::recoverDesync:
        case Action::recoverDisconnected:
            EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::connecting());
            ASSERT_TRUE(k.connectionOperationTask.isValid());
            ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive(); }));
            EXPECT_EQ(engine->callCount(Method::connect), 1);
            EXPECT_TRUE(logged(localized("Restoring connection after wake…", "Wake recovery connect log")));
            break;
        }
    }
}

TEST_F(ControllerTest, AlignmentWaitsOutOperationsLatencyTestsAndImports)
{
    storeWithSubscription();
    make();
    // Each entry switches one reason for being busy on and off again, so the four are tested one
    // at a time.
    const QList<std::function<void(AppViewModel::Core &, bool)>> guards = {
        [](AppViewModel::Core &k, bool on) { k.setIsTestingLatency(on); },
        [](AppViewModel::Core &k, bool on) { k.setIsImporting(on); },
        [](AppViewModel::Core &k, bool on) { k.setIsImportPrepInFlight(on); },
        [](AppViewModel::Core &k, bool on) { k.setSessionDisplayPhase(on ? TunnelSessionDisplayPhase::disconnecting() : TunnelSessionDisplayPhase::idle()); },
    };
    for (const auto &guard : guards) {
        guard(core(), true);
        // The guard is still on while this runs to its end: a busy controller drops the alignment
        // instead of blocking until it is free. The empty call list below shows that the daemon
        // was not even asked.
        runTask(core().alignSessionWithSystem(SessionAlignContext::appBecameActive));
        guard(core(), false);
    }
    EXPECT_TRUE(engine->calls().isEmpty());
}

TEST_F(ControllerTest, NoticesWithinTheWindowGiveOneAlignment)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    core().userWantsProxySession = true;
    // The loop emits without returning to the event loop, so all ten notices arrive before the
    // deferred alignment can run.
    for (int i = 0; i < 10; ++i)
        emit events.applicationBecameActive();
    ASSERT_TRUE(waitUntil([&] { return !core().deferredSessionAlignTask.isValid(); }));
    // Activation only aligns: daemon down, window idle, nothing happens.
    EXPECT_EQ(engine->callNames(), QStringList({"fetchSessionSnapshot"}));

    // Cleared so that the count below covers the second round only.
    engine->clearCalls();
    emit events.applicationBecameActive();
    emit events.systemDidWake();
    ASSERT_TRUE(waitUntil([&] { return !core().deferredSessionAlignTask.isValid(); }));
    // One alignment, as a wake: the wanted session is restored.
    EXPECT_EQ(engine->callCount(Method::fetchSessionSnapshot), 1);
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive(); }));
}

TEST_F(ControllerTest, FailedWakeRecoveryShowsTheBannerAndHoldsTheNextBack)
{
    // Must be set before make(), which copies the timings. With the fixture's one hour the banner
    // would not clear during the test.
    timings.statusInfoDismiss = std::chrono::milliseconds(50);
    storeWithSubscription();
    AppViewModel &vm = make();
    // With so short a dismiss time the banner may be gone before the test can read it, so its
    // values are collected as they change.
    recordBanners();
    core().userWantsProxySession = true;
    engine->script(Method::connect, FakeCoreEngine::Reply::failure(TunDaemonError::notInstalled()));
    runTask(core().alignSessionWithSystem(SessionAlignContext::systemWake));
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    // A recovery the user did not start fails with a banner and a log entry, not with an alert.
    EXPECT_FALSE(vm.noticeAlert());
    EXPECT_TRUE(logged(localizedFormat("Connect failed: %@", "Connect failed log",
                                       {TunDaemonError::notInstalled().localizedDescription()})));
    // The wish for a session survives the failure, so a later wake can try again.
    EXPECT_TRUE(core().userWantsProxySession);
    ASSERT_TRUE(core().lastWakeRecoveryFailureAt);
    // The banner shows, then clears on its own.
    ASSERT_TRUE(waitUntil([&] { return banners.size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(banners, (QList<std::optional<QString>>{localized("Could not restore the connection automatically. "
                                                                "Tap Connect to try again.",
                                                                "Wake recovery failed banner"),
                                                      std::nullopt}));
    EXPECT_FALSE(vm.statusInfoMessage());

    engine->clearCalls();
    // Twenty seconds after the failure is still inside the hold-back seen in the decision table,
    // so this wake must not connect.
    clock->advance(std::chrono::seconds(20));
    runTask(core().alignSessionWithSystem(SessionAlignContext::systemWake));
    EXPECT_FALSE(core().connectionOperationTask.isValid());
    EXPECT_EQ(engine->callCount(Method::connect), 0);
}

TEST_F(ControllerTest, BootstrapReconnectsAfterAnOpenFileRecoveryAsAnOperation)
{
    storeWithSubscription();
    reconnectRequested = true;
    AppViewModel &vm = make();
    // Holding the connect keeps the bootstrap in the middle of its reconnect, so the lock and the
    // slot can be checked while it runs.
    engine->setGated(Method::connect, true);
    vm.bootstrapOnLaunchIfNeeded();
    vm.bootstrapOnLaunchIfNeeded(); // runs once
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
    // The reconnect holds the operation slot while it runs.
    EXPECT_TRUE(vm.isSessionInteractionLocked());
    EXPECT_TRUE(core().connectionOperationTask.isValid());
    engine->release(Method::connect);
    ASSERT_TRUE(waitUntil([&] { return core().launchBootstrapFinished; }));
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    // Checked without another wait: by the time the bootstrap reports that it has finished, the
    // slot must be free.
    EXPECT_FALSE(core().connectionOperationTask.isValid());
    const QStringList lines = logMessages();
    const qsizetype released = lines.indexOf(localized("Network resources were released. Connecting again…",
                                                       "Reconnect after EMFILE relaunch"));
    // Guards the lookup below, since indexOf gives -1 for a missing message. The list runs oldest
    // first, so released + 1 is the message logged next.
    ASSERT_GE(released, 0);
    // The phase was idle, so the connect logs its start.
    EXPECT_EQ(lines.at(released + 1), localizedFormat("Connecting to %@…", "Connect start app log", {"HK-1"}));
    // The first three calls are the cold start alignment, which finds nothing running, stops and
    // reads again. The last two are the reconnect, which makes sure that the tunnel is stopped
    // before it connects.
    EXPECT_EQ(engine->callNames(), QStringList({"fetchSessionSnapshot", "ensureTunnelStopped", "fetchSessionSnapshot",
                                                "ensureTunnelStopped", "connect"}));
}

TEST_F(ControllerTest, BootstrapReconnectDoesNotFreeAnotherOperationsSlot)
{
    storeWithSubscription();
    reconnectRequested = true;
    AppViewModel &vm = make();
    // An operation is still winding down in the slot while the window shows
    // idle (a failed connect making sure the daemon runs nothing).
    Completion<void> windDown;
    // Occupies the slot until windDown is set, so the test decides when the operation ends.
    TaskHandle<void> other = core().beginConnectionOperation(
        QStringLiteral("winding-down"),
        [windDown](std::shared_ptr<AppViewModel::Core>, CancellationToken, qint64) -> QCoro::Task<> {
            co_await windDown;
        });
    const qint64 generation = core().connectionOperationGeneration;
    vm.bootstrapOnLaunchIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return core().launchBootstrapFinished; }));
    // The reconnect came up beside it and left its slot alone.
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    // The same task and the same generation show that the reconnect neither replaced the operation
    // nor started one of its own in the slot.
    EXPECT_TRUE(core().connectionOperationTask == other);
    EXPECT_EQ(core().connectionOperationGeneration, generation);
    // Once its own work ends, the first operation frees the slot itself.
    windDown.setValue();
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
}

TEST_F(ControllerTest, OldOrMissingReconnectRequestsAndBusyLeftoversAtLaunch)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    // The switch pressed before the bootstrap ran: the busy phase is
    // recovered and the connect then starts after the bootstrap.
    vm.toggleConnection();
    // Called before the event loop has run again, so the bootstrap finds the busy phase that the
    // press has just set.
    vm.bootstrapOnLaunchIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return core().launchBootstrapFinished; }));
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive(); }));
    EXPECT_TRUE(logged(localized("Recovered from an interrupted connection state after relaunch.",
                                 "Stale busy phase recovered on launch")));
    EXPECT_FALSE(logged(localized("Network resources were released. Connecting again…",
                                  "Reconnect after EMFILE relaunch")));
    // One connect in all: the recovery at launch must not add a second to the one the press asked
    // for.
    EXPECT_EQ(engine->callCount(Method::connect), 1);
}

TEST_F(ControllerTest, QuitTearsDownAndClearsTheIntent)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    core().userWantsProxySession = true;
    MacUserProxySessionIntentStore::setWantsSession(true);
    runTask(vm.prepareForTermination());
    EXPECT_FALSE(logged(localized("App is quitting; disconnecting…", "Quit disconnect log")));
    EXPECT_FALSE(core().userWantsProxySession);
    EXPECT_FALSE(intentFileSaysWanted());

    // A quit is for good; the next process quits while connected.
    controller.reset();
    drainEvents();
    AppViewModel &next = make();
    connectThroughSwitch();
    runTask(next.prepareForTermination());
    EXPECT_TRUE(logged(localized("App is quitting; disconnecting…", "Quit disconnect log")));
    EXPECT_EQ(next.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}

TEST_F(ControllerTest, OpenFilesRelaunchNoticeAsksToQuit)
{
    make();
    emit events.openFilesExhaustedRelaunch();
    EXPECT_EQ(termination->requests, 1);
    controller.reset();
    // The events object belongs to the fixture and outlives the controller, so this emit shows
    // that the controller's handler went away with it.
    emit events.openFilesExhaustedRelaunch(); // the controller is gone: nothing
    EXPECT_EQ(termination->requests, 1);
}

TEST_F(ControllerTest, AWakeDuringAnAlignmentIsAnsweredByTheNextOne)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    core().userWantsProxySession = true;
    engine->setGated(Method::fetchSessionSnapshot, true);
    emit events.applicationBecameActive();
    // Waits until the alignment is inside its fetch. It has then already started as an activation,
    // and the wake below comes too late to change that.
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::fetchSessionSnapshot) == 1; }));
    emit events.systemDidWake(); // absorbed by the running alignment
    // The gate opens before the held fetch is released, so the next alignment's fetch is not held
    // as well.
    engine->setGated(Method::fetchSessionSnapshot, false);
    engine->release(Method::fetchSessionSnapshot);
    ASSERT_TRUE(waitUntil([&] { return !core().deferredSessionAlignTask.isValid(); }));
    EXPECT_EQ(engine->callCount(Method::fetchSessionSnapshot), 1);
    EXPECT_FALSE(core().connectionOperationTask.isValid()); // it aligned as an activation
    emit events.applicationBecameActive();
    // The wake flag left set makes this one a wake: the session is restored.
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive(); }));
    // One fetch for each alignment; the reconnect adds none of its own.
    EXPECT_EQ(engine->callCount(Method::fetchSessionSnapshot), 2);
}

TEST_F(ControllerTest, AnAlignmentEndsWhenTheUserConnectsDuringItsWaits)
{
    // The alignment would stop and re-read: cold start, daemon down, idle.
    struct Row {
        Method held;         // the alignment's call the user connects during
        int stopChecks;      // ensureTunnelStopped calls in all
    };
    const QList<Row> rows = {{Method::fetchSessionSnapshot, 1}, {Method::ensureTunnelStopped, 2}};
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE(FakeCoreEngine::name(row.held).toStdString());
        startOver();
        AppViewModel &vm = make();
        core().launchBootstrapFinished = true;
        engine->setGated(row.held, true);
        engine->setGated(Method::connect, true);
        TaskHandle<void> aligning = core().startTask(
            QStringLiteral("align"), [](std::shared_ptr<AppViewModel::Core> self, CancellationToken) {
                return self->alignSessionWithSystem(SessionAlignContext::coldStart);
            });
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(row.held) == 1; }));
        vm.toggleConnection();
        // The alignment's call answers once the connect is on its way.
        if (row.held == Method::ensureTunnelStopped) {
            ASSERT_TRUE(waitUntil([&] { return engine->heldCount(row.held) == 2; }));
            engine->setGated(row.held, false);
            ASSERT_TRUE(engine->release(row.held));
            ASSERT_TRUE(waitUntil([&] { return aligning.isFinished(); }));
            ASSERT_TRUE(engine->release(row.held));
        } else {
            ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
            ASSERT_TRUE(engine->release(row.held));
            ASSERT_TRUE(waitUntil([&] { return aligning.isFinished(); }));
        }
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
        // Nothing of the alignment's after the user's connect: no re-read,
        // no idle shown, the connect keeps its watchdog.
        EXPECT_EQ(engine->callCount(Method::fetchSessionSnapshot), 1);
        EXPECT_EQ(engine->callCount(Method::ensureTunnelStopped), row.stopChecks);
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::connecting());
        EXPECT_TRUE(core().connectWatchdogTask.isValid());
        ASSERT_TRUE(engine->release(Method::connect));
        ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive(); }));
    }
}
