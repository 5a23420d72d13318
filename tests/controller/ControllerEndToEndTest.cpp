// The controller against the real engine and the fake daemon's socket.

#include "ControllerFixture.h"

#include "app/Engine/TunDaemonEngine.h"
#include "app/Engine/TunDaemonEngineError.h"
#include "support/FakeTunDaemon.h"
#include "TarvoMacCore/LocalizedText.h"

using namespace tarvo;
using namespace tarvo::test;

class EndToEndTest : public ControllerTest {
protected:
    EndToEndTest()
    {
        daemon.start();
        realEngine = std::make_shared<TunDaemonEngine>(daemon.engineSettings(clock.get()));
    }
    AppViewModel &makeReal()
    {
        AppViewModelDependencies deps = dependencies();
        deps.engine = realEngine;
        controller = std::make_unique<AppViewModel>(deps);
        return *controller;
    }
    FakeTunDaemon daemon;
    std::shared_ptr<TunDaemonEngine> realEngine;
};

TEST_F(EndToEndTest, ConnectAndDisconnectThroughTheSwitch)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    probe->statuses = {204, 204};
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase().isProxyActive(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(daemon.state().running);
    EXPECT_EQ(daemon.state().tag, QStringLiteral("HK-1"));
    // An active phase does not yet mean the operation is over. The slot must be free and the
    // availability check answered before the switch is pressed again.
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    ASSERT_TRUE(waitUntil([&] { return core().currentNodeAvailable.has_value(); }));

    vm.toggleConnection();
    // Checked without a wait: the press itself changes the phase, before the daemon has answered.
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::disconnecting());
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(daemon.state().running);
    EXPECT_TRUE(logged(localized("Disconnected.", "Disconnect success app log")));
    EXPECT_FALSE(intentFileSaysWanted());
    const QStringList commands = daemon.receivedCommands();
    // Just the first two commands and the last are pinned, so further commands in between do not
    // break the test.
    EXPECT_EQ(commands.mid(0, 2), QStringList({"status", "start"}));
    EXPECT_EQ(commands.last(), "stop");
}

TEST_F(EndToEndTest, ColdStartAdoptsARunningTunnelAndARefusedStartAlerts)
{
    storeWithSubscription();
    // The stored selection is HK-1, the first node, while the daemon runs JP-2. The name expected
    // below can therefore come only from adopting the daemon's session.
    daemon.updateState([](FakeTunDaemon::State &s) {
        s.running = true;
        s.tag = QStringLiteral("JP-2");
    });
    AppViewModel &vm = makeReal();
    vm.bootstrapOnLaunchIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return core().launchBootstrapFinished; }, std::chrono::seconds(30)));
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("JP-2"));
    EXPECT_TRUE(stored().connectionState.isConnected());

    // The user switches off, then on against a daemon that refuses.
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    // Set only once the disconnect is over, so that the refusal meets the second start alone.
    daemon.updateState([](FakeTunDaemon::State &s) { s.startRefusal = QStringLiteral("config invalid"); });
    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return vm.noticeAlert().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(vm.noticeAlert()->message,
              TunDaemonEngineError::helper(QStringLiteral("config invalid")).localizedDescription());
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}

// The daemon is stopped before the quit begins, so nothing answers on the socket. The quit task
// must still finish within 30 seconds and leave no wish for a session behind. No session was
// connected before, so this covers a quit from idle.
TEST_F(EndToEndTest, QuitWithAnUnreachableDaemonStillEndsIdle)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    daemon.stop();
    runTask(vm.prepareForTermination(), std::chrono::seconds(30));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_FALSE(intentFileSaysWanted());
}
