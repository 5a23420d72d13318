/*
 * Checks how a node and mode choice is taken back after a hot reload has failed. The rollback
 * restores and saves the earlier choice in every row, then sends the restored configuration to the
 * engine if the session is still up. It returns true only when that second reload succeeds.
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
        bool expected;
        int reloads;
    };
    const QList<Row> rows = {
        {true, false, true, 1},
        {true, true, false, 1},
        // No longer up: the previous choice is back, nothing is sent.
        {false, false, false, 0},
    };
    // Storing once is enough: each row's rollback saves the rule mode and the first node again,
    // which is where the next row's controller starts.
    storeWithSubscription();
    for (const Row &row : rows) {
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        controller.reset();
        // Events left by the dropped controller run before the engine is replaced; the fresh
        // engine then starts without calls or scripted failures.
        drainEvents();
        *engine = FakeCoreEngine();
        AppViewModel &vm = make();
        AppViewModel::Core &k = core();
        const QUuid previous = vm.subscription()->nodes.at(0).id;
        SubscriptionRecord changed = *vm.subscription();
        changed.selectedNodeID = changed.nodes.at(1).id;
        // Together with the mode below, this puts the controller in the state of a choice already
        // made but not accepted by the engine.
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
        if (row.reloads) {
            // The reload must carry the restored values; sending the rejected ones again would
            // leave the engine and the window apart.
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
    // A null mode means leave it as it is, not reset it.
    EXPECT_EQ(controller->mode(), TunnelMode::rule);
}
