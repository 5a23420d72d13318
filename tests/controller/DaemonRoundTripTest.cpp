// Whole user paths against the real engine, the fake daemon's socket and
// its probe mode.

#include "ControllerFixture.h"

#include "app/Engine/TunDaemonEngine.h"
#include "support/FakeProbeDaemon.h"
#include "support/FakeTunDaemon.h"
#include "support/ScriptedTcpPeer.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

using namespace tarvo;
using namespace tarvo::test;

// Holds the daemon's answer to chosen commands until the test lets them
// through, in the order they arrived. Shared with the daemon's threads.
class DaemonGate {
public:
    // On the daemon's thread: waits for this command's turn.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        // Tickets count from 1, and a command may pass once m_released has reached its ticket.
        // With tickets 1 and 2 waiting, the first releaseNext() makes m_released 1: ticket 1 goes
        // on and ticket 2 stays.
        const int ticket = ++m_arrived;
        // The condition is tested before sleeping, so a release made ahead of the command still
        // counts. After 60 seconds the command passes anyway, as the result is ignored, and a
        // forgotten gate cannot block the daemon's thread for good.
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_released >= ticket; });
    }
    void releaseNext()
    {
        std::lock_guard lock(m_mutex);
        ++m_released;
        // All waiters are woken because they wait for different tickets on one condition variable;
        // waking a single one could pick a thread whose turn has not come.
        m_changed.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(m_mutex);
        // A number far above any ticket a test reaches, so commands that arrive later pass without
        // waiting as well.
        m_released = 1 << 30;
        m_changed.notify_all();
    }
    // Counts the commands that have come in, whether or not they were let through, and never
    // falls. A value of 2 therefore means that a second command arrived, not that two are waiting.
    int arrived() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }

private:
    // Mutable so that the const reader can lock it; the counters are touched by the test's thread
    // and the daemon's threads.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    int m_released = 0;
};

class DaemonRoundTripTest : public ControllerTest {
protected:
    DaemonRoundTripTest()
        : checkPeer({{{QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")}}})
    {
        daemon.start();
        TunDaemonEngine::Settings settings = daemon.engineSettings(clock.get());
        settings.daemonExecutablePath = probeDaemon.executablePath();
        // The peer's port is known only at run time, so the address is built from it here.
        settings.connectivityCheckURL =
            QUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(checkPeer.port()));
        settings.temporaryDirectory = requests.path();
        settings.progressSink = [](const ProbeProcessRunner::Results &results) { LatencyProgressStore::write(results); };
        // A probe that never exits is ended soon.
        settings.probeBoundBase = std::chrono::seconds(2);
        // With nothing added per node and the maximum equal to the base, the bound stays at two
        // seconds for any number of nodes.
        settings.probeBoundPerNode = std::chrono::milliseconds(0);
        settings.probeBoundMax = std::chrono::seconds(2);
        settings.directProbeTimeout = std::chrono::seconds(5);
        realEngine = std::make_shared<TunDaemonEngine>(settings);
        // The progress store is reached through static functions and outlives the fixture. It is
        // cleared here and in the destructor, so results do not leak from one test into another.
        LatencyProgressStore::clear();
    }
    ~DaemonRoundTripTest() override
    {
        // The destructor's body runs before the members are destroyed, so commands still held are
        // let go while the daemon exists. Without this a daemon thread could sit in pass() for up
        // to a minute.
        gate->releaseAll();
        LatencyProgressStore::clear();
    }

    AppViewModel &makeReal()
    {
        AppViewModelDependencies deps = dependencies();
        // Only the engine differs from the fixture's usual dependencies; the clock, store and
        // other fakes stay the same.
        deps.engine = realEngine;
        controller = std::make_unique<AppViewModel>(deps);
        core().launchBootstrapFinished = true;
        return *controller;
    }
    // Both conditions matter, since the phase can change while the operation that changed it still
    // holds the slot.
    bool idleAndFree() const
    {
        return controller->sessionDisplayPhase() == TunnelSessionDisplayPhase::idle()
               && !core().connectionOperationTask.isValid();
    }
    // Returns only when the session is up, the connecting operation has left its slot and the
    // first node check has a result, so none of these lands in the middle of what the test does
    // next. A failed ASSERT leaves this helper only; the calling test goes on.
    void switchOnAndSettle()
    {
        probe->statuses = {204, 204};
        controller->toggleConnection();
        ASSERT_TRUE(waitUntil([&] { return controller->sessionDisplayPhase().isProxyActive(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
        ASSERT_TRUE(waitUntil([&] { return core().currentNodeAvailable.has_value(); }));
    }

    FakeTunDaemon daemon;
    FakeProbeDaemon probeDaemon;
    ScriptedTcpPeer checkPeer;
    QTemporaryDir requests;
    std::shared_ptr<TunDaemonEngine> realEngine;
    // Shared because the daemon's handlers keep their own reference and run on other threads.
    std::shared_ptr<DaemonGate> gate = std::make_shared<DaemonGate>();
};

TEST_F(DaemonRoundTripTest, SwitchConnectNodeChangeRefusedRollbackDisconnect)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    switchOnAndSettle();
    EXPECT_EQ(daemon.state().tag, QStringLiteral("HK-1"));

    // The daemon refuses the new node; the old one it takes again.
    daemon.setHandler([](const FakeTunDaemon::Received &received) -> std::optional<FakeTunDaemon::Action> {
        if (received.cmd() == QLatin1String("start")
            && received.command->value(QLatin1String("tag")).toString() == QLatin1String("JP-2"))
            return FakeTunDaemon::Action::reply(QJsonObject{{"ok", false}, {"error", "node refused"}});
        // No action from the handler leaves the command to the fake daemon's normal behaviour;
        // this is how the start for HK-1 succeeds.
        return std::nullopt;
    });
    // Marks where the reload's commands begin, so those of the first connect are not counted
    // below.
    const qsizetype commandsBefore = daemon.receivedCommands().size();
    vm.selectNode(vm.subscription()->nodes.at(1).id);
    // The selection changes at once, before the daemon has answered, and it is the rollback that
    // puts HK-1 back.
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("JP-2"));
    EXPECT_TRUE(vm.isSessionInteractionLocked());
    const QString reverted = localized("Configuration change failed; reverted to previous settings.",
                                       "Hot reload rolled back");
    // The message is what tells the end from the beginning: HK-1 selected and running was equally
    // true before the change.
    ASSERT_TRUE(waitUntil([&] { return vm.statusInfoMessage() == reverted; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));

    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("HK-1"));
    EXPECT_EQ(stored().subscription->selectedNodeID, vm.subscription()->nodes.at(0).id);
    EXPECT_TRUE(daemon.state().running);
    EXPECT_EQ(daemon.state().tag, QStringLiteral("HK-1"));
    EXPECT_FALSE(vm.noticeAlert());
    EXPECT_TRUE(logged(localized("Node updated. Applying…", "Node change hot reload")));
    EXPECT_TRUE(logged(reverted));
    const QStringList reload = daemon.receivedCommands().mid(commandsBefore);
    ASSERT_GE(reload.size(), 4);
    EXPECT_EQ(reload.count("start"), 2); // the refused node, then the old one

    vm.toggleConnection();
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::disconnecting());
    ASSERT_TRUE(waitUntil([&] { return idleAndFree(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(daemon.state().running);
    EXPECT_EQ(daemon.receivedCommands().last(), QStringLiteral("stop"));
    EXPECT_FALSE(intentFileSaysWanted());
}

TEST_F(DaemonRoundTripTest, LatencyTestThroughTheProbeShowsResultsWhileItRuns)
{
    storeWithSubscription({QStringLiteral("HK-1"), QStringLiteral("JP-2"), QStringLiteral("SG-3"),
                           QStringLiteral("US-4")});
    // One probe account is made per node, with the node's name as its tag; the scripted result
    // lines name nodes by the same tags.
    TunProbeSpec spec{2080, {}};
    for (const char *tag : {"HK-1", "JP-2", "SG-3", "US-4"})
        spec.accounts.append(TunProbeAccount{QString::fromLatin1(tag), QStringLiteral("u"), QStringLiteral("p")});
    daemon.updateState([&](FakeTunDaemon::State &s) { s.probe = spec; });
    // Two results, then the probe never exits: its bound ends it.
    FakeProbeDaemon::Script script;
    // JP-2 and SG-3 get a result from the probe and US-4 gets none, while HK-1 is the connected
    // node. One run thus covers all three cases.
    script.lines = {FakeProbeDaemon::resultLine("JP-2", 30), FakeProbeDaemon::resultLine("SG-3", 60)};
    script.hang = true;
    probeDaemon.setScript(script);

    AppViewModel &vm = makeReal();
    switchOnAndSettle();
    vm.testAllLatency();
    EXPECT_TRUE(vm.isTestingLatency());
    auto latencyOf = [&](int i) { return vm.subscription()->nodes.at(i).latencyMilliseconds; };
    ASSERT_TRUE(waitUntil([&] { return latencyOf(1) == 30 && latencyOf(2) == 60; }, std::chrono::seconds(30)));
    // Shown while the probe still runs.
    EXPECT_TRUE(vm.isTestingLatency());
    EXPECT_TRUE(realEngine->probeInFlight());

    // The probe hangs after its two lines, so the test ends only when the two-second bound set in
    // the fixture stops it. Results already received must survive that.
    ASSERT_TRUE(waitUntil([&] { return !vm.isTestingLatency(); }, std::chrono::seconds(30)));
    EXPECT_EQ(latencyOf(1), 30);
    EXPECT_EQ(latencyOf(2), 60);
    // The active node is timed through the tunnel's own path.
    EXPECT_TRUE(latencyOf(0).has_value() || vm.subscription()->nodes.at(0).lastTestedAt.has_value());
    // No result: timed out.
    EXPECT_FALSE(latencyOf(3));
    // A test time without a latency is what sets a node that timed out apart from one that was not
    // tested.
    EXPECT_TRUE(vm.subscription()->nodes.at(3).lastTestedAt);
    EXPECT_TRUE(logged(localized("Latency test completed.", "Latency test completion log")));
    // The interim results are gone once the run is over; the lasting copy is in the stored
    // subscription.
    EXPECT_TRUE(LatencyProgressStore::read().isEmpty());
    EXPECT_EQ(stored().subscription->nodes.at(1).latencyMilliseconds, 30);
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    EXPECT_FALSE(core().connectionOperationTask.isValid());
}

TEST_F(DaemonRoundTripTest, ALateStartAfterTwoWakesLeavesTheSecondRecoveryAlone)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    core().userWantsProxySession = true;
    // The capture copies the shared pointer, so the gate lives as long as the handler. Only starts
    // are held; status and stop are answered meanwhile, so a teardown can complete.
    daemon.setHandler([gate = gate](const FakeTunDaemon::Received &received) -> std::optional<FakeTunDaemon::Action> {
        if (received.cmd() == QLatin1String("start"))
            gate->pass();
        return std::nullopt;
    });

    // The first wake's start hangs; its watchdog gives it up.
    emit events.systemDidWake();
    ASSERT_TRUE(waitUntil([&] { return gate->arrived() == 1; }, std::chrono::seconds(30)));
    // Copied because the second wake's operation will take the same slot.
    const TaskHandle<void> first = core().connectionOperationTask;
    core().deps.timings.connectWatchdog = std::chrono::milliseconds(1);
    // The watchdog is scheduled again because the shorter time was set after the connect had
    // begun.
    core().scheduleConnectWatchdog();
    ASSERT_TRUE(waitUntil([&] { return idleAndFree() && vm.noticeAlert(); }, std::chrono::seconds(30)));

    // The second wake's start is with the daemon too when the first is answered.
    core().deps.timings.connectWatchdog = std::chrono::hours(1);
    emit events.systemDidWake();
    ASSERT_TRUE(waitUntil([&] { return gate->arrived() == 2; }, std::chrono::seconds(30)));
    // The second recovery has a watchdog of its own, and the hour set above keeps it from firing
    // during the test.
    ASSERT_TRUE(core().connectWatchdogTask.isValid());
    gate->releaseNext();
    // The first start's late answer has made the daemon run while the second start is still held.
    // This is the moment when cleaning up after the first could wrongly stop the tunnel.
    ASSERT_TRUE(waitUntil([&] { return daemon.state().running; }, std::chrono::seconds(30)));
    gate->releaseNext();

    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && !core().connectionOperationTask.isValid(); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    EXPECT_TRUE(daemon.state().running);
    // Both starts answered, and nothing stopped the second.
    const QStringList commands = daemon.receivedCommands();
    // The two starts are the last commands, so no stop followed either of them.
    EXPECT_EQ(commands.mid(commands.size() - 2), QStringList({"start", "start"}));
    EXPECT_FALSE(vm.statusInfoMessage());
}

TEST_F(DaemonRoundTripTest, ADisconnectDuringARollbackStopsAtOnceAndLast)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    switchOnAndSettle();
    // Banners are recorded from here on, so the list covers the refused change and the disconnect
    // but not the connect before them.
    recordBanners();
    // The new node is refused; the old one's start is held.
    daemon.setHandler([gate = gate](const FakeTunDaemon::Received &received) -> std::optional<FakeTunDaemon::Action> {
        if (received.cmd() != QLatin1String("start"))
            return std::nullopt;
        if (received.command->value(QLatin1String("tag")).toString() == QLatin1String("JP-2"))
            return FakeTunDaemon::Action::reply(QJsonObject{{"ok", false}, {"error", "node refused"}});
        // Only the start for the old node gets this far, because JP-2 is answered above. One
        // arrival at the gate therefore means that the rollback has begun.
        gate->pass();
        return std::nullopt;
    });
    vm.selectNode(vm.subscription()->nodes.at(1).id);
    const TaskHandle<void> reload = core().connectionOperationTask;
    ASSERT_TRUE(waitUntil([&] { return gate->arrived() == 1; }, std::chrono::seconds(30)));

    vm.toggleConnection();
    // The disconnect has to complete while the rollback's start is still held inside the daemon.
    ASSERT_TRUE(waitUntil([&] { return idleAndFree(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(daemon.state().running);

    // The rollback's start is answered after the disconnect: stopped again.
    gate->releaseNext();
    // The slot has been free since the disconnect, so the copied handle is the only way to see the
    // superseded reload end.
    ASSERT_TRUE(waitUntil([&] { return reload.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(daemon.state().running);
    EXPECT_EQ(daemon.receivedCommands().last(), QStringLiteral("stop"));
    EXPECT_TRUE(banners.isEmpty());
    EXPECT_FALSE(vm.noticeAlert());
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_FALSE(intentFileSaysWanted());
}

TEST_F(DaemonRoundTripTest, AConnectWhoseStopCheckHangsTimesOutAndStartsNothingLater)
{
    storeWithSubscription();
    // Set before the controller is built from these timings; a running controller is changed
    // through core().deps.timings, as in the test of the two wakes.
    timings.connectWatchdog = std::chrono::milliseconds(200);
    AppViewModel &vm = makeReal();
    // The daemon takes each status and answers it only when the test lets it.
    daemon.setHandler([gate = gate](const FakeTunDaemon::Received &received) -> std::optional<FakeTunDaemon::Action> {
        if (received.cmd() == QLatin1String("status"))
            gate->pass();
        return std::nullopt;
    });
    vm.toggleConnection();
    const TaskHandle<void> connecting = core().connectionOperationTask;
    ASSERT_TRUE(waitUntil([&] { return vm.noticeAlert().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(vm.noticeAlert()->message, localized("Connection timed out. Please try again.", "Connect watchdog alert"));
    EXPECT_TRUE(connecting.isCancelled());
    // At least one status reached the daemon, so the timeout came while a check was hanging and
    // not before anything was sent.
    EXPECT_GE(gate->arrived(), 1);

    // The daemon answers late.
    gate->releaseAll();
    ASSERT_TRUE(waitUntil([&] { return idleAndFree() && connecting.isFinished(); }, std::chrono::seconds(30)));
    // Gives queued work a chance to run; otherwise the missing start below could merely be one
    // that had not been sent yet.
    drainEvents(20);
    EXPECT_FALSE(daemon.receivedCommands().contains(QStringLiteral("start")))
        << daemon.receivedCommands().join(' ').toStdString();
    EXPECT_FALSE(daemon.state().running);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}
