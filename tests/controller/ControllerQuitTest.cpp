// The orderly quit end to end: the delegate's bounded quit over the
// controller's teardown, the real engine and the fake daemon.

#include "ControllerFixture.h"

#include "app/Controller/MainThreadStallWatchdog.h"
#include "app/Engine/GeoUpdateManager.h"
#include "app/Engine/TunDaemonEngine.h"
#include "app/TarvoAppDelegate.h"
#include "support/FakeProbeDaemon.h"
#include "support/FakeTunDaemon.h"
#include "TarvoMacCore/TarvoStoragePaths.h"

#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Puts the controller on a real TunDaemonEngine that talks to a FakeTunDaemon, so a test steers
// the daemon through its handler and state rather than through the gates of the fixture's engine.
// Call makeReal() before makeDelegate(), because the delegate's preparation captures the
// controller pointer as it is at that moment.
class QuitTest : public ControllerTest {
protected:
    QuitTest() { daemon.start(); }

    // One timeout is used for start, stop and both status reads. The default of 90 s is longer
    // than the 60 s these tests wait for the end, so a quit that sat out a command timeout would
    // fail its test.
    AppViewModel &makeReal(std::chrono::milliseconds commandTimeout = std::chrono::seconds(90),
                           const std::function<void(TunDaemonEngine::Settings &)> &adjust = {})
    {
        TunDaemonEngine::Settings settings = daemon.engineSettings(clock.get());
        // Only counts the requests, so that a test can assert that a connect scheduled no geo
        // update.
        settings.scheduleGeoUpdate = [this](const TunDaemonClient &) { ++geoUpdatesScheduled; };
        // The engine takes its timeouts as seconds in a double: 90000 ms becomes 90.0, and a value
        // below one second keeps its fraction.
        const double seconds = std::chrono::duration<double>(commandTimeout).count();
        settings.timeouts.start = settings.timeouts.stop = seconds;
        settings.timeouts.status = settings.timeouts.ensureStoppedStatus = seconds;
        // Runs after the defaults above, so whatever a test sets here wins. A test that replaces
        // scheduleGeoUpdate this way also switches the counter off.
        if (adjust)
            adjust(settings);
        AppViewModelDependencies deps = dependencies();
        // Replaces the engine in the fixture's dependencies. Gating or inspecting the fixture's
        // own `engine` therefore says nothing about a controller made here.
        deps.engine = std::make_shared<TunDaemonEngine>(settings);
        controller = std::make_unique<AppViewModel>(deps);
        return *controller;
    }

    // A delegate whose end of the application is recorded, not performed.
    std::unique_ptr<TarvoAppDelegate> makeDelegate(std::chrono::nanoseconds limit,
                                                   std::chrono::nanoseconds exitMargin = std::chrono::nanoseconds(0))
    {
        TarvoAppDelegate::Options options;
        options.quitLimit = limit;
        options.exitMargin = exitMargin;
        // Copies the flag at the very moment of the end. This tells an end brought by a finished
        // teardown (true) from one forced by the deadline (false), even if the preparation
        // completes later.
        options.endApplication = [this] {
            ++ended;
            preparedAtEnd = *prepared;
        };
        auto delegate = std::make_unique<TarvoAppDelegate>(options);
        // The flag is set only after prepareForTermination() has run to its end, so it stays false
        // for as long as the teardown is suspended.
        delegate->setPreparation([vm = controller.get(), prepared = prepared]() -> QCoro::Task<> {
            auto preparing = vm->prepareForTermination();
            co_await preparing;
            *prepared = true;
        });
        return delegate;
    }

    FakeTunDaemon daemon;
    int geoUpdatesScheduled = 0;
    int ended = 0;
    std::shared_ptr<bool> prepared = std::make_shared<bool>(false);
    bool preparedAtEnd = false;
};

// Holds the daemon's answer to each "start" until opened (on the daemon's
// connection thread, so the engine's request really waits).
class StartGate {
public:
    // The returned handler keeps a pointer to this gate, so the gate has to live for as long as
    // the daemon may call it.
    std::function<std::optional<FakeTunDaemon::Action>(const FakeTunDaemon::Received &)> handler()
    {
        return [this](const FakeTunDaemon::Received &received) -> std::optional<FakeTunDaemon::Action> {
            // Commands other than "start" skip the lock and the wait, so a stop can still be
            // answered while a start is held.
            if (received.cmd() == QLatin1String("start")) {
                std::unique_lock lock(m_mutex);
                // Counted before the wait, so held() == 1 tells the test that a start has reached
                // the daemon. The count never goes down: it is the number of starts seen, not of
                // those still waiting.
                ++m_held;
                // The wait gives up the mutex, which lets held() and open() run meanwhile. The
                // predicate covers spurious wakeups and lets a start that comes after open() pass
                // at once.
                m_changed.wait(lock, [&] { return m_open; });
            }
            return std::nullopt; // the daemon's own answer, as of now
        };
    }
    int held() const
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    // Opening is final: nothing sets m_open back, so one gate serves for one held phase in a test.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // A failed ASSERT returns from the test early; opening here keeps a held start from waiting
    // for an open() that would no longer come.
    ~StartGate() { open(); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_open = false;
};

// Has to match the text that the quit logs. If the wording changes on one side only, the wait for
// this line runs into its time limit.
const QString waitingLine = QStringLiteral("[TarvoQuit] waiting for an interrupted operation's answer from the daemon");

} // namespace

// Holds the quit in the middle of its stop, tries the entry points that could start work, and then
// checks that no task, flag, mode or selection changed and that the engine saw the quit's requests
// alone.
TEST_F(ControllerTest, NothingNewStartsWhileTheQuitIsPrepared)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    const std::optional<QUuid> selected = vm.subscription()->selectedNodeID;
    const TunnelMode mode = vm.mode();
    // A wake just before the quit: its alignment is still pending.
    emit events.systemDidWake();
    // Drops the calls made by the connect, so that the list compared at the end begins with the
    // quit.
    engine->clearCalls();
    engine->setGated(Method::disconnect, true);
    QList<bool> quittingSeen;
    QObject::connect(&vm, &AppViewModel::isQuittingChanged, &vm, [&] { quittingSeen.append(vm.isQuitting()); });
    // Runs as a task because the preparation suspends on the gated disconnect; the test body goes
    // on while it is held.
    TaskHandle<void> quitting = TaskHandle<void>::start(
        QStringLiteral("quit"), [&vm](CancellationToken) { return vm.prepareForTermination(); });
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 1; }));
    // One entry means that the change was signalled exactly once, and before the stop was
    // answered.
    EXPECT_EQ(quittingSeen, QList<bool>({true}));
    EXPECT_FALSE(vm.canConnect());
    EXPECT_FALSE(vm.isConnectionButtonEnabled());
    EXPECT_TRUE(vm.isSessionInteractionLocked());
    EXPECT_FALSE(vm.canUninstallDaemon());

    // Every way to start new work, while the quit's stop is in flight.
    vm.toggleConnection();
    vm.disconnectThenTryImportFromClipboardOrPresentSheet();
    // Asks for the mode that is not set, for example global when rule is active. Asking for the
    // current mode would change nothing even if the lock were broken.
    vm.updateMode(mode == TunnelMode::rule ? TunnelMode::global : TunnelMode::rule);
    vm.selectNode(vm.subscription()->nodes.at(1).id);
    vm.refreshSubscription();
    vm.testAllLatency();
    vm.uninstallDaemon();
    emit events.systemDidWake();
    emit events.applicationBecameActive();
    // Checked while the disconnect is still held, so these show that the calls were refused and
    // not that they ran and finished.
    EXPECT_FALSE(core().connectionOperationTask.isValid());
    EXPECT_FALSE(core().deferredSessionAlignTask.isValid());
    EXPECT_FALSE(vm.isImportPrepInFlight());
    EXPECT_FALSE(vm.isImportSheetPresented());
    EXPECT_FALSE(vm.isRefreshingSubscription());
    EXPECT_FALSE(vm.isTestingLatency());
    EXPECT_FALSE(vm.isUninstallingDaemon());
    EXPECT_EQ(vm.mode(), mode);
    EXPECT_EQ(vm.subscription()->selectedNodeID, selected);

    // Ungating lets later calls through, but the call that is already held needs its own release.
    engine->setGated(Method::disconnect, false);
    engine->release(Method::disconnect);
    ASSERT_TRUE(waitUntil([&] { return quitting.isFinished(); }));
    // Gives work that is still queued, such as the alignment from the early wake, a chance to run
    // and show up in the call list.
    drainEvents();
    // The quit's own requests only: no alignment, reconnect or reload.
    EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped", "disconnect", "ensureTunnelStopped"}));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    // The quitting state outlasts the preparation, so the controller does not become usable again
    // between the teardown and the end of the application.
    EXPECT_TRUE(vm.isQuitting());
}

// Steps the quit through its two requests with a gate on each, and compares both the phase shown
// at each stop and the full list of phase changes with the row.
TEST_F(ControllerTest, TheQuitShowsDisconnectingOnceItsStopGoesOut)
{
    struct Row {
        const char *name;
        bool connected;
        // The phase changes expected from the start of the quit on, in order. An empty list means
        // that no change may be signalled at all.
        QList<TunnelSessionDisplayPhase> phases;
    };
    const Row rows[] = {
        {"connected", true, {TunnelSessionDisplayPhase::disconnecting(), TunnelSessionDisplayPhase::idle()}},
        // Nothing to disconnect: the window stays as it is.
        {"idle", false, {}},
    };
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        AppViewModel &vm = make();
        core().launchBootstrapFinished = true;
        if (row.connected) {
            connectThroughSwitch();
        }
        // Connected only after the session is up, so the phases of connecting are not recorded.
        QList<TunnelSessionDisplayPhase> phases;
        QObject::connect(&vm, &AppViewModel::sessionDisplayPhaseChanged, &vm,
                         [&] { phases.append(vm.sessionDisplayPhase()); });
        // The quit's first stop request and its stop are both with the daemon.
        engine->setGated(Method::ensureTunnelStopped, true);
        engine->setGated(Method::disconnect, true);
        TaskHandle<void> quitting = TaskHandle<void>::start(
            QStringLiteral("quit"), [&vm](CancellationToken) { return vm.prepareForTermination(); });
        // The first request is a check, not the stop itself. A connected session must show
        // disconnecting already here, before the disconnect goes out.
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::ensureTunnelStopped) == 1; }));
        const TunnelSessionDisplayPhase shown =
            row.connected ? TunnelSessionDisplayPhase::disconnecting() : TunnelSessionDisplayPhase::idle();
        EXPECT_EQ(vm.sessionDisplayPhase(), shown);
        EXPECT_EQ(vm.connectionState().isBusy(), row.connected);
        engine->release(Method::ensureTunnelStopped);
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 1; }));
        EXPECT_EQ(vm.sessionDisplayPhase(), shown);
        // Opened before the disconnect is released, because the quit checks once more after its
        // stop; with this gate still closed that second check would be held and the quit would not
        // finish.
        engine->setGated(Method::ensureTunnelStopped, false);
        engine->setGated(Method::disconnect, false);
        engine->release(Method::disconnect);
        ASSERT_TRUE(waitUntil([&] { return quitting.isFinished(); }));
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
        EXPECT_EQ(phases, row.phases);
        // The stored state must be idle too, not just the one shown in the window.
        EXPECT_EQ(stored().connectionState, ConnectionState::idle());
    }
}

TEST_F(ControllerTest, AQuitWhoseFirstStatusReadHangsStillSendsItsStop)
{
    // Short, so that the test soon reaches the point where the quit gives up on the unanswered
    // check.
    timings.quitStopCheckBudget = std::chrono::milliseconds(50);
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    engine->clearCalls();
    engine->setGated(Method::ensureTunnelStopped, true);
    TaskHandle<void> quitting = TaskHandle<void>::start(
        QStringLiteral("quit"), [&vm](CancellationToken) { return vm.prepareForTermination(); });
    // The status read stays unanswered; past its budget the stop goes out.
    ASSERT_TRUE(waitUntil([&] { return engine->callCount(Method::disconnect) == 1; }));
    // The check did go out first, so the stop was sent after the budget ran out and not because
    // the check was skipped.
    EXPECT_EQ(engine->callNames().first(), "ensureTunnelStopped");
    // The first check is still unanswered. The count may be higher than one, since the check that
    // follows the stop can be held by now as well.
    EXPECT_GE(engine->heldCount(Method::ensureTunnelStopped), 1);
    EXPECT_FALSE(engine->running);
    // The gate goes first; otherwise a check made after the loop has emptied the queue would be
    // held again, with nobody left to release it.
    engine->setGated(Method::ensureTunnelStopped, false);
    while (engine->release(Method::ensureTunnelStopped)) {
    }
    ASSERT_TRUE(waitUntil([&] { return quitting.isFinished(); }));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}

TEST_F(ControllerTest, OverlappingTeardownsKeepTheStallWatchdogArmedUntilTheLastEnds)
{
    // The real watchdog, never tripping here.
    MainThreadStallWatchdog::Settings settings = MainThreadStallWatchdog::Settings::product();
    // In seconds, which is about 31 years, so no pause in the test can count as a stall.
    settings.stallSeconds = 1e9;
    // Turns a trip into a test failure instead of ending the test process.
    settings.exit = [](int) { ADD_FAILURE() << "the watchdog tripped"; };
    MainThreadStallWatchdog::configure(settings);
    storeWithSubscription();
    AppViewModelDependencies deps = dependencies();
    // With the fixture's hooks cleared, the controller's teardowns arm the real watchdog, which
    // the counts below rely on.
    deps.armStallWatchdog = nullptr;
    deps.disarmStallWatchdog = nullptr;
    controller = std::make_unique<AppViewModel>(deps);
    AppViewModel &vm = *controller;
    connectThroughSwitch();
    EXPECT_FALSE(MainThreadStallWatchdog::isArmed());

    engine->setGated(Method::disconnect, true);
    TaskHandle<void> watchdogTeardown = core().startTask(
        QStringLiteral("watchdog-teardown"), [](std::shared_ptr<AppViewModel::Core> self, CancellationToken) {
            return self->forceTeardownToIdle(QStringLiteral("connect-watchdog"), true, std::chrono::milliseconds(50));
        });
    TaskHandle<void> quitting = TaskHandle<void>::start(
        QStringLiteral("quit"), [&vm](CancellationToken) { return vm.prepareForTermination(); });
    // Each teardown sends its own disconnect, so two held calls mean that both are under way at
    // the same time.
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 2; }));
    EXPECT_EQ(MainThreadStallWatchdog::heldArms(), 2);

    // One teardown ends; the other still waits on the daemon, armed.
    engine->release(Method::disconnect);
    // Which teardown gets the first answer does not matter; the checks that follow hold for
    // either. Arms are counted, so they go from 2 to 1 here and to 0 after the second release, and
    // the watchdog stays armed until then.
    ASSERT_TRUE(waitUntil([&] { return watchdogTeardown.isFinished() || quitting.isFinished(); }));
    EXPECT_TRUE(MainThreadStallWatchdog::isArmed());
    EXPECT_EQ(MainThreadStallWatchdog::heldArms(), 1);

    engine->release(Method::disconnect);
    ASSERT_TRUE(waitUntil([&] { return watchdogTeardown.isFinished() && quitting.isFinished(); }));
    EXPECT_FALSE(MainThreadStallWatchdog::isArmed());
    // The configuration is shared by the whole process, so it is put back for the tests that run
    // after this one.
    MainThreadStallWatchdog::configure(MainThreadStallWatchdog::Settings::product());
}


TEST_F(QuitTest, AQuitTearsTheRunningSessionDownBeforeTheApplicationEnds)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    connectThroughSwitch();
    // Without a running tunnel at this point, the check that it is down at the end would prove
    // nothing.
    ASSERT_TRUE(daemon.state().running);

    // A limit no teardown here comes near: the end must come from the teardown.
    const qsizetype before = daemon.receivedCommands().size();
    // The one-hour limit is far beyond the 60 s wait below, so an end seen in that time cannot
    // come from the deadline.
    auto delegate = makeDelegate(std::chrono::hours(1));
    delegate->requestTermination();
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(daemon.state().running);
    // Looks only at commands received since the quit was requested: with 5 commands before it,
    // mid(5) starts at the sixth.
    EXPECT_TRUE(daemon.receivedCommands().mid(before).contains(QStringLiteral("stop")))
        << daemon.receivedCommands().mid(before).join(' ').toStdString();
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}

TEST_F(QuitTest, ADaemonThatNeverAnswersCannotHoldTheQuitPastItsLimit)
{
    storeWithSubscription();
    // The product's 90 s command timeouts: only the quit limit may end this.
    AppViewModel &vm = makeReal();
    connectThroughSwitch();
    // Installed after the connect, which needs real answers. From here on every command hangs, the
    // stop included.
    daemon.setHandler([](const FakeTunDaemon::Received &) { return FakeTunDaemon::Action::hang(); });

    const qsizetype before = daemon.receivedCommands().size();
    const std::chrono::milliseconds limit(400), margin(150);
    auto delegate = makeDelegate(limit, margin);
    delegate->requestTermination();
    // Read after the request, so it is no earlier than the request itself. This makes the bound
    // below hold: with 400 ms less 150 ms, the deadline is at most 250 ms after this point.
    const auto requestedBy = std::chrono::steady_clock::now();
    // The application ends when the limit less the margin kept for the
    // process's own exit has passed since the request, whatever the daemon.
    ASSERT_TRUE(delegate->quitDeadline());
    EXPECT_LE(*delegate->quitDeadline(), requestedBy + limit - margin);
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(preparedAtEnd) << "ended by the deadline, the teardown still waiting on the daemon";
    EXPECT_GE(std::chrono::steady_clock::now(), *delegate->quitDeadline());
    // The hung stop never took effect. The quit ended although the tunnel was still up.
    EXPECT_TRUE(daemon.state().running);
    EXPECT_FALSE(daemon.receivedCommands().mid(before).isEmpty());
    (void)vm;
    // Lets go of the requests that are still hanging before the test is taken down.
    daemon.releaseHeld();
}

TEST_F(QuitTest, AQuitDuringAConnectAnsweredLateLeavesTheDaemonStopped)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    StartGate gate;
    daemon.setHandler(gate.handler());
    vm.toggleConnection();
    // The start has reached the daemon but the tunnel is not up yet, which is the moment at which
    // the quit has to arrive.
    ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));

    auto delegate = makeDelegate(std::chrono::hours(1));
    delegate->requestTermination();
    // The teardown has stopped the (not yet running) tunnel; the quit goes
    // on waiting for the start.
    ASSERT_TRUE(waitUntil([&] { return ended == 1 || systemLog.contains(waitingLine); }, std::chrono::seconds(60)));
    // The wait above also returns on an early end, so that a quit that does not wait for the start
    // fails here at once and not after 60 s.
    EXPECT_EQ(ended, 0);

    // The daemon starts the tunnel now and answers.
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    // Opening the gate brings the tunnel up after the teardown's first stop, so only a further
    // stop, sent once the start was answered, can leave it down.
    EXPECT_FALSE(daemon.state().running);
    // A session that came up after the quit began stages no geo lists.
    EXPECT_EQ(geoUpdatesScheduled, 0);
    const QStringList commands = daemon.receivedCommands();
    ASSERT_TRUE(commands.contains(QStringLiteral("start")));
    EXPECT_EQ(commands.last(), QStringLiteral("stop")) << commands.join(' ').toStdString();
}

TEST_F(QuitTest, AQuitDuringALatencyTestLeavesNoProbeAndNoRequestFile)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // This override applies to the whole process and is taken back at the end of the test.
    // Pointing it at an empty folder of its own lets the test check later that nothing at all is
    // left there.
    TarvoStoragePaths::setRuntimeDirectoryForTesting(runtime.path());
    test::FakeProbeDaemon probeDaemon;
    test::FakeProbeDaemon::Script script;
    script.hang = true; // measures for ever
    probeDaemon.setScript(script);
    // Set before the connect, so that the session has a probe with an account to measure through.
    daemon.updateState([](FakeTunDaemon::State &state) {
        state.probe = TunProbeSpec{2080, {TunProbeAccount{"JP-2", "u-JP-2", "secret-JP-2"}}};
    });
    storeWithSubscription();
    // Makes the engine launch the fake probe program. The check URL is on the loopback address, so
    // the test needs no network.
    AppViewModel &vm = makeReal(std::chrono::seconds(90), [&](TunDaemonEngine::Settings &settings) {
        settings.daemonExecutablePath = probeDaemon.executablePath();
        settings.connectivityCheckURL = QUrl(QStringLiteral("http://127.0.0.1:9/generate_204"));
    });
    connectThroughSwitch();
    vm.testAllLatency();
    ASSERT_TRUE(waitUntil([&] { return probeDaemon.runs().size() == 1; }, std::chrono::seconds(60)));
    // Noted while the probe runs, because the path is what identifies both the process and the
    // file after the quit.
    const QString request = probeDaemon.runs().first().requestPath;
    // Created in the runtime directory, with the account's password.
    EXPECT_EQ(QFileInfo(request).absolutePath(), QDir(runtime.path()).absolutePath());
    EXPECT_TRUE(QFile::exists(request));
    EXPECT_TRUE(probeDaemon.runs().first().content.contains("secret-JP-2"));
    ASSERT_TRUE(waitUntil([&] { return test::FakeProbeDaemon::isRunningOn(request); }, std::chrono::seconds(60)));

    auto delegate = makeDelegate(std::chrono::hours(1));
    delegate->requestTermination();
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(test::FakeProbeDaemon::isRunningOn(request));
    EXPECT_FALSE(QFile::exists(request));
    // Stricter than the check of the one file: it also catches any other file left behind in the
    // directory.
    EXPECT_TRUE(QDir(runtime.path()).isEmpty());
    EXPECT_FALSE(daemon.state().running);
    TarvoStoragePaths::setRuntimeDirectoryForTesting(std::nullopt);
}

TEST_F(QuitTest, AQuitWhoseFirstStatusReadHangsStillStopsTheTunnel)
{
    timings.quitStopCheckBudget = std::chrono::milliseconds(100);
    storeWithSubscription();
    // The product's 90 s command timeouts.
    AppViewModel &vm = makeReal();
    connectThroughSwitch();
    ASSERT_TRUE(daemon.state().running);
    // The next status read is never answered; everything else is.
    std::atomic<bool> statusHung = false;
    // The handler runs on the daemon's connection thread, hence the atomic flag. exchange(true)
    // returns false for the first status, which hangs, and true for later ones, which get the
    // normal answer. Other commands stop at the name check and leave the flag alone.
    daemon.setHandler([&](const FakeTunDaemon::Received &received) -> std::optional<FakeTunDaemon::Action> {
        if (received.cmd() == QLatin1String("status") && !statusHung.exchange(true))
            return FakeTunDaemon::Action::hang();
        return std::nullopt;
    });

    auto delegate = makeDelegate(std::chrono::hours(1));
    delegate->requestTermination();
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    // Confirms that the quit did meet the hanging read; otherwise the test could pass on an
    // ordinary teardown.
    EXPECT_TRUE(statusHung);
    EXPECT_FALSE(daemon.state().running);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    daemon.releaseHeld();
}

TEST_F(QuitTest, NoGeoListIsStagedOnceTheQuitBegins)
{
    // The geo update a connect schedules is still waiting out its delay
    // when the user quits.
    QTemporaryDir geoFolder;
    ASSERT_TRUE(geoFolder.isValid());
    GeoUpdateManager::Settings geoSettings;
    geoSettings.sources = {{QStringLiteral("geosite"), QUrl(QStringLiteral("http://127.0.0.1:9/dlc.dat")), 1}};
    geoSettings.stateDirectory = geoFolder.filePath(QStringLiteral("geo-update"));
    // Keeps the scheduled run in its waiting stage, so that the quit meets an update that is
    // pending and has not yet sent anything.
    geoSettings.delayAfterConnect = std::chrono::hours(1);
    geoSettings.clock = clock.get();
    geoSettings.log = [](const QString &) {};
    GeoUpdateManager geo(geoSettings);
    TaskHandle<void> geoRun;
    storeWithSubscription();
    // Replaces the counting hook with the real manager and keeps the handle of the run, so its end
    // can be observed. The second hook is how the engine's stop reaches the manager.
    makeReal(std::chrono::seconds(90), [&](TunDaemonEngine::Settings &settings) {
        settings.scheduleGeoUpdate = [&](const TunDaemonClient &client) { geoRun = geo.scheduleAfterConnect(client); };
        settings.stopGeoUpdates = [&] { geo.stop(); };
    });
    connectThroughSwitch();
    // The connect did schedule an update; without this check the absence of queue_geo below would
    // mean little.
    ASSERT_TRUE(geoRun.isValid());

    auto delegate = makeDelegate(std::chrono::hours(1));
    delegate->requestTermination();
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(geo.isStopped());
    // The run ends within a minute despite its one-hour delay, so stopping the manager ends the
    // wait itself and does not leave a task behind.
    ASSERT_TRUE(waitUntil([&] { return geoRun.isFinished(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(daemon.receivedCommands().contains(QStringLiteral("queue_geo")))
        << daemon.receivedCommands().join(' ').toStdString();
    EXPECT_FALSE(geo.isRefreshInFlight());
}
