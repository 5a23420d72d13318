/*
 * Checks how the controller turns what the engine reports into what the window shows. A snapshot
 * is first mapped to connection state, health and display phase; once the phase is proxy-active,
 * the selected node is reconciled with the one the engine reports. The phase therefore decides
 * whether the selection may move, and a refresh that leaves a busy phase in place also leaves the
 * selection alone. The last test covers the status banner, where each new message must cancel the
 * timer of the one before.
 */
#include "ControllerFixture.h"

#include "TarvoMacCore/LocalizedText.h"

#include <QSignalSpy>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Sets just the fields that the mapping tests vary; the rest of the snapshot keeps its defaults.
TunnelStatusSnapshot snapshotOf(ConnectionState state, HealthStatus health, TunnelStartupPhase startup, bool tunnel)
{
    TunnelStatusSnapshot s;
    s.connectionState = std::move(state);
    s.healthStatus = health;
    s.startupPhase = startup;
    s.systemTunnelActive = tunnel;
    return s;
}

} // namespace

TEST_F(ControllerTest, SnapshotToStateHealthAndPhase)
{
    using P = TunnelSessionDisplayPhase;
    using S = ConnectionState;
    // The connection's start time must pass unchanged from the snapshot into both the state and
    // the proxy-active phase.
    const ReferenceDate since(700);
    struct Row {
        TunnelStatusSnapshot snapshot;
        // Decides whether a busy state in the snapshot is believed: disconnecting is kept with an
        // operation recorded, while connecting without one falls back to idle.
        bool operationRecorded;
        bool force;
        P phaseBefore;
        S state;
        HealthStatus health;
        P phase;
    };
    // The last two rows both go without the force. The connecting phase is kept, but proxy-active
    // gives way to idle, so it is a busy phase that is protected and not just any earlier one.
    const QList<Row> rows = {
        // Connected with health offline reads as healthy.
        {snapshotOf(S::connected(since), HealthStatus::offline, TunnelStartupPhase::ready, true), false, true,
         P::idle(), S::connected(since), HealthStatus::healthy, P::proxyActive(since)},
        // The window never shows extension-ready from a snapshot.
        {snapshotOf(S::idle(), HealthStatus::offline, TunnelStartupPhase::ready, true), false, true, P::idle(), S::idle(),
         HealthStatus::offline, P::idle()},
        // A busy state without an operation does not survive.
        {snapshotOf(S::connecting(), HealthStatus::unknown, TunnelStartupPhase::preparing, false), false, true,
         P::idle(), S::idle(), HealthStatus::unknown, P::idle()},
        {snapshotOf(S::disconnecting(), HealthStatus::unknown, TunnelStartupPhase::idle, false), true, true, P::idle(),
         S::disconnecting(), HealthStatus::unknown, P::disconnecting()},
        {snapshotOf(S::failed(QStringLiteral("x")), HealthStatus::degraded, TunnelStartupPhase::failed, false), false,
         true, P::idle(), S::failed(QStringLiteral("x")), HealthStatus::degraded, P::failed(QStringLiteral("x"))},
        // Without the force a running connect's phase stays; state and health still change.
        {snapshotOf(S::connected(since), HealthStatus::healthy, TunnelStartupPhase::ready, true), true, false,
         P::connecting(), S::connected(since), HealthStatus::healthy, P::connecting()},
        {snapshotOf(S::idle(), HealthStatus::offline, TunnelStartupPhase::idle, false), false, false,
         P::proxyActive(since), S::idle(), HealthStatus::offline, P::idle()},
    };
    storeWithSubscription();
    AppViewModel &vm = make();
    AppViewModel::Core &k = core();
    for (const Row &row : rows) {
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        TaskHandle<void> held;
        // The operation's body returns at once, yet it still counts as recorded when the snapshot
        // is applied, because no event loop turn comes between.
        if (row.operationRecorded)
            held = k.beginConnectionOperation(QStringLiteral("held"),
                                              [](std::shared_ptr<AppViewModel::Core>, CancellationToken,
                                                 qint64) -> QCoro::Task<> { co_return; });
        k.setSessionDisplayPhase(row.phaseBefore);
        const qsizetype logSize = vm.diagnostics().size();
        k.applySessionSnapshot(row.snapshot, row.force);
        EXPECT_EQ(vm.connectionState(), row.state);
        EXPECT_EQ(k.healthStatus, row.health);
        EXPECT_EQ(vm.sessionDisplayPhase(), row.phase);
        // Applying a snapshot writes nothing to the log, not even for the failed state.
        EXPECT_EQ(vm.diagnostics().size(), logSize);
        // Lets the recorded operation clear, so that it cannot affect the next row, which uses the
        // same controller.
        ASSERT_TRUE(waitUntil([&] { return !k.connectionOperationTask.isValid(); }));
    }
}

TEST_F(ControllerTest, SelectionFollowsTheDaemonsNodeUnlessOneWasJustApplied)
{
    // The text that stands in for the selected name in the log when no node is selected.
    const QString unknown = localized("Unknown Node", "Unknown node fallback");
    struct Row {
        bool proxyActive;
        // The node name reported by the daemon. Null and empty are treated alike: the selection
        // stays and nothing is logged.
        std::optional<QString> tag;
        // The name just applied by an explicit connect or reload, if any. It blocks the sync: with
        // JP-2 reported and HK-1 expected, HK-1 stays selected and the difference is logged.
        std::optional<QString> expected;
        int selectedBefore; // -1: none
        QString selectedAfter;
        QString log; // "" for none
    };
    // The subscription holds just HK-1 and JP-2. JP-2 can therefore be adopted, while SG-9 matches
    // no node and is only logged.
    const QList<Row> rows = {
        {true, QStringLiteral("JP-2"), std::nullopt, 0, QStringLiteral("JP-2"),
         localizedFormat("Core active node is %@ (synced from selector).", "Core node sync log", {"JP-2"})},
        {true, QStringLiteral("JP-2"), QStringLiteral("HK-1"), 0, QStringLiteral("HK-1"),
         localizedFormat("Core active node is %@, keeping UI selection %@.",
                         "Core node mismatch after explicit connect/reload", {"JP-2", "HK-1"})},
        {true, QStringLiteral("SG-9"), std::nullopt, 0, QStringLiteral("HK-1"),
         localizedFormat("Core active node is %@, UI selected %@.", "Core node mismatch log", {"SG-9", "HK-1"})},
        {true, QStringLiteral("SG-9"), std::nullopt, -1, QString(),
         localizedFormat("Core active node is %@, UI selected %@.", "Core node mismatch log", {"SG-9", unknown})},
        // Names compare exactly.
        {true, QStringLiteral("jp-2"), std::nullopt, 0, QStringLiteral("HK-1"),
         localizedFormat("Core active node is %@, UI selected %@.", "Core node mismatch log", {"jp-2", "HK-1"})},
        {true, QStringLiteral("HK-1"), QStringLiteral("HK-1"), 0, QStringLiteral("HK-1"), QString()},
        {true, QString(), std::nullopt, 0, QStringLiteral("HK-1"), QString()},
        {true, std::nullopt, std::nullopt, 0, QStringLiteral("HK-1"), QString()},
        {false, QStringLiteral("JP-2"), std::nullopt, 0, QStringLiteral("HK-1"), QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("row " + std::to_string(&row - rows.data()));
        controller.reset();
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith({QStringLiteral("HK-1"), QStringLiteral("JP-2")}, row.selectedBefore);
        store(snapshot);
        AppViewModel &vm = make();
        // Left out in the last row, where the reported JP-2 must then be ignored without a log
        // line.
        if (row.proxyActive)
            core().setSessionDisplayPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
        core().reconcileSelectedNodeWithCore(row.tag, row.expected);
        // No selection is read as an empty string, which is what the row with -1 expects.
        EXPECT_EQ(vm.selectedNodeName().value_or(QString()), row.selectedAfter);
        EXPECT_EQ(logLines(), row.log.isEmpty() ? QStringList() : QStringList({"tunnel:" + row.log}));
        // The new selection waits for the next save.
        EXPECT_EQ(stored().subscription->selectedNodeID, snapshot.subscription->selectedNodeID);
    }

    // Without a subscription nothing happens.
    controller.reset();
    store(AppSnapshot());
    make();
    core().setSessionDisplayPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
    core().reconcileSelectedNodeWithCore(QStringLiteral("JP-2"), std::nullopt);
    // The phase is proxy-active and a name is reported, so the missing subscription is the one
    // reason left for the silence.
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(ControllerTest, RefreshingTheDisplayKeepsABusyPhaseUnlessForced)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    // The engine reports itself up on JP-2 while the window still shows connecting with HK-1
    // selected, so each refresh shows which parts it may change.
    engine->running = true;
    engine->runningTag = QStringLiteral("JP-2");
    core().setSessionDisplayPhase(TunnelSessionDisplayPhase::connecting());
    // Unforced, the refresh updates the connection state but not the phase, and since the phase is
    // not proxy-active the selection stays on HK-1.
    runTask(core().refreshSessionDisplay(false));
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::connecting());
    EXPECT_TRUE(vm.connectionState().isConnected());
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("HK-1"));
    // Forced, the phase becomes proxy-active first, and only then can the selection move to JP-2.
    runTask(core().refreshSessionDisplay(true));
    EXPECT_TRUE(vm.sessionDisplayPhase().isProxyActive());
    // Shown as up, the selection follows the daemon.
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("JP-2"));
}

TEST_F(ControllerTest, ANewerBannerReplacesTheOlderAndGetsItsOwnTime)
{
    AppViewModel &vm = make();
    // Recording starts before the first message so that the full sequence is caught.
    recordBanners();
    // The older clearing waits for the fixture's hour: only its cancelling
    // ends it in time.
    core().showStatusInfo(QStringLiteral("first"));
    // Copied now because the next message replaces the stored task, and the older one still has to
    // be watched.
    const TaskHandle<void> firstDismiss = core().statusInfoDismissTask;
    // Lets the first clearing start and read its hour. Without this turn it could read the two
    // seconds set below and end by itself.
    drainEvents();
    // The newer one's time, read when its clearing starts; long beside the
    // few turns until the check below.
    core().deps.timings.statusInfoDismiss = std::chrono::seconds(2);
    core().showStatusInfo(QStringLiteral("second"));
    // The older clearing is cancelled and never clears the newer message.
    ASSERT_TRUE(waitUntil([&] { return firstDismiss.isFinished(); }));
    EXPECT_EQ(vm.statusInfoMessage(), QStringLiteral("second"));
    // The limit is far above the two seconds so that a slow machine does not fail the test.
    ASSERT_TRUE(waitUntil([&] { return !vm.statusInfoMessage(); }, std::chrono::seconds(30)));
    // The single null at the end shows that the cancelled clearing did not publish one of its own
    // between the messages.
    EXPECT_EQ(banners, (QList<std::optional<QString>>{QStringLiteral("first"), QStringLiteral("second"), std::nullopt}));
}
