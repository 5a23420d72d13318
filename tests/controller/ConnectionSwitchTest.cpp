/*
 * Drives the connection switch against a fake engine and checks what the user sees, what the
 * engine is asked to do and what is saved. The usual pattern is to hold an engine method at a
 * gate, act, look while the call is unanswered, then release it and look again. The core keeps the
 * current connection operation in one slot, with a handle and a generation number, and several
 * tests follow an operation that loses this slot to a newer one and is answered afterwards. Its
 * handle is therefore copied out of the slot before the step that replaces it.
 */
#include "ControllerFixture.h"

#include "app/Engine/TunDaemonError.h"
#include "platform/Concurrency/Sleep.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/LocalizedText.h"

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Both constants carry the same fixed date, so the equality checks below compare with a known
// value and not with the time of the run.
const TunnelSessionDisplayPhase activePhase = TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1));
const ConnectionState connectedState = ConnectionState::connected(ReferenceDate(1));

// An operation that holds the slot until it is cancelled.
TaskHandle<void> holdSlot(AppViewModel::Core &k)
{
    // The operation is recorded in the core's slot, and the returned handle is what a row later
    // compares with that slot. The hour far outlasts a row, so the operation ends through its
    // token: either the switch supersedes it or the row cancels it at the end.
    return k.beginConnectionOperation(
        QStringLiteral("held"), [](std::shared_ptr<AppViewModel::Core>, CancellationToken token, qint64) -> QCoro::Task<> {
            auto sleeping = sleepFor(std::chrono::hours(1), token);
            co_await sleeping;
        });
}

} // namespace

// Connected through the switch, with the post-connect availability check
// over (it answers 204), so nothing else writes while a test looks.
class ConnectedControllerTest : public ControllerTest {
protected:
    void connectAndSettle()
    {
        // Two answers, since the check after a connect sends two requests. They have to be in
        // place before the switch is used because the check follows the connect by itself; a
        // diagnostics entry of category latency is taken as the sign that it is over.
        probe->statuses = {204, 204};
        connectThroughSwitch();
        ASSERT_TRUE(waitUntil([&] {
            return std::any_of(controller->diagnostics().cbegin(), controller->diagnostics().cend(),
                               [](const DiagnosticLogEntry &e) { return e.category == QLatin1String("latency"); });
        }));
    }
};

TEST_F(ControllerTest, SwitchActsByPhaseAndItsGuards)
{
    enum class Effect { nothing, connect, disconnect };
    struct Row {
        TunnelSessionDisplayPhase phase;
        // Whether holdSlot fills the operation slot before the switch is used.
        bool operationRecorded;
        bool importing;
        bool importPrep;
        Effect effect;
    };
    const TunnelSessionDisplayPhase idle = TunnelSessionDisplayPhase::idle();
    const TunnelSessionDisplayPhase ready = TunnelSessionDisplayPhase::extensionReady();
    const TunnelSessionDisplayPhase failed = TunnelSessionDisplayPhase::failed(QStringLiteral("boom"));
    // An import or its preparation blocks the switch in both directions, while a recorded
    // operation blocks a connect but not a disconnect. So {activePhase, true, false, true} does
    // nothing: the operation alone would be superseded, but the import preparation stops the
    // switch first.
    const QList<Row> rows = {
        {idle, false, false, false, Effect::connect},
        {ready, false, false, false, Effect::connect},
        {failed, false, false, false, Effect::connect},
        {idle, true, false, false, Effect::nothing},
        {ready, true, false, false, Effect::nothing},
        {failed, false, true, false, Effect::nothing},
        {idle, false, false, true, Effect::nothing},
        {activePhase, false, false, false, Effect::disconnect},
        // A running operation does not block a disconnect: it is superseded.
        {activePhase, true, false, false, Effect::disconnect},
        {activePhase, false, true, false, Effect::nothing},
        {activePhase, true, false, true, Effect::nothing},
        {TunnelSessionDisplayPhase::connecting(), false, false, false, Effect::nothing},
        {TunnelSessionDisplayPhase::disconnecting(), true, false, false, Effect::nothing},
    };
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        startOver();
        // Every engine call is held: the effect is what shows at once.
        for (Method m : {Method::connect, Method::disconnect, Method::ensureTunnelStopped})
            engine->setGated(m, true);
        AppViewModel &vm = make();
        AppViewModel::Core &k = core();
        k.launchBootstrapFinished = true;
        // The connecting and disconnecting rows get the idle connection state too. The branch for
        // no effect compares with this same value, so what counts there is that the switch leaves
        // the pair as it was.
        const ConnectionState state = row.phase.isProxyActive() ? connectedState : ConnectionState::idle();
        k.setSession(state, row.phase);
        TaskHandle<void> held;
        if (row.operationRecorded)
            held = holdSlot(k);
        k.setIsImporting(row.importing);
        k.setIsImportPrepInFlight(row.importPrep);
        // Taken after holdSlot, because beginning an operation raises the generation; a row that
        // expects nothing must see no further step.
        const qint64 generation = k.connectionOperationGeneration;
        const qsizetype logSize = vm.diagnostics().size();

        vm.toggleConnection();

        switch (row.effect) {
        case Effect::nothing:
            EXPECT_EQ(vm.sessionDisplayPhase(), row.phase);
            EXPECT_EQ(vm.connectionState(), state);
            EXPECT_EQ(k.connectionOperationGeneration, generation);
            // With no operation recorded, held is an empty handle, so this also checks that the
            // slot is still empty.
            EXPECT_TRUE(k.connectionOperationTask == held);
            break;
        case Effect::connect:
            // No events are processed between the switch and these two checks, so the connecting
            // phase has to be set before toggleConnection returns. The engine call comes later and
            // is waited for.
            EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::connecting());
            EXPECT_EQ(vm.connectionState(), ConnectionState::connecting());
            ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::ensureTunnelStopped) == 1; }));
            break;
        case Effect::disconnect:
            EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::disconnecting());
            EXPECT_EQ(vm.connectionState(), ConnectionState::disconnecting());
            if (row.operationRecorded) {
                EXPECT_TRUE(held.token().isCancelled());
                // The supersede's own stop goes out beside the disconnect.
                ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::ensureTunnelStopped) == 1; }));
            }
            ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 1; }));
            break;
        }
        drainEvents();
        // The switch itself neither logs nor saves.
        if (row.effect != Effect::disconnect) {
            // Disconnect rows are left out because that path writes its "Disconnecting…" line as
            // it starts.
            EXPECT_EQ(vm.diagnostics().size(), logSize);
        }
        for (Method m : {Method::connect, Method::disconnect, Method::ensureTunnelStopped}) {
            // The gate opens before the held calls are answered, so that follow-up calls of the
            // same method are not caught again. The loop then answers one call per turn until
            // release returns false.
            engine->setGated(m, false);
            while (engine->release(m)) {
            }
        }
        // Rows that expect nothing are exempt: a held operation still sits in their slot and is
        // cancelled just below.
        ASSERT_TRUE(waitUntil([&] { return !k.connectionOperationTask.isValid() || row.effect == Effect::nothing; }));
        if (held.isValid())
            held.cancel();
    }
}

TEST_F(ConnectedControllerTest, SupersedingDisconnectStopsAtOnceAndAgainAfterALateStart)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    core().launchBootstrapFinished = true;
    connectAndSettle();
    engine->setGated(Method::reloadConfiguration, true);
    vm.selectNode(vm.subscription()->nodes.at(1).id);
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::reloadConfiguration) == 1; }));
    // Copied now, because the disconnect puts its own handle in the slot and the reload has to be
    // followed to its end.
    const TaskHandle<void> reload = core().connectionOperationTask;

    // The reload's start is still with the daemon when the user switches off:
    // the supersede's stop and the disconnect's own go out at once.
    engine->clearCalls();
    vm.toggleConnection();
    EXPECT_TRUE(reload.token().isCancelled());
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); }));
    // Idle was reached with the reload still held at its gate, so the disconnect does not wait for
    // the operation it replaced.
    EXPECT_EQ(engine->callCount(Method::ensureTunnelStopped), 1);
    EXPECT_EQ(engine->callCount(Method::disconnect), 1);
    EXPECT_TRUE(logged(localized("Disconnected.", "Disconnect success app log")));

    // The daemon answers the start after the stops: the tunnel is up again,
    // and stopped once more.
    ASSERT_TRUE(engine->release(Method::reloadConfiguration));
    ASSERT_TRUE(waitUntil([&] { return reload.isFinished(); }));
    EXPECT_FALSE(engine->running);
    // One more stop undoes the late start before the reload counts as finished. Without it the
    // tunnel would run on under a window that says idle.
    EXPECT_EQ(engine->callNames().last(), QStringLiteral("ensureTunnelStopped"));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    // The superseded reload neither rolled back nor reported.
    EXPECT_FALSE(vm.noticeAlert());
    EXPECT_FALSE(vm.statusInfoMessage());
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("JP-2"));
    EXPECT_FALSE(core().connectionOperationTask.isValid());
    // Switching off clears the wish for a session in memory and on disk, and the late answer must
    // not bring either back.
    EXPECT_FALSE(core().userWantsProxySession);
    EXPECT_FALSE(intentFileSaysWanted());
}

TEST_F(ConnectedControllerTest, SupersededOperationLeavesTheNewSlotAlone)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    core().launchBootstrapFinished = true;
    connectAndSettle();
    // A latency test is superseded: the disconnect does not wait for the probe.
    LatencyProgressStore::clear();
    engine->setGated(Method::testLatency, true);
    vm.testAllLatency();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::testLatency) == 1; }));
    const qint64 testGeneration = core().connectionOperationGeneration;
    // Plays a test that has measured one node so far. The wait shows that progress reaches the
    // node list from the store while the engine call is still open.
    LatencyProgressStore::write({{QStringLiteral("HK-1"), 42}});
    ASSERT_TRUE(waitUntil([&] { return vm.subscription()->nodes.at(0).latencyMilliseconds == 42; }));

    // Holding the disconnect keeps the new operation in the slot while the old one ends. If the
    // ending test cleared the slot without checking that it still owned it, the handle comparison
    // below would fail.
    engine->setGated(Method::disconnect, true);
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 1; }));
    const TaskHandle<void> disconnectOperation = core().connectionOperationTask;
    EXPECT_GT(core().connectionOperationGeneration, testGeneration);

    // The test ends while the disconnect still runs: the disconnect's slot stays.
    ASSERT_TRUE(engine->release(Method::testLatency));
    ASSERT_TRUE(waitUntil([&] { return !vm.isTestingLatency(); }));
    EXPECT_TRUE(core().connectionOperationTask == disconnectOperation);
    // Nothing was applied, the partial value stays on screen.
    EXPECT_FALSE(logged(localized("Latency test completed.", "Latency test completion log")));
    EXPECT_EQ(vm.subscription()->nodes.at(0).latencyMilliseconds, 42);

    ASSERT_TRUE(engine->release(Method::disconnect));
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}

TEST_F(ConnectedControllerTest, DisconnectEndsIdleWhateverTheDaemonSays)
{
    struct Row {
        std::optional<FakeCoreEngine::Reply> reply;
        QStringList expectedLog;
    };
    TunnelStatusSnapshot withMessage = FakeCoreEngine::idleSnapshot();
    withMessage.diagnosticMessage = QStringLiteral("xray stopped");
    const QString disconnecting = localized("Disconnecting…", "Disconnect start app log");
    const QString disconnected = localized("Disconnected.", "Disconnect success app log");
    // No reply means the fake's default answer. A diagnostic message in the snapshot is logged
    // between the start and success lines, and an engine error puts a cleanup line in place of the
    // success line. The final state is the same for all three rows.
    const QList<Row> rows = {
        {std::nullopt, {disconnecting, disconnected}},
        {FakeCoreEngine::Reply::snapshot(withMessage), {disconnecting, QStringLiteral("xray stopped"), disconnected}},
        {FakeCoreEngine::Reply::failure(TunDaemonError::notInstalled()),
         {disconnecting, localizedFormat("Disconnect cleanup: %@", "Disconnect cleanup log",
                                         {TunDaemonError::notInstalled().localizedDescription()})}},
    };
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        startOver();
        AppViewModel &vm = make();
        core().launchBootstrapFinished = true;
        connectAndSettle();
        // The file has to say wanted here, or the opposite answer after the disconnect would prove
        // nothing.
        ASSERT_TRUE(intentFileSaysWanted());
        if (row.reply)
            engine->script(Method::disconnect, *row.reply);
        watchdog.clear();
        // This count later serves as an offset into logLines, so both lists have to hold one item
        // per log entry in the same order. Lines of other categories are then skipped and the four
        // characters of "app:" cut off.
        const qsizetype before = logMessages().size();
        vm.toggleConnection();
        ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
        EXPECT_EQ(vm.connectionState(), ConnectionState::idle());
        EXPECT_EQ(core().healthStatus, HealthStatus::unknown);
        EXPECT_FALSE(intentFileSaysWanted());
        EXPECT_FALSE(vm.noticeAlert());
        QStringList appLines;
        for (const QString &line : logLines().mid(before))
            if (line.startsWith(QLatin1String("app:")))
                appLines.append(line.mid(4));
        EXPECT_EQ(appLines, row.expectedLog);
        // The list was cleared before the switch, so it shows the disconnect's own pair. The
        // disarm has to come even when the engine answers with an error.
        EXPECT_EQ(watchdog, QStringList({"arm:disconnect", "disarm"}));
        EXPECT_EQ(engine->calls().last().manageHoldoff, true);
        EXPECT_EQ(stored().connectionState, ConnectionState::idle());
    }
}

TEST_F(ControllerTest, WatchdogWokenOutsideConnectingDoesNothing)
{
    timings.connectWatchdog = std::chrono::milliseconds(1);
    storeWithSubscription();
    AppViewModel &vm = make();
    for (const TunnelSessionDisplayPhase &phase :
         {TunnelSessionDisplayPhase::idle(), activePhase, TunnelSessionDisplayPhase::disconnecting()}) {
        engine->clearCalls();
        core().setSessionDisplayPhase(phase);
        core().scheduleConnectWatchdog();
        // The watchdog is waited for by its handle, since a firing that does nothing leaves no
        // other trace to wait for.
        const TaskHandle<void> fired = core().connectWatchdogTask;
        ASSERT_TRUE(waitUntil([&] { return fired.isFinished(); }));
        EXPECT_EQ(vm.sessionDisplayPhase(), phase);
        EXPECT_FALSE(vm.noticeAlert());
        EXPECT_TRUE(engine->calls().isEmpty());
    }
}

TEST_F(ControllerTest, SwitchBeforeTheBootstrapConnectsAfterIt)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    engine->setGated(Method::fetchSessionSnapshot, true);
    vm.bootstrapOnLaunchIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::fetchSessionSnapshot) == 1; }));
    vm.toggleConnection();
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::connecting());
    // Gives a connect that ran ahead of the bootstrap the chance to show up before the count is
    // read.
    drainEvents(20);
    EXPECT_EQ(engine->callCount(Method::connect), 0);
    engine->setGated(Method::fetchSessionSnapshot, false);
    engine->release(Method::fetchSessionSnapshot);
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive(); }));
    EXPECT_TRUE(core().launchBootstrapFinished);
    EXPECT_EQ(engine->callCount(Method::connect), 1);
}

TEST_F(ConnectedControllerTest, AReloadAnsweredAfterATeardownsStopIsStoppedAgain)
{
    // One millisecond makes the teardown give up on the reload, which the gate keeps unanswered.
    timings.teardownWait = std::chrono::milliseconds(1);
    storeWithSubscription();
    AppViewModel &vm = make();
    core().launchBootstrapFinished = true;
    connectAndSettle();
    engine->setGated(Method::reloadConfiguration, true);
    vm.updateMode(TunnelMode::global);
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::reloadConfiguration) == 1; }));
    const TaskHandle<void> reload = core().connectionOperationTask;
    // An interrupting teardown gives up waiting for the reload and stops.
    runTask(core().forceTeardownToIdle(QStringLiteral("import-prep"), true, timings.teardownWait));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    // The teardown has ended with the reload still open, so the answer released below arrives in a
    // session that is already idle.
    EXPECT_FALSE(reload.isFinished());
    // The daemon then answers the reload's start.
    ASSERT_TRUE(engine->release(Method::reloadConfiguration));
    ASSERT_TRUE(waitUntil([&] { return reload.isFinished(); }));
    EXPECT_FALSE(engine->running);
    EXPECT_EQ(engine->callNames().last(), QStringLiteral("ensureTunnelStopped"));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}
