/*
 * Drives the controller through teardown, quit, user disconnect and ignored switch presses against
 * a scripted engine, then checks what is left: the display phase, the stored snapshot, the intent
 * file, the operation counter and the order of engine calls. A test stores its subscription before
 * it builds the controller. Gating an engine method holds its calls until the test releases them,
 * which keeps one operation in flight while another overtakes it. Handles are copied out of the
 * controller's operation slot early, because the overtaking operation empties or reuses that slot.
 */
#include "ControllerFixture.h"

#include "app/Engine/TunDaemonError.h"
#include "TarvoMacCore/LocalizedText.h"

using namespace tarvo;
using namespace tarvo::test;
using Reply = FakeCoreEngine::Reply;

TEST_F(ControllerTest, TeardownReasons)
{
    struct Row {
        QString reason;
        bool interrupt;
        bool clearsIntent;
    };
    // The two flags are independent. "connect-watchdog" interrupts yet keeps the user's wish to be
    // connected, while "quit" and "import-prep" interrupt and clear it. The last two rows differ
    // from "quit" only by a capital letter or a trailing space, and so they keep the wish.
    const QList<Row> rows = {
        {"connect-cancelled", false, false}, {"quit", true, true},
        {"hot-reload-failed", false, false}, {"hot-reload-rollback-preflight", false, false},
        {"import-prep", true, true},         {"connect-watchdog", true, false},
        // Compared exactly.
        {"Quit", true, false},               {"quit ", true, false},
    };
    storeWithSubscription();
    make();
    // One controller serves all rows, so each pass puts back whatever the previous teardown
    // changed before it starts its own.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reason.toStdString());
        core().userWantsProxySession = true;
        // The wish is held in memory and in a file. Both are set to true here, so a false found
        // afterwards can only come from the teardown.
        MacUserProxySessionIntentStore::setWantsSession(true);
        core().setSession(ConnectionState::connected(ReferenceDate(1)), TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
        core().healthStatus = HealthStatus::healthy;
        engine->clearCalls();
        watchdog.clear();
        // The counter carries on from row to row, so the check below is relative to this reading.
        const qint64 generation = core().connectionOperationGeneration;

        // An hour is far longer than the test runs, so the teardown ends because its work is done
        // and not because its time ran out.
        runTask(core().forceTeardownToIdle(row.reason, row.interrupt, std::chrono::hours(1)));

        EXPECT_EQ(controller->sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
        EXPECT_EQ(controller->connectionState(), ConnectionState::idle());
        EXPECT_EQ(core().healthStatus, HealthStatus::unknown);
        EXPECT_EQ(core().userWantsProxySession, !row.clearsIntent);
        EXPECT_EQ(intentFileSaysWanted(), !row.clearsIntent);
        // Interrupting moves the counter by exactly one: from 4, "import-prep" would leave 5 and
        // "connect-cancelled" would leave 4.
        EXPECT_EQ(core().connectionOperationGeneration, generation + (row.interrupt ? 1 : 0));
        EXPECT_EQ(engine->callNames(),
                  row.interrupt ? QStringList({"ensureTunnelStopped", "disconnect", "ensureTunnelStopped"})
                                : QStringList({"disconnect", "ensureTunnelStopped"}));
        // The watchdog is armed under the teardown's own reason and disarmed at the end, so
        // nothing stays armed for the next row.
        EXPECT_EQ(watchdog, QStringList({"arm:" + row.reason, "disarm"}));
        EXPECT_EQ(stored().connectionState, ConnectionState::idle());
    }
}

TEST_F(ControllerTest, QuitDuringAConnectWaitsForTheStartsAnswerAndStopsLast)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    engine->setGated(Method::connect, true);
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
    // The quit empties the slot, so the handle is copied first; the test needs it to see the
    // connect cancelled and later finished.
    TaskHandle<void> connecting = core().connectionOperationTask;
    engine->clearCalls();
    // The quit runs as a task of its own because the test has to go on, and release the connect,
    // while the quit is suspended.
    TaskHandle<void> quitting = TaskHandle<void>::start(
        QStringLiteral("quit"), [&vm](CancellationToken) { return vm.prepareForTermination(); });

    // The teardown is done and its bound for the connect has passed: the
    // quit still waits for the start's answer.
    const QString waiting = QStringLiteral("[TarvoQuit] waiting for an interrupted operation's answer from the daemon");
    // Either outcome ends this wait. A quit that returned too early is then caught by the next
    // line at once, not after a timeout.
    ASSERT_TRUE(waitUntil([&] { return quitting.isFinished() || systemLog.contains(waiting); }));
    EXPECT_FALSE(quitting.isFinished());
    EXPECT_TRUE(vm.isQuitting());
    EXPECT_TRUE(connecting.isCancelled());
    EXPECT_FALSE(core().connectionOperationTask.isValid());
    // The held connect is missing from this list because the calls were cleared after it had
    // arrived.
    EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped", "disconnect", "ensureTunnelStopped"}));

    // The daemon answers the start after the quit's stop: one more stop
    // follows it, and only then is the quit done.
    engine->release(Method::connect);
    ASSERT_TRUE(waitUntil([&] { return quitting.isFinished(); }));
    EXPECT_TRUE(connecting.isFinished());
    EXPECT_FALSE(engine->running);
    // The list above ended with a stop check, so a final "disconnect" shows that a further stop
    // was sent after the start was answered.
    EXPECT_EQ(engine->callNames().last(), "disconnect");
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_TRUE(logged(localized("App is quitting; disconnecting…", "Quit disconnect log")));
    EXPECT_FALSE(intentFileSaysWanted());
}

TEST_F(ControllerTest, InterruptingTeardownWaitsForTheCancelledOperationFirst)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    engine->setGated(Method::connect, true);
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
    QStringList order;
    // The hook records the order of calls and lets the connect go on the first one only, as
    // order.size() is 1 just then. The release is posted to the event loop, so the connect does
    // not resume from inside the engine's call.
    engine->onCall = [&](const FakeCoreEngine::Call &call) {
        order.append(FakeCoreEngine::name(call.method));
        // The daemon's status is asked before the wait; the wait ends when
        // the cancelled connect gets its answer.
        if (call.method == Method::ensureTunnelStopped && order.size() == 1)
            QTimer::singleShot(0, [&] { engine->release(Method::connect); });
    };
    runTask(core().forceTeardownToIdle(QStringLiteral("import-prep"), true, std::chrono::hours(1)));
    // The cancelled connect answered, saw its cancellation and tore down
    // without interruption before this teardown went on.
    EXPECT_EQ(order.first(), "ensureTunnelStopped");
    // Only the last two calls are compared, because the cancelled connect's own teardown adds
    // calls in between.
    EXPECT_EQ(order.mid(order.size() - 2), QStringList({"disconnect", "ensureTunnelStopped"}));
    // This reason belongs to the connect's own teardown, not to the "import-prep" one that the
    // test started.
    EXPECT_TRUE(watchdog.contains("arm:connect-cancelled"));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    // The hook refers to locals of this test, while the engine belongs to the fixture and lives
    // longer.
    engine->onCall = nullptr;
}

TEST_F(ControllerTest, TeardownWithAnUnreachableDaemonStillEndsIdleAndSaved)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    core().setSession(ConnectionState::connected(ReferenceDate(1)), TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
    // The connected state is saved first, so an idle state in the store afterwards must have been
    // written by the teardown.
    runTask(core().persistAndAwait());
    engine->script(Method::disconnect, Reply::failure(TunDaemonError::notInstalled()));
    runTask(core().forceTeardownToIdle(QStringLiteral("hot-reload-failed"), false, std::chrono::seconds(2)));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_EQ(stored().connectionState, ConnectionState::idle());
    // The failed stop is not shown to the user: the session ends idle without an alert.
    EXPECT_FALSE(vm.noticeAlert());
}

TEST_F(ControllerTest, UserDisconnectSupersedesTheRunningOperation)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    // A hot reload is in flight when the user switches off.
    engine->setGated(Method::reloadConfiguration, true);
    vm.updateMode(TunnelMode::global);
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::reloadConfiguration) == 1; }));
    TaskHandle<void> reload = core().connectionOperationTask;
    engine->clearCalls();
    watchdog.clear();
    // With the disconnect gated too, both operations are in flight together and the test chooses
    // which is answered first.
    engine->setGated(Method::disconnect, true);
    vm.toggleConnection();
    EXPECT_TRUE(reload.isCancelled());
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::disconnecting());
    TaskHandle<void> disconnectOperation = core().connectionOperationTask;
    // The disconnect's stop goes out at once; the cancelled reload answers
    // later and leaves the slot alone.
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 1; }));
    engine->release(Method::reloadConfiguration);
    drainEvents(20);
    // The reload has its answer but still cannot finish while the disconnect is held.
    EXPECT_FALSE(reload.isFinished());
    // The superseded reload must not clear or replace a slot that now belongs to the disconnect.
    EXPECT_TRUE(core().connectionOperationTask == disconnectOperation);
    engine->release(Method::disconnect);
    ASSERT_TRUE(waitUntil([&] { return reload.isFinished(); }));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_TRUE(engine->calls().size() >= 2);
    EXPECT_EQ(engine->calls().first().method, Method::ensureTunnelStopped); // the supersede's stop
    EXPECT_TRUE(watchdog.contains("arm:disconnect"));
    EXPECT_TRUE(logged(localized("Disconnected.", "Disconnect success app log")));
    EXPECT_FALSE(core().userWantsProxySession);
    EXPECT_FALSE(vm.noticeAlert());
}

TEST_F(ControllerTest, SwitchDoesNothingWhileBusyImportingOrWithAnOperationRecorded)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    struct Case {
        const char *name;
        TunnelSessionDisplayPhase phase;
        std::function<void(AppViewModel::Core &)> set;
    };
    // Copies of this completion share one state, so setting it at the end of the test resumes the
    // operation that waits on a copy.
    Completion<void> never;
    // The row that records an operation has to stay last. The loop resets the import flags and the
    // phase but not the operation slot, so any row after it would run with the slot taken.
    const QList<Case> cases = {
        {"connecting", TunnelSessionDisplayPhase::connecting(), [](AppViewModel::Core &) {}},
        {"disconnecting", TunnelSessionDisplayPhase::disconnecting(), [](AppViewModel::Core &) {}},
        {"proxy active, importing", TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)),
         [](AppViewModel::Core &k) { k.isImporting = true; }},
        {"proxy active, import prep", TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)),
         [](AppViewModel::Core &k) { k.isImportPrepInFlight = true; }},
        {"idle, importing", TunnelSessionDisplayPhase::idle(), [](AppViewModel::Core &k) { k.isImporting = true; }},
        {"failed, operation recorded", TunnelSessionDisplayPhase::failed(QStringLiteral("x")),
         [never](AppViewModel::Core &k) {
             k.beginConnectionOperation(QStringLiteral("held"),
                                        [never](std::shared_ptr<AppViewModel::Core>, CancellationToken, qint64)
                                            -> QCoro::Task<> { co_await never; });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core().isImporting = false;
        core().isImportPrepInFlight = false;
        core().setSessionDisplayPhase(c.phase);
        c.set(core());
        // Read after the row's setup, so whatever the setup does to the counter is not blamed on
        // the switch.
        const qint64 generation = core().connectionOperationGeneration;
        const TunnelSessionDisplayPhase before = vm.sessionDisplayPhase();
        vm.toggleConnection();
        EXPECT_EQ(vm.sessionDisplayPhase(), before);
        EXPECT_EQ(core().connectionOperationGeneration, generation);
    }
    drainEvents();
    EXPECT_TRUE(engine->calls().isEmpty());
    EXPECT_TRUE(vm.diagnostics().isEmpty());
    // Lets the held operation finish, so the test does not end with a suspended coroutine in the
    // slot.
    never.setValue();
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
}
