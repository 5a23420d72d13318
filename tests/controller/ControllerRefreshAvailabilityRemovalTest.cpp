/*
 * Drives the controller through subscription refreshes, availability checks of the connected node
 * and removal of the network service, with a scripted peer for the network and fakes for the
 * probe, the clock and the uninstall runner. The controller takes its record from the store when
 * it is built, so a test stores its snapshot first, then builds, then acts. Work that ends later
 * is awaited through flags or signals before results are read. Outcomes are judged by what a user
 * would meet: the alert, the log lines, the record in memory and the one on disk.
 */
#include "ControllerFixture.h"

#include "app/Services/SubscriptionImportError.h"
#include "support/ScriptedTcpPeer.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Puts together one complete HTTP response. Content-Length is computed from the body, so a test
// can change the body freely. Each line in extraHeaders must end with its own CRLF, because the
// next header is appended straight after it.
std::unique_ptr<ScriptedTcpPeer> subscriptionServer(const QByteArray &status, const QByteArray &body,
                                                    const QByteArray &extraHeaders = {})
{
    ScriptedTcpPeer::Script script;
    script.steps = {{"HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + extraHeaders
                     + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body}};
    return std::make_unique<ScriptedTcpPeer>(script);
}

// The order matters: HK-1 is first in the stored record but last here, and US-9 is new. A refresh
// that kept the selected position instead of the name would land on US-9. No expiry is given
// either, which lets a test see the old one survive.
const QByteArray kDocument = R"({"outbounds":[{"type":"vless","tag":"US-9"},{"type":"vless","tag":"JP-2"},{"type":"vless","tag":"HK-1"}]})";

} // namespace

class RefreshTest : public ControllerTest {
protected:
    // The source URL carries the peer's port, so the peer must exist before the snapshot is stored
    // and stay alive until the refresh has ended. A selected value of -1 names no position in the
    // list.
    void storeFrom(const ScriptedTcpPeer &server, int selected, std::optional<QString> expiry = QStringLiteral("2030-01-01"))
    {
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith({QStringLiteral("HK-1"), QStringLiteral("JP-2")}, selected);
        snapshot.subscription->sourceURL = QUrl(QStringLiteral("http://127.0.0.1:%1/sub/abc").arg(server.port()));
        snapshot.subscription->accountExpire = expiry;
        store(snapshot);
    }
    // Needs a controller already built. A failed ASSERT in here returns from this helper but not
    // from the calling test.
    void refreshAndWait()
    {
        // The spy is connected before the refresh starts; otherwise a flag raised during the call
        // itself would be missed and the count would stop at one.
        QSignalSpy flag(controller.get(), &AppViewModel::isRefreshingSubscriptionChanged);
        controller->refreshSubscription();
        // Raised, then lowered again.
        ASSERT_TRUE(waitUntil([&] { return flag.count() >= 2; }, std::chrono::seconds(30)));
        EXPECT_FALSE(controller->isRefreshingSubscription());
    }
};

TEST_F(RefreshTest, KeepsTheChoiceByNameAndTheOldExpiry)
{
    // With position 0 chosen, HK-1 is found again at position 2 of the new list. With -1 there is
    // no name to look for, and the first node of the new document, US-9, is taken.
    for (const auto &[selected, expected] : QList<std::pair<int, QString>>{{0, "HK-1"}, {-1, "US-9"}}) {
        SCOPED_TRACE(expected.toStdString());
        // Each round needs a controller that loads its own snapshot, so the one from the round
        // before goes first.
        controller.reset();
        auto server = subscriptionServer("200 OK", kDocument);
        storeFrom(*server, selected);
        AppViewModel &vm = make();
        refreshAndWait();
        EXPECT_EQ(vm.subscription()->nodes.size(), 3);
        EXPECT_EQ(vm.selectedNodeName(), expected);
        // The document has no expiry, so the date from the stored record has to be carried over
        // rather than cleared.
        EXPECT_EQ(vm.subscription()->accountExpire, QStringLiteral("2030-01-01"));
        // The refreshed record must have reached the store too, not just the screen.
        EXPECT_EQ(stored().subscription, vm.subscription());
        EXPECT_EQ(logLines().last(),
                  "importSuccess:" + localizedFormat("Subscription refreshed, %d nodes.", "Refresh success notice", {"3"}));
        EXPECT_FALSE(vm.noticeAlert());
    }
}

TEST_F(RefreshTest, FailuresAlertAndKeepTheOldRecord)
{
    auto server = subscriptionServer("401 Unauthorized", "{}");
    storeFrom(*server, 0);
    AppViewModel &vm = make();
    // A copy, taken before the refresh, so the comparison at the end does not follow later changes
    // of the controller's record.
    const std::optional<SubscriptionRecord> before = vm.subscription();
    refreshAndWait();
    const QString text = SubscriptionImportError(SubscriptionImportError::Code::tokenInvalid).localizedDescription();
    // ASSERT rather than EXPECT, because the next line dereferences the optional and must not run
    // when it is empty.
    ASSERT_TRUE(vm.noticeAlert());
    EXPECT_EQ(vm.noticeAlert()->message, text);
    EXPECT_EQ(logLines().last(), "app:" + text);
    EXPECT_EQ(vm.subscription(), before);
}

TEST_F(RefreshTest, ASaveFailurePutsThePreviousRecordBack)
{
    auto server = subscriptionServer("200 OK", kDocument);
    storeFrom(*server, 0);
    // From now on text values are refused, so the raw document cannot be stored.
    preferences = std::make_shared<InMemoryPreferencesStore>(InMemoryPreferencesStore::Behaviour::dropsTextValues);
    {
        // The store was just replaced by an empty one, so the record has to be put in again before
        // the controller is built from it.
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith({QStringLiteral("HK-1"), QStringLiteral("JP-2")});
        snapshot.subscription->sourceURL = QUrl(QStringLiteral("http://127.0.0.1:%1/sub/abc").arg(server->port()));
        // The raw text is left empty for this setup save, since the store now refuses text values.
        // The refresh then brings a real document, and that is the save that fails.
        snapshot.subscription->rawContent = CompactText();
        store(snapshot);
    }
    AppViewModel &vm = make();
    const std::optional<SubscriptionRecord> before = vm.subscription();
    refreshAndWait();
    // The download itself succeeded with three nodes, so the old record with its two nodes shows
    // that the new one was taken back after the failed save.
    EXPECT_EQ(vm.subscription(), before);
    ASSERT_TRUE(vm.noticeAlert());
    // Just the fixed opening is compared; the text after the blank line is left open.
    EXPECT_TRUE(vm.noticeAlert()->message.startsWith("Could not save app data on this Mac.\n\n"));
    EXPECT_FALSE(logged(localizedFormat("Subscription refreshed, %d nodes.", "Refresh success notice", {"3"})));
}

// Both refused calls are judged together at the end. A refresh that starts logs "Refreshing
// subscription." first, so an empty log shows that neither call got that far.
TEST_F(RefreshTest, NothingWithoutAURLOrWhileBusy)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    SubscriptionRecord r = *vm.subscription();
    r.sourceURL = QUrl();
    core().setSubscription(r);
    vm.refreshSubscription();
    core().setSubscription(subscriptionWith({QStringLiteral("A")}));
    core().setIsImporting(true);
    vm.refreshSubscription();
    // Gives anything the two calls may have queued a chance to run; without it the checks below
    // could pass too early.
    drainEvents(10);
    EXPECT_FALSE(vm.isRefreshingSubscription());
    EXPECT_TRUE(vm.diagnostics().isEmpty());
}

// ---- Availability ---------------------------------------------------------

TEST_F(ControllerTest, AvailabilityCheckOutcomes)
{
    // Each check makes two requests and takes one entry of statuses for each. The second one
    // decides.
    struct Case {
        const char *name;
        std::deque<std::optional<int>> statuses;
        bool good;
    };
    // {nullopt, 200} is good although the first request got no answer, and {204, 404} is bad
    // although the first one succeeded. A status of 0 stands for a reply that is not HTTP, and
    // nullopt for no reply.
    const QList<Case> cases = {
        {"204", {204, 204}, true}, {"200", {std::nullopt, 200}, true}, {"404", {204, 404}, false},
        {"500", {204, 500}, false}, {"not HTTP", {204, 0}, false},   {"no answer", {204, std::nullopt}, false},
    };
    storeWithSubscription();
    AppViewModel &vm = make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        probe->statuses = c.statuses;
        // All rounds share one controller, so session, health, result and log are put back by hand
        // before each check.
        core().setSession(ConnectionState::connected(ReferenceDate(1)), TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
        core().healthStatus = HealthStatus::healthy;
        // Emptied so that the ASSERT after the check proves that this round set a value, not an
        // earlier one.
        core().currentNodeAvailable.reset();
        core().setDiagnostics({});
        runTask(core().performAvailabilityCheck(QStringLiteral("HK-1")));
        ASSERT_TRUE(core().currentNodeAvailable);
        EXPECT_EQ(*core().currentNodeAvailable, c.good);
        const NodeItem hk = vm.subscription()->nodes.first();
        if (c.good) {
            EXPECT_EQ(core().healthStatus, HealthStatus::healthy);
            EXPECT_TRUE(logMessages().first().startsWith("Connected-node availability: "));
        } else {
            // A failed check leaves the node without a latency but with a test time, which tells a
            // node that failed from one never tested.
            EXPECT_FALSE(hk.latencyMilliseconds);
            EXPECT_TRUE(hk.lastTestedAt);
            EXPECT_EQ(core().healthStatus, HealthStatus::degraded);
            // The whole log is compared, so a failure must write this one line and nothing
            // besides.
            EXPECT_EQ(logLines(), QStringList({"latency:" + localized("Connected-node availability check failed.",
                                                                      "Post-connect availability check failure")}));
        }
    }
}

// A check of HK-1 on a connected session over a gated probe, started and
// held at its second request, the one it times.
class AvailabilityCheckTest : public ControllerTest {
protected:
    // The same condition is awaited twice: once for the first request, then, after that one is let
    // go, for the second. On return the check is suspended in the request whose duration counts.
    void startCheckHeldAtTheSecondRequest(std::deque<std::optional<int>> statuses)
    {
        core().setSession(ConnectionState::connected(ReferenceDate(1)),
                          TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
        probe->statuses = std::move(statuses);
        // The gate has to be closed before the check starts, or the first request could pass
        // through before it can be held.
        probe->gated = true;
        check = TaskHandle<void>::start(
            [this](CancellationToken) { return core().performAvailabilityCheck(QStringLiteral("HK-1")); });
        ASSERT_TRUE(waitUntil([&] { return probe->held.size() == 1; }));
        probe->releaseNext();
        ASSERT_TRUE(waitUntil([&] { return probe->held.size() == 1; }));
    }

    // Kept as a member so that a test can release the probe and then ask whether the check has
    // finished.
    TaskHandle<void> check;
};

TEST_F(AvailabilityCheckTest, AvailabilityLatencyIsTheTimedRequestsDuration)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    // An ASSERT inside the helper just leaves the helper, so this wrapper is what stops the test
    // when the check could not be brought to its second request.
    ASSERT_NO_FATAL_FAILURE(startCheckHeldAtTheSecondRequest({204, 204}));
    // The clock moves while the second request is held, so the time falls within the timed part.
    // 123700 microseconds are 123.7 ms, reported as 123: the fraction is cut off, as rounding
    // would give 124.
    clock->advance(std::chrono::microseconds(123700));
    probe->releaseNext();
    ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }));
    EXPECT_EQ(vm.subscription()->nodes.first().latencyMilliseconds, 123);
    EXPECT_EQ(logMessages().last(), localizedFormat("Connected-node availability: %dms.",
                                                    "Post-connect availability check result", {"123"}));
}

TEST_F(AvailabilityCheckTest, AvailabilityCheckStopsWhenTheNodeOrSessionChanges)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    // The second answer is a 404, which would normally set the result to false, stamp the node and
    // log a failure. That none of this happens shows that the check gave up.
    ASSERT_NO_FATAL_FAILURE(startCheckHeldAtTheSecondRequest({204, 404}));
    // The selection moves from HK-1 to the second node while the check of HK-1 is still waiting
    // for its answer.
    SubscriptionRecord r = *vm.subscription();
    r.selectedNodeID = r.nodes.at(1).id;
    core().setSubscription(r);
    probe->releaseNext();
    ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }));
    EXPECT_FALSE(core().currentNodeAvailable);
    EXPECT_TRUE(vm.diagnostics().isEmpty());
    EXPECT_FALSE(vm.subscription()->nodes.first().lastTestedAt);
}

// Three failing checks run at 0, 5 and 10 minutes, with a certificate-time error in the tunnel's
// diagnostics. The failure is then put down to the device's clock: the user gets a hint, while
// health and log stay as they were.
TEST_F(ControllerTest, DeviceTimeHintsAreSpacedAndHealthUntouched)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    writeTunnelDiagnostics({QStringLiteral("x509: certificate has expired")});
    core().setSession(ConnectionState::connected(ReferenceDate(1)), TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
    core().healthStatus = HealthStatus::healthy;
    for (int round = 0; round < 3; ++round) {
        // Filled again each round, as every check takes two answers.
        probe->statuses = {204, 500};
        runTask(core().performAvailabilityCheck(QStringLiteral("HK-1")));
        if (round == 0) {
            ASSERT_TRUE(vm.noticeAlert());
            EXPECT_EQ(vm.noticeAlert()->message, DeviceTimeDiagnosis::tlsTimeMessage(false));
            // Dismissed so that a missing alert in the next round means that none was raised, not
            // that the old one was still showing.
            vm.dismissNoticeAlert();
        } else if (round == 1) {
            EXPECT_FALSE(vm.noticeAlert()); // 5 minutes later: held back
        } else {
            EXPECT_TRUE(vm.noticeAlert()); // 10 minutes after the first
        }
        // The hint held back at 5 minutes does not restart the spacing: the one at 10 minutes
        // comes 5 minutes after it and still appears.
        clock->advance(std::chrono::minutes(5));
    }
    // The same 500 turns health to degraded and writes a log line when no time error is found.
    EXPECT_EQ(core().healthStatus, HealthStatus::healthy);
    EXPECT_TRUE(vm.diagnostics().isEmpty());
}

// ---- Removal --------------------------------------------------------------

class RemovalTest : public ControllerTest {
protected:
    // The local QFile closes when the constructor returns, so the script is complete on disk
    // before a test body runs. The temporary directory removes it again with the fixture.
    RemovalTest()
    {
        scriptPath = scripts.path() + QStringLiteral("/uninstall-daemon.sh");
        QFile script(scriptPath);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n");
    }
    // Builds the controller with the usual dependencies except for the script path, and keeps it
    // in the fixture's pointer so that core() and the log helpers reach it.
    AppViewModel &makeWithScript()
    {
        AppViewModelDependencies deps = dependencies();
        deps.uninstallScriptPath = scriptPath;
        controller = std::make_unique<AppViewModel>(deps);
        return *controller;
    }
    QTemporaryDir scripts;
    QString scriptPath;
};

TEST_F(RemovalTest, Outcomes)
{
    // An alert of nullopt means that none may appear, which is the case when the user cancels: the
    // removal is logged but not announced.
    struct Case {
        DaemonUninstallOutcome outcome;
        QString log;
        std::optional<QString> alert;
    };
    const QList<Case> cases = {
        {DaemonUninstallOutcome::succeeded(),
         localized("Network service removed. Reinstall Tarvo TUN before connecting again.", "Uninstall success log"),
         localized("The network service was removed. Tarvo TUN cannot connect until you reinstall it.",
                   "Uninstall success alert")},
        {DaemonUninstallOutcome::cancelled(), localized("Network service removal cancelled.", "Uninstall cancelled log"),
         std::nullopt},
        {DaemonUninstallOutcome::failed(QStringLiteral("pkexec exit 1")),
         localizedFormat("Removing the network service failed: %@", "Uninstall failure log", {"pkexec exit 1"}),
         localizedFormat("Could not remove the network service: %@", "Uninstall failure alert", {"pkexec exit 1"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log.toStdString());
        controller.reset();
        // Set anew each round, because a successful removal clears it and the last check of the
        // loop needs to see whether it was cleared.
        MacUserProxySessionIntentStore::setWantsSession(true);
        uninstallRunner->outcome = c.outcome;
        AppViewModel &vm = makeWithScript();
        // Drops calls made while the controller was built, so that the list compared below belongs
        // to the removal alone.
        engine->clearCalls();
        vm.uninstallDaemon();
        // Checked without running the event loop: the flag has to be up when the call returns,
        // since it is what blocks a second removal and a connect.
        EXPECT_TRUE(vm.isUninstallingDaemon());
        EXPECT_FALSE(vm.canUninstallDaemon());
        EXPECT_FALSE(vm.canConnect());
        vm.uninstallDaemon(); // a second call while running does nothing
        ASSERT_TRUE(waitUntil([&] { return !vm.isUninstallingDaemon(); }));
        EXPECT_EQ(uninstallRunner->ranWith.count(scriptPath), 1);
        uninstallRunner->ranWith.clear();
        // The tunnel is stopped in every outcome, even when the removal is then cancelled or
        // fails.
        EXPECT_EQ(engine->callNames(), QStringList({"ensureTunnelStopped"}));
        // The last two entries are taken, so lines logged before the removal do not matter.
        EXPECT_EQ(logMessages().mid(logMessages().size() - 2),
                  QStringList({localized("Removing the network service…", "Uninstall start log"), c.log}));
        EXPECT_EQ(vm.noticeAlert() ? std::optional<QString>(vm.noticeAlert()->message) : std::nullopt, c.alert);
        const bool succeeded = c.outcome.kind == DaemonUninstallOutcome::Kind::succeeded;
        // The wish for a session is withdrawn only by a successful removal; after a cancel or a
        // failure the service is still there to use.
        EXPECT_EQ(intentFileSaysWanted(), !succeeded);
    }
}

// The two refusals differ: during a session the call is ignored silently, while a missing script
// raises an alert. Neither writes to the log.
TEST_F(RemovalTest, RefusedWhileUpAndWithoutItsScript)
{
    storeWithSubscription();
    AppViewModel &vm = makeWithScript();
    core().setSessionDisplayPhase(TunnelSessionDisplayPhase::connecting());
    vm.uninstallDaemon();
    EXPECT_FALSE(vm.isUninstallingDaemon());
    EXPECT_FALSE(vm.noticeAlert());
    // Back to idle, so that the missing file is the one thing left to refuse the second call.
    core().setSessionDisplayPhase(TunnelSessionDisplayPhase::idle());
    QFile::remove(scriptPath);
    vm.uninstallDaemon();
    EXPECT_FALSE(vm.isUninstallingDaemon());
    ASSERT_TRUE(vm.noticeAlert());
    EXPECT_EQ(vm.noticeAlert()->message, localized("The network service installer payload is missing. Reinstall Tarvo "
                                                   "TUN.",
                                                   "Uninstall payload missing"));
    EXPECT_TRUE(vm.diagnostics().isEmpty());
    // A run that had been queued by mistake would happen here, before the runner's record is
    // checked.
    drainEvents();
    EXPECT_TRUE(uninstallRunner->ranWith.isEmpty());
}

// The fixture has written the script, so a test for its presence alone would let the removal
// start. The runner's verdict must be asked as well, and a refusal gives the same message as a
// missing file.
TEST_F(RemovalTest, AScriptTheRunnerDoesNotTrustIsAMissingPayload)
{
    // The script is there, but its owner or mode would let someone else
    // choose what runs as root.
    uninstallRunner->runnable = false;
    AppViewModel &vm = makeWithScript();
    vm.uninstallDaemon();
    EXPECT_FALSE(vm.isUninstallingDaemon());
    ASSERT_TRUE(vm.noticeAlert());
    EXPECT_EQ(vm.noticeAlert()->message, localized("The network service installer payload is missing. Reinstall Tarvo "
                                                   "TUN.",
                                                   "Uninstall payload missing"));
    drainEvents();
    EXPECT_TRUE(uninstallRunner->ranWith.isEmpty());
}

// An address with an unsupported scheme is treated differently from an empty one: the refresh
// starts, raises its flag, logs its start and then ends with an error. No server is needed.
TEST_F(RefreshTest, AURLThatNoLongerValidatesIsReported)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({QStringLiteral("HK-1")});
    snapshot.subscription->sourceURL = QUrl(QStringLiteral("ftp://sub.example.com/sub/abc"));
    store(snapshot);
    AppViewModel &vm = make();
    refreshAndWait();
    const QString text = SubscriptionImportError(SubscriptionImportError::Code::invalidURL).localizedDescription();
    ASSERT_TRUE(vm.noticeAlert());
    EXPECT_EQ(vm.noticeAlert()->message, text);
    EXPECT_EQ(logLines(), QStringList({"importFlow:" + localized("Refreshing subscription.", "Refresh start log"),
                                       "app:" + text}));
}
