/*
 * Checks how a refused node or mode change is undone: the previous choice comes back in the
 * controller and in the stored state, and while the proxy is up it is also sent to the engine with
 * a reload. The first test calls the rollback directly and reads its result. The second reaches it
 * through selectNode() and disconnects while the rollback's reload is held. Scripted replies
 * decide how each reload ends.
 */
#include "ControllerFixture.h"

#include "app/Engine/TunDaemonError.h"

using namespace tarvo;
using namespace tarvo::test;

TEST_F(ControllerTest, RollbackRevertsAndReloadsOnlyWhileUp)
{
    struct Row {
        bool proxyActive;
        bool rollbackReloadFails;
        // True just when the engine has taken the restored configuration. With the proxy down the
        // choice is still reverted, but the result is false.
        bool expected;
        int reloads;
    };
    const QList<Row> rows = {
        {true, false, true, 1},
        {true, true, false, 1},
        // No longer up: the previous choice is back, nothing is sent.
        {false, false, false, 0},
    };
    storeWithSubscription();
    for (const Row &row : rows) {
        // The rows have no names, so the index is worked out from the row's address in the list.
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        startOver();
        AppViewModel &vm = make();
        AppViewModel::Core &k = core();
        const QUuid previous = vm.subscription()->nodes.at(0).id;
        // The change under way is set by hand: node 1 and global. The rollback is given node 0 and
        // rule, so both parts have to move back.
        SubscriptionRecord changed = *vm.subscription();
        changed.selectedNodeID = changed.nodes.at(1).id;
        k.setSubscription(changed);
        k.setMode(TunnelMode::global);
        if (row.proxyActive)
            k.setSession(ConnectionState::connected(ReferenceDate(1)),
                         TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
        if (row.rollbackReloadFails)
            engine->script(Method::reloadConfiguration,
                           FakeCoreEngine::Reply::failure(TunDaemonError::notInstalled()));
        EXPECT_EQ(runTask(k.rollbackSelectionAfterHotReloadFailure(TunnelMode::rule, previous)), row.expected);
        EXPECT_EQ(vm.mode(), TunnelMode::rule);
        EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("HK-1"));
        EXPECT_EQ(stored().mode, TunnelMode::rule);
        EXPECT_EQ(stored().subscription->selectedNodeID, previous);
        EXPECT_EQ(engine->callCount(Method::reloadConfiguration), row.reloads);
        // Without a reload, the last call, if there is one, is not the one to inspect.
        if (row.reloads) {
            // The reload must carry the restored node and mode, so the revert has to come before
            // the configuration is built.
            const TunnelRuntimeConfiguration sent = *engine->calls().last().configuration;
            EXPECT_EQ(sent.selectedNodeName, QStringLiteral("HK-1"));
            EXPECT_EQ(sent.mode, TunnelMode::rule);
        }
        // The returned snapshot is not applied here.
        EXPECT_EQ(vm.sessionDisplayPhase().isProxyActive(), row.proxyActive);
    }

    // Neither value: only a save.
    core().setConnectionState(ConnectionState::failed(QStringLiteral("saved")));
    core().revertPendingSelectionChange(std::nullopt, std::nullopt);
    EXPECT_EQ(stored().connectionState, ConnectionState::failed(QStringLiteral("saved")));
    EXPECT_EQ(controller->mode(), TunnelMode::rule);
}

TEST_F(ControllerTest, ADisconnectDuringTheRollbackReloadEndsItUnreported)
{
    struct Row {
        const char *name;
        std::optional<FakeCoreEngine::Reply> rollbackAnswer; // nothing: accepted
    };
    const QList<Row> rows = {
        {"accepted", std::nullopt},
        {"refused", FakeCoreEngine::Reply::failure(TunDaemonError::notInstalled())},
    };
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        AppViewModel &vm = make();
        core().launchBootstrapFinished = true;
        connectThroughSwitch();
        recordBanners();

        // The node change is refused; the rollback's reload is with the
        // daemon when the user switches off.
        engine->setGated(Method::reloadConfiguration, true);
        // Replies are used in order: the node change's reload takes this failure, the rollback's
        // reload takes the row's answer, or is accepted if none is scripted.
        engine->script(Method::reloadConfiguration, FakeCoreEngine::Reply::failure(TunDaemonError::notInstalled()));
        if (row.rollbackAnswer)
            engine->script(Method::reloadConfiguration, *row.rollbackAnswer);
        vm.selectNode(vm.subscription()->nodes.at(1).id);
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::reloadConfiguration) == 1; }));
        // Kept as a copy, because the member is empty after the disconnect and could not show when
        // this task ends.
        const TaskHandle<void> reload = core().connectionOperationTask;
        ASSERT_TRUE(engine->release(Method::reloadConfiguration));
        // One held call is not enough to go by, as the first reload was held too. The count of 2
        // shows that this is the rollback's.
        ASSERT_TRUE(waitUntil([&] {
            return engine->callCount(Method::reloadConfiguration) == 2 && engine->heldCount(Method::reloadConfiguration) == 1;
        }));
        // From here on the list holds just what the disconnect arms and disarms.
        watchdog.clear();
        vm.toggleConnection();
        // Idle is reached with the reload still held, so the disconnect does not wait for it.
        ASSERT_TRUE(waitUntil([&] { return vm.sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); }));

        ASSERT_TRUE(engine->release(Method::reloadConfiguration));
        // The late answer could still raise a banner or change the phase until the old task has
        // ended, so the checks come after that.
        ASSERT_TRUE(waitUntil([&] { return reload.isFinished(); }));
        EXPECT_TRUE(banners.isEmpty());
        EXPECT_FALSE(vm.noticeAlert());
        EXPECT_EQ(watchdog, QStringList({"arm:disconnect", "disarm"}));
        EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
        EXPECT_FALSE(engine->running);
        EXPECT_FALSE(core().connectionOperationTask.isValid());
        // The previous choice stays restored.
        EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("HK-1"));
    }
}
