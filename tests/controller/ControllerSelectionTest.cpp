/*
 * Follows a change of mode or node through the controller, first while idle and then on a live
 * session. Idle changes are only stored and logged; on a live session they are also sent to the
 * engine as a reload, which runs as the recorded connection operation. Replies scripted on the
 * fake engine make that reload fail, which leads to a rollback, a teardown or a request to quit.
 * The tests wait for the recorded operation to become invalid before they look at the result.
 */
#include "ControllerFixture.h"

#include "app/Controller/MacProxyResourceExhausted.h"
#include "app/Engine/TunDaemonEngineError.h"
#include "TarvoMacCore/LocalizedText.h"

using namespace tarvo;
using namespace tarvo::test;
using Reply = FakeCoreEngine::Reply;

namespace {
// Shared by the scripted reply and the expected alert, so that a test can tell this error from a
// later one.
const QString rejected = QStringLiteral("reload rejected");
Reply rejection() { return Reply::failure(TunDaemonEngineError::helper(rejected)); }
} // namespace

// Both choices reach storage and the log, and the engine hears nothing. An id that matches no node
// is stored all the same; the node then has no name and the log uses the fallback one. With the
// import sheet open, neither call changes or logs anything.
TEST_F(ControllerTest, ChoicesWhileIdleAreStoredAndNotSent)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    vm.updateMode(TunnelMode::rule); // the mode already set: nothing at all
    EXPECT_TRUE(vm.diagnostics().isEmpty());
    vm.updateMode(TunnelMode::global);
    EXPECT_EQ(stored().mode, TunnelMode::global);
    EXPECT_EQ(logMessages(), QStringList({localizedFormat("Mode switched to %@.", "Mode switched log",
                                                          {TunnelMode(TunnelMode::global).displayTitle()})}));
    const QUuid unknown = QUuid::createUuid();
    vm.selectNode(unknown);
    EXPECT_EQ(stored().subscription->selectedNodeID, unknown);
    EXPECT_FALSE(vm.selectedNodeName());
    EXPECT_TRUE(logged(localizedFormat("Switched node to %@.", "Node switched log",
                                       {localized("Unknown Node", "Unknown node fallback")})));
    EXPECT_TRUE(engine->calls().isEmpty());

    // Locked: ignored entirely.
    core().setIsImportSheetPresented(true);
    const qsizetype logSize = vm.diagnostics().size();
    vm.updateMode(TunnelMode::rule);
    vm.selectNode(vm.subscription()->nodes.first().id);
    EXPECT_EQ(vm.diagnostics().size(), logSize);
    EXPECT_EQ(vm.mode(), TunnelMode::global);
}

// A live change needs one reload and no stop or start. The session is locked as soon as selectNode
// returns, and the log shows the switch directly followed by the notice that it is being applied.
TEST_F(ControllerTest, HotReloadWhileConnected)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    engine->clearCalls();
    const QUuid jp = vm.subscription()->nodes.at(1).id;
    vm.selectNode(jp);
    EXPECT_TRUE(vm.isSessionInteractionLocked());
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    ASSERT_EQ(engine->callNames(), QStringList({"reloadConfiguration"}));
    EXPECT_EQ(engine->calls().first().configuration->selectedNodeName, QStringLiteral("JP-2"));
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    EXPECT_EQ(core().healthStatus, HealthStatus::healthy);
    const QStringList lines = logMessages();
    const qsizetype switched = lines.indexOf(localizedFormat("Switched node to %@.", "Node switched log", {"JP-2"}));
    EXPECT_EQ(lines.at(switched + 1), localized("Node updated. Applying…", "Node change hot reload"));
    // Selecting the same node again repeats every step.
    vm.selectNode(jp);
    ASSERT_TRUE(waitUntil([&] { return engine->callCount(Method::reloadConfiguration) == 2; }));
}

// One rejection is scripted, so the first reload fails and the second, which carries the old
// settings, succeeds. The user sees a status message, not an alert, and the session stays up.
TEST_F(ControllerTest, RejectedReloadRollsBack)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    engine->script(Method::reloadConfiguration, rejection());
    vm.updateMode(TunnelMode::global);
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_EQ(vm.mode(), TunnelMode::rule);
    EXPECT_EQ(stored().mode, TunnelMode::rule);
    const QString rolledBack =
        localized("Configuration change failed; reverted to previous settings.", "Hot reload rolled back");
    EXPECT_EQ(vm.statusInfoMessage(), rolledBack);
    EXPECT_TRUE(logged(rolledBack));
    EXPECT_FALSE(vm.noticeAlert());
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    EXPECT_EQ(engine->callNames().mid(engine->callNames().size() - 3),
              QStringList({"reloadConfiguration", "reloadConfiguration", "fetchSessionSnapshot"}));
    // The last call is the snapshot fetch, so the one before it is the rollback reload. It must
    // carry the old mode, rule.
    EXPECT_EQ(engine->calls().at(engine->calls().size() - 2).configuration->mode, TunnelMode::rule);
}

// The scripted replies are used in order: the new choice is rejected, then the rollback fails with
// "other". The session is torn down, the old selection is restored in memory and in storage, and
// the alert shows the first error, since that one answers what the user did.
TEST_F(ControllerTest, RejectedRollbackTearsDownWithTheFirstError)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    const QUuid hk = *vm.subscription()->selectedNodeID;
    engine->script(Method::reloadConfiguration, rejection());
    engine->script(Method::reloadConfiguration, Reply::failure(TunDaemonEngineError::helper(QStringLiteral("other"))));
    vm.selectNode(vm.subscription()->nodes.at(1).id);
    // The phase can reach idle before the operation has ended, so both are awaited.
    ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); }));
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_EQ(vm.subscription()->selectedNodeID, hk);
    EXPECT_EQ(stored().subscription->selectedNodeID, hk);
    const QString first = TunDaemonEngineError::helper(rejected).localizedDescription();
    ASSERT_TRUE(vm.noticeAlert());
    EXPECT_EQ(vm.noticeAlert()->message, first);
    EXPECT_TRUE(logged(first));
    EXPECT_TRUE(watchdog.contains("arm:hot-reload-failed"));
}

// The rollback has no node to go back to, so it fails before a second reload is sent. That gives
// one teardown for the failed preparation and another for the failed change, in that order, while
// the alert still shows the original rejection.
TEST_F(ControllerTest, RollbackToAVanishedNodeTearsDownTwice)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    // The previous selection matches no node any more.
    SubscriptionRecord r = *vm.subscription();
    r.selectedNodeID = QUuid::createUuid();
    core().setSubscription(r);
    engine->script(Method::reloadConfiguration, rejection());
    vm.selectNode(vm.subscription()->nodes.at(1).id);
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_EQ(engine->callCount(Method::reloadConfiguration), 1);
    EXPECT_TRUE(logged(localized("Please select a node first.", "Missing node error")));
    EXPECT_EQ(vm.noticeAlert()->message, TunDaemonEngineError::helper(rejected).localizedDescription());
    const qsizetype preflight = watchdog.indexOf("arm:hot-reload-rollback-preflight");
    // indexOf gives -1 for a missing entry, and the order check below would then pass for the
    // wrong reason.
    ASSERT_GE(preflight, 0);
    EXPECT_GT(watchdog.indexOf("arm:hot-reload-failed"), preflight);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}

// This error means the application has to restart, so the controller asks once for termination and
// sends no second reload. The new mode is kept, unlike after an ordinary rejection.
TEST_F(ControllerTest, ReloadAskingForARelaunchQuitsWithoutRollback)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    engine->script(Method::reloadConfiguration, Reply::failure(MacProxyResourceExhausted::relaunching()));
    vm.updateMode(TunnelMode::global);
    ASSERT_TRUE(waitUntil([&] { return termination->requests == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !core().connectionOperationTask.isValid(); }));
    EXPECT_EQ(engine->callCount(Method::reloadConfiguration), 1);
    EXPECT_EQ(vm.mode(), TunnelMode::global);
}
