/*
 * Exercises how the controller restores a wanted proxy session after a wake, with a fake engine
 * answering in place of the daemon. The tests store a subscription, make a controller over it and
 * set the wish on its core; the first then asks a predicate only, while the others start
 * recoveries directly or through alignSessionWithSystem. A recovery runs as the core's
 * connectionOperationTask, so the tests wait for that handle to become invalid, or for the engine
 * to hold a connect, before they read the phase, the messages and the recorded calls.
 */
#include "ControllerFixture.h"

#include "app/Controller/CancellationError.h"
#include "app/Engine/TunDaemonError.h"
#include "platform/Concurrency/Sleep.h"
#include "TarvoMacCore/LocalizedText.h"

using namespace tarvo;
using namespace tarvo::test;

TEST_F(ControllerTest, SessionIsMaintainedOnlyWhenWantedWithANodeAfterActivationOrWake)
{
    struct Row {
        bool wanted;
        int selected; // -1: none; 5: an id that is not in the list
        SessionAlignContext context;
        bool expected;
    };
    using C = SessionAlignContext;
    // The four refused rows each break one condition of the accepted ones: a cold start, no wish,
    // no selected node, and a selected id that belongs to no node.
    const QList<Row> rows = {
        {true, 0, C::appBecameActive, true}, {true, 0, C::systemWake, true}, {true, 0, C::coldStart, false},
        {false, 0, C::systemWake, false},    {true, -1, C::systemWake, false}, {true, 5, C::systemWake, false},
    };
    for (const Row &row : rows) {
        // row must stay a reference into the list for this subtraction to give its index; a copied
        // row would not lie in the same array.
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        controller.reset();
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith({QStringLiteral("HK-1")}, row.selected == 5 ? -1 : row.selected);
        // The subscription is built without a selection, then given a fresh id, so this row fails
        // only if the id is looked up among the nodes and not merely tested for presence.
        if (row.selected == 5)
            snapshot.subscription->selectedNodeID = QUuid::createUuid();
        store(snapshot);
        make();
        core().userWantsProxySession = row.wanted;
        EXPECT_EQ(core().shouldMaintainProxySessionAutomatically(row.context), row.expected);
    }
}

TEST_F(ControllerTest, RecoveryOperationChecksAgainWhenItRuns)
{
    enum class Outcome { connects, failsQuietly };
    struct Row {
        WakeRecoveryTrigger trigger;
        bool wantedWhenItRuns;
        std::optional<double> failedSecondsAgo;
        Outcome outcome;
    };
    using T = WakeRecoveryTrigger;
    // For engineDisconnected both the wish and the last failure count. The hold-back ends at
    // exactly 30 seconds: 29.9 still fails quietly, 30.0 connects.
    const QList<Row> rows = {
        {T::engineDisconnected, true, std::nullopt, Outcome::connects},
        {T::engineDisconnected, false, std::nullopt, Outcome::failsQuietly},
        {T::engineDisconnected, true, 20.0, Outcome::failsQuietly},
        {T::engineDisconnected, true, 29.9, Outcome::failsQuietly},
        {T::engineDisconnected, true, 30.0, Outcome::connects},
        // A desync is rebuilt whatever the recent failures or the wish.
        {T::sessionDesync, true, 20.0, Outcome::connects},
        {T::sessionDesync, false, std::nullopt, Outcome::connects},
    };
    storeWithSubscription();
    const QString banner = localized("Could not restore the connection automatically. Tap Connect to try again.",
                                     "Wake recovery failed banner");
    for (const Row &row : rows) {
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        startOver();
        AppViewModel &vm = make();
        AppViewModel::Core &k = core();
        k.launchBootstrapFinished = true;
        k.userWantsProxySession = true;
        k.scheduleWakeConnectionRecovery(row.trigger, SessionAlignContext::systemWake);
        // Busy at once; the checks run inside the operation.
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::connecting());
        // Wish and failure change after scheduling but before the event loop runs the operation.
        // Were they read at scheduling time, the wish would be true with no failure recorded, and
        // the three quiet rows would connect.
        k.userWantsProxySession = row.wantedWhenItRuns;
        if (row.failedSecondsAgo)
            noteWakeRecoveryFailureSecondsAgo(*row.failedSecondsAgo);
        ASSERT_TRUE(waitUntil([&] { return !k.connectionOperationTask.isValid(); }));
        if (row.outcome == Outcome::connects) {
            EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
            EXPECT_EQ(engine->callCount(Method::connect), 1);
            EXPECT_FALSE(k.lastWakeRecoveryFailureAt);
        } else {
            EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
            EXPECT_EQ(engine->callCount(Method::connect), 0);
            // Quiet failure still asks the engine once to stop the tunnel, and reports through the
            // status message instead of an alert.
            EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped"}));
            EXPECT_EQ(vm.statusInfoMessage(), banner);
            EXPECT_FALSE(vm.noticeAlert());
        }
    }

    // With an operation recorded nothing happens at all.
    AppViewModel &vm = *controller;
    // The last row left the controller connected; it is put back to idle so that a phase other
    // than idle below can only come from the refused recovery.
    core().setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle());
    // Occupies the operation slot until cancelled; the hour is merely longer than the test can
    // last.
    TaskHandle<void> held = core().beginConnectionOperation(
        QStringLiteral("held"), [](std::shared_ptr<AppViewModel::Core>, CancellationToken token, qint64) -> QCoro::Task<> {
            auto sleeping = sleepFor(std::chrono::hours(1), token);
            co_await sleeping;
        });
    const qint64 generation = core().connectionOperationGeneration;
    core().scheduleWakeConnectionRecovery(WakeRecoveryTrigger::sessionDesync, SessionAlignContext::systemWake);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_EQ(core().connectionOperationGeneration, generation);
    EXPECT_TRUE(core().connectionOperationTask == held);
    held.cancel();
}

// Two recoveries overlap here: the first is given up by its watchdog while the engine still holds
// its connect, and its answer arrives when the second is already under way.
TEST_F(ControllerTest, ALateAnswerToAGivenUpRecoveryLeavesTheNextOneAlone)
{
    struct Row {
        const char *name;
        FakeCoreEngine::Reply firstAnswer;
    };
    const QList<Row> rows = {
        {"started", FakeCoreEngine::Reply::snapshot(FakeCoreEngine::connectedSnapshot(QStringLiteral("HK-1")))},
        {"cancelled", FakeCoreEngine::Reply::failure(CancellationError())},
        {"refused", FakeCoreEngine::Reply::failure(TunDaemonError::notInstalled())},
    };
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        AppViewModel &vm = make();
        AppViewModel::Core &k = core();
        k.launchBootstrapFinished = true;
        k.userWantsProxySession = true;

        // The first wake's start hangs until its watchdog gives it up.
        engine->setGated(Method::connect, true);
        // The scripted answer serves the first connect only. The second is never scripted and ends
        // connected, also in the rows where the first one fails.
        engine->script(Method::connect, row.firstAnswer);
        runTask(k.alignSessionWithSystem(SessionAlignContext::systemWake));
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
        const TaskHandle<void> first = k.connectionOperationTask;
        // The watchdog is shortened only once the connect is held, so it cannot fire before the
        // engine was asked, and is scheduled anew for the short time to count.
        k.deps.timings.connectWatchdog = std::chrono::milliseconds(1);
        k.scheduleConnectWatchdog();
        ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); }));
        ASSERT_TRUE(vm.noticeAlert());
        // Cancelling the task does not take its connect out of the engine: the held count goes on
        // to 2 below, which is what makes a late answer possible.
        EXPECT_TRUE(first.isCancelled());

        // The second wake's recovery runs with a watchdog of its own when the
        // daemon answers the first start.
        k.deps.timings.connectWatchdog = std::chrono::hours(1);
        // Alert and call list are emptied so that the checks below speak of the second recovery
        // alone.
        k.setNoticeAlert(std::nullopt);
        engine->clearCalls();
        runTask(k.alignSessionWithSystem(SessionAlignContext::systemWake));
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 2; }));
        const TaskHandle<void> second = k.connectionOperationTask;
        const TaskHandle<void> secondWatchdog = k.connectWatchdogTask;
        ASSERT_TRUE(secondWatchdog.isValid());
        ASSERT_TRUE(engine->release(Method::connect));
        // That nothing happens cannot be waited for, so the events are drained to give the late
        // answer every chance to do its harm first.
        drainEvents(20);
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::connecting());
        EXPECT_TRUE(k.connectionOperationTask == second);
        EXPECT_TRUE(k.connectWatchdogTask == secondWatchdog);
        EXPECT_FALSE(secondWatchdog.isCancelled());
        // An exact list: a stop sent by the first recovery on its late answer would show as a
        // fourth call and tear down the tunnel the second is starting.
        EXPECT_EQ(engine->callNames(), QStringList({"fetchSessionSnapshot", "ensureTunnelStopped", "connect"}));
        EXPECT_FALSE(vm.statusInfoMessage());
        EXPECT_FALSE(vm.noticeAlert());

        ASSERT_TRUE(engine->release(Method::connect));
        // Waiting for the first task to finish as well makes sure that none of its cleanup is
        // still to come when the engine is checked.
        ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive() && first.isFinished(); }));
        EXPECT_TRUE(engine->running);
        EXPECT_EQ(engine->callNames().last(), QStringLiteral("connect"));
        EXPECT_FALSE(k.lastWakeRecoveryFailureAt);
    }
}

TEST_F(ControllerTest, WakeHoldBackFollowsTheMonotonicClock)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    AppViewModel::Core &k = core();
    k.launchBootstrapFinished = true;
    k.userWantsProxySession = true;
    // Lets one recovery fail, moves the clocks, wakes again and tells whether the second wake
    // reached the engine's connect.
    const auto wakeAfterAFailure = [&](double wallShiftSeconds, double elapsedSeconds) {
        // Without this the failure left by an earlier call could hold back the first wake, which
        // has to reach the scripted refusal.
        k.lastWakeRecoveryFailureAt.reset();
        engine->clearCalls();
        engine->script(Method::connect, FakeCoreEngine::Reply::failure(TunDaemonError::notInstalled()));
        runTask(k.alignSessionWithSystem(SessionAlignContext::systemWake));
        EXPECT_TRUE(waitUntil([&] { return !k.connectionOperationTask.isValid(); }));
        EXPECT_TRUE(k.lastWakeRecoveryFailureAt);
        clock->advance(std::chrono::duration<double>(elapsedSeconds));
        // Shifts the wall clock alone. With +3600 it would put the failure about an hour back and
        // end the hold-back too early; with -3600 it would put it in the future and keep holding.
        clock->setUnixSeconds(clock->unixSecondsNow() + wallShiftSeconds);
        engine->clearCalls();
        runTask(k.alignSessionWithSystem(SessionAlignContext::systemWake));
        EXPECT_TRUE(waitUntil([&] { return !k.connectionOperationTask.isValid(); }));
        return engine->callCount(Method::connect) == 1;
    };
    // The clock set forward an hour: 20 s after the failure is still recent.
    EXPECT_FALSE(wakeAfterAFailure(3600, 20));
    // The clock set back an hour: 31 s after the failure the recovery runs.
    EXPECT_TRUE(wakeAfterAFailure(-3600, 31));
    // The refusal was used up by the first wake, so the recovery let through after 31 seconds
    // really connected.
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
}
