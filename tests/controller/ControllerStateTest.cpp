/*
 * Checks what the controller makes of its state: what it takes over from the store, which values
 * and signals it derives, and what it writes back. Tests change state through core(), then read it
 * through the public view model, signal spies or the stored bytes. A snapshot has to be stored
 * before the controller is built, since it is loaded at that point. Saves finish asynchronously,
 * so they are awaited before the store is looked at.
 */
#include "TarvoMacCore/JsonCoding.h"
#include "ControllerFixture.h"
#include "app/Persistence/AppStatePreload.h"

#include "platform/linux/EnvironmentPreferredLanguages.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QSignalSpy>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// The number goes into both the date and the text, so entries can be told apart in order. Each
// call makes a new id; a repeated id has to be made on purpose by copying an entry.
DiagnosticLogEntry entry(int i, const QString &category = QStringLiteral("app"))
{
    return DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(800000000 + i), category,
                              QStringLiteral("line %1").arg(i));
}

} // namespace

TEST_F(ControllerTest, ConstructionStartsIdleWhateverWasStoredAndKeepsTheWholeLog)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({QStringLiteral("HK-1")});
    snapshot.mode = TunnelMode::global;
    snapshot.connectionState = ConnectionState::connected(ReferenceDate(800000000));
    snapshot.healthStatus = HealthStatus::healthy;
    for (int i = 0; i < 70; ++i)
        snapshot.diagnostics.append(entry(i));
    // The copy of entry 3 goes in at 10 and pushes the former entry 10 to 11. That makes 71 stored
    // entries with 70 different ids.
    snapshot.diagnostics.insert(10, snapshot.diagnostics.at(3)); // a repeated id
    store(snapshot);

    AppViewModel &vm = make();
    // A stored connection says nothing about the present one, so state, phase and health start
    // afresh, while mode, subscription and log are kept.
    EXPECT_EQ(vm.connectionState(), ConnectionState::idle());
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_EQ(core().healthStatus, HealthStatus::unknown);
    EXPECT_EQ(vm.mode(), TunnelMode::global);
    EXPECT_EQ(vm.subscription(), snapshot.subscription);
    // Whole (70, the repeat removed) until the first append.
    ASSERT_EQ(vm.diagnostics().size(), 70);
    // The first of two equal ids stays and the later one is dropped, so from position 10 on the
    // loaded log is one behind the stored list.
    EXPECT_EQ(vm.diagnostics().at(10).id, snapshot.diagnostics.at(11).id);

    // The first append cuts the log to 50 entries: the new one in front and the first 49 loaded
    // ones. The last of those is loaded entry 48, which is stored entry 49 because of the dropped
    // repeat.
    core().appendDiagnostic(DiagnosticCategory::app, QStringLiteral("newest"));
    ASSERT_EQ(vm.diagnostics().size(), 50);
    EXPECT_EQ(vm.diagnostics().first().message, "newest");
    EXPECT_EQ(vm.diagnostics().last().id, snapshot.diagnostics.at(49).id);
}

// Four changes are expected: A appears, B replaces it, B is dismissed and B appears again. The
// repeated A is not one of them and keeps its id.
TEST_F(ControllerTest, OneAlertPerMessageUntilDismissed)
{
    AppViewModel &vm = make();
    QSignalSpy changes(&vm, &AppViewModel::noticeAlertChanged);
    core().publishUserAlert(QStringLiteral("A"));
    const QUuid first = vm.noticeAlert()->id;
    core().publishUserAlert(QStringLiteral("A"));
    EXPECT_EQ(vm.noticeAlert()->id, first);
    EXPECT_EQ(changes.count(), 1);
    core().publishUserAlert(QStringLiteral("B"));
    EXPECT_EQ(vm.noticeAlert()->message, "B");
    vm.dismissNoticeAlert();
    // After the dismissal the same text counts as new and gets an alert of its own.
    core().publishUserAlert(QStringLiteral("B"));
    ASSERT_TRUE(vm.noticeAlert());
    EXPECT_NE(vm.noticeAlert()->id, first);
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(ControllerTest, DerivedInteractionValues)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    // Each case changes one thing from an idle controller with a selected node, then compares four
    // values that must not be mixed up with each other.
    struct Case {
        const char *name;
        std::function<void(AppViewModel::Core &)> set;
        bool canConnect;
        bool locked;
        bool buttonEnabled;
        bool canUninstall;
    };
    // Locked does not mean unable to connect: a latency test locks the interaction but leaves
    // connecting possible. Likewise the button stays enabled with an active proxy and an open
    // sheet, though canConnect is false. An import blocks connecting but not the removal.
    const QList<Case> cases = {
        {"idle", [](AppViewModel::Core &) {}, true, false, true, true},
        {"connecting", [](AppViewModel::Core &c) { c.setSessionDisplayPhase(TunnelSessionDisplayPhase::connecting()); },
         false, true, false, false},
        {"proxy active, sheet shown",
         [](AppViewModel::Core &c) {
             c.setSessionDisplayPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
             c.setIsImportSheetPresented(true);
         },
         false, true, true, false},
        {"proxy active", [](AppViewModel::Core &c) { c.setSessionDisplayPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1))); },
         true, false, true, false},
        {"operation recorded while idle",
         [](AppViewModel::Core &c) { c.setConnectionOperationTask(TaskHandle<void>::start([](CancellationToken) -> QCoro::Task<> { co_return; })); },
         true, true, true, true},
        {"latency test", [](AppViewModel::Core &c) { c.setIsTestingLatency(true); }, true, true, true, true},
        {"importing", [](AppViewModel::Core &c) { c.setIsImporting(true); }, false, true, false, true},
        {"failed", [](AppViewModel::Core &c) { c.setSessionDisplayPhase(TunnelSessionDisplayPhase::failed(QStringLiteral("x"))); },
         true, false, true, true},
        // A removal in progress locks connecting as well.
        {"removal running", [](AppViewModel::Core &c) { c.setIsUninstallingDaemon(true); }, false, true, false, false},
        {"no selection",
         [](AppViewModel::Core &c) {
             // The record is copied, changed and set again, so that the change goes through the
             // setter.
             SubscriptionRecord r = *c.subscription;
             r.selectedNodeID.reset();
             c.setSubscription(r);
         },
         false, false, false, true},
    };
    // Taken before the loop, because the last case clears the selection and every round has to
    // start from the original record.
    const AppSnapshot initial = stored();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppViewModel::Core &k = core();
        // All cases share one controller, so whatever an earlier case may have set is put back
        // before the next change.
        k.setSessionDisplayPhase(TunnelSessionDisplayPhase::idle());
        k.setIsImportSheetPresented(false);
        k.setIsTestingLatency(false);
        k.setIsImporting(false);
        k.setIsUninstallingDaemon(false);
        k.setConnectionOperationTask({});
        k.setSubscription(initial.subscription);
        c.set(k);
        EXPECT_EQ(vm.canConnect(), c.canConnect);
        EXPECT_EQ(vm.isSessionInteractionLocked(), c.locked);
        EXPECT_EQ(vm.isConnectionButtonEnabled(), c.buttonEnabled);
        EXPECT_EQ(vm.canUninstallDaemon(), c.canUninstall);
    }
    // Drops the recorded operation and lets outstanding events run before the fixture is taken
    // down.
    core().setConnectionOperationTask({});
    drainEvents();
}

TEST_F(ControllerTest, DerivedSignalsFireOnRealChangesOnly)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    QSignalSpy locked(&vm, &AppViewModel::isSessionInteractionLockedChanged);
    QSignalSpy phase(&vm, &AppViewModel::sessionDisplayPhaseChanged);
    // The phase is idle already, so setting it again must not signal.
    core().setSessionDisplayPhase(TunnelSessionDisplayPhase::idle());
    EXPECT_EQ(phase.count(), 0);
    // Two reasons for the lock overlap. The first one set raises it and gives one signal; it
    // falls, with the second signal, when the last reason goes. Ending the latency test while the
    // import still runs changes nothing.
    core().setIsTestingLatency(true);
    core().setIsImporting(true); // still locked: no second signal
    EXPECT_EQ(locked.count(), 1);
    core().setIsTestingLatency(false);
    core().setIsImporting(false);
    EXPECT_EQ(locked.count(), 2);
}

TEST_F(ControllerTest, SubscriptionShortcutsExpiryTonesAndSelection)
{
    AppViewModel &vm = make();
    EXPECT_EQ(vm.subscriptionShortcut(), localized("Not Imported", "Subscription shortcut when none imported"));
    EXPECT_FALSE(vm.isSubscriptionImported());
    EXPECT_EQ(vm.accountExpireTone(), AccountExpire::Tone::defaultTone);
    EXPECT_FALSE(vm.selectedNodeName());

    // The segment after "sub" is the shortcut, with empty segments skipped. Without such a
    // segment, or with nothing after it, the whole path is used, and with an empty path the host
    // and any port given. The match is case-sensitive, as the SUB example shows.
    const QList<std::pair<QString, QString>> shortcuts = {
        {"https://h.example/api/sub/abc123/clash", "abc123"},
        {"https://h.example/a/sub//token", "token"},
        {"https://h.example/sub/", "sub"},
        {"https://h.example/files/list.txt", "files/list.txt"},
        {"https://h.example:8443/", "h.example:8443"},
        {"https://h.example", "h.example"},
        {"https://h.example/api/SUB/x", "api/SUB/x"},
    };
    for (const auto &[url, shortcut] : shortcuts)
        EXPECT_EQ(AppViewModel::Core::makeSubscriptionShortcut(QUrl(url)), shortcut) << url.toStdString();

    // 2027-01-15 04:00 UTC is 12:00 in Shanghai.
    clock->setUnixSeconds(1800000000);
    // Whole days are counted from January 15 in Shanghai: the 15th is 0 days away and urgent, the
    // 29th is 14 days and a warning, the 30th is 15 days and normal. The 14th has passed. Text
    // that is no date gets the normal tone.
    const QList<std::pair<QString, AccountExpire::Tone>> tones = {
        {"2027-01-15", AccountExpire::Tone::urgent},   {"2027-01-29", AccountExpire::Tone::warn},
        {"2027-01-30", AccountExpire::Tone::defaultTone}, {"2027-01-14", AccountExpire::Tone::expired},
        {"garbage", AccountExpire::Tone::defaultTone},
    };
    for (const auto &[text, tone] : tones) {
        SubscriptionRecord r = subscriptionWith({QStringLiteral("HK-1")});
        r.accountExpire = text;
        core().setSubscription(r);
        EXPECT_EQ(vm.accountExpireTone(), tone) << text.toStdString();
        EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("HK-1"));
    }
}

TEST_F(ControllerTest, TheExpiryToneFollowsANewDayWithNothingElseChanging)
{
    AppViewModel &vm = make();
    // 50 ms before 2027-01-16 00:00 in Shanghai: 15 days left, 14 after midnight.
    const double midnight = 1800028800;
    clock->setUnixSeconds(midnight - 0.05);
    SubscriptionRecord r = subscriptionWith({QStringLiteral("HK-1")});
    r.accountExpire = QStringLiteral("2027-01-30");
    core().setSubscription(r);
    // Pins the tone before midnight, so that the later change can come from the new day alone.
    ASSERT_EQ(vm.accountExpireTone(), AccountExpire::Tone::defaultTone);
    drainEvents(5); // the day timer starts and reads the clock
    // Created after the subscription was set, so the signals counted belong to the change of day.
    QSignalSpy changed(&vm, &AppViewModel::accountExpireToneChanged);
    // Only the clock moves here; no setter is called that could make the controller work out the
    // tone again.
    clock->setUnixSeconds(midnight + 1);
    // The wait runs in real time, up to ten seconds, while the dates come from the test's clock.
    EXPECT_TRUE(changed.wait(10000));
    EXPECT_EQ(vm.accountExpireTone(), AccountExpire::Tone::warn);
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(ControllerTest, ASnapshotTheStoreHoldsAlreadyIsNotWrittenAgain)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    // The count is taken after the controller is built, so the writes of the setup are not part of
    // it.
    int writes = preferences->writeCount();
    ASSERT_TRUE(runTask(core().persistAndAwait()));
    EXPECT_EQ(preferences->writeCount(), writes) << "unchanged since the load";

    // Picks whichever mode is not set, so the state really changes whatever the stored mode was.
    core().setMode(vm.mode() == TunnelMode::rule ? TunnelMode::global : TunnelMode::rule);
    ASSERT_TRUE(runTask(core().persistAndAwait()));
    // Compared with "greater than", since the number of writes that make up one save is not the
    // point.
    EXPECT_GT(preferences->writeCount(), writes);
    EXPECT_EQ(stored().mode, vm.mode());
    writes = preferences->writeCount();
    ASSERT_TRUE(runTask(core().persistAndAwait()));
    EXPECT_EQ(preferences->writeCount(), writes) << "unchanged since the save";

    // A latency result changes a node deep inside the record. Were this missed when deciding
    // whether anything is new, the save would be skipped and the stored record would differ.
    core().applyLatencyPartial({{QStringLiteral("JP-2"), 42}});
    ASSERT_TRUE(runTask(core().persistAndAwait()));
    EXPECT_EQ(stored().subscription, vm.subscription());
}

TEST_F(ControllerTest, AnEmptyLoadIsWrittenOverOnTheFirstSave)
{
    // Written past the controller as broken JSON, which loads as an empty state.
    preferences->setData(QStringLiteral("tarvo.snapshot"), QByteArrayLiteral("{not json"));
    make();
    ASSERT_FALSE(core().subscription.has_value());
    const int writes = preferences->writeCount();
    // Empty in memory but damaged on disk: the empty state must not count as already stored, or
    // the damaged bytes would stay for good.
    ASSERT_TRUE(runTask(core().persistAndAwait()));
    EXPECT_GT(preferences->writeCount(), writes);
    EXPECT_TRUE(JsonCoding::objectDocument(*preferences->data(QStringLiteral("tarvo.snapshot"))).has_value());
}

// A snapshot read ahead is the one the controller starts from, and it
// counts as stored: unchanged, it is not written again; a damaged file read
// as empty is replaced by the first save.
TEST_F(ControllerTest, TheSnapshotReadAheadIsTheOneTheControllerStartsFrom)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged file" : "stored pair");
        // The earlier controller goes and its pending events run before the store is changed, so
        // it cannot interfere with the next round.
        controller.reset();
        drainEvents();
        if (damaged)
            preferences->setData(QStringLiteral("tarvo.snapshot"), QByteArrayLiteral("{not json"));
        else
            storeWithSubscription();
        AppViewModelDependencies deps = dependencies();
        // Created after the store has been filled, because it is meant to read what this round put
        // there.
        const auto preload = std::make_shared<AppStatePreload>(preferences);
        int taken = 0;
        // Counts the calls, so the test can tell that the controller took the prepared snapshot,
        // and did so once.
        deps.storedSnapshot = [preload, &taken] {
            ++taken;
            return preload->take();
        };
        controller = std::make_unique<AppViewModel>(std::move(deps));
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(core().subscription, stored().subscription);
        EXPECT_EQ(core().subscription.has_value(), !damaged);
        const int writes = preferences->writeCount();
        ASSERT_TRUE(runTask(core().persistAndAwait()));
        // Both rounds in one line: a good snapshot is not written again, while a damaged one must
        // be.
        EXPECT_EQ(preferences->writeCount() > writes, damaged);
    }
}

TEST_F(ControllerTest, PersistStoresNoBusyStateAndTheSameBytesAsAFullEncode)
{
    storeWithSubscription({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    AppViewModel &vm = make();
    // Connecting is a passing state. Stored as it is, it would claim a connection attempt that no
    // longer runs, so idle is written in its place.
    core().setSession(ConnectionState::connecting(), TunnelSessionDisplayPhase::connecting());
    core().healthStatus = HealthStatus::healthy;
    ASSERT_TRUE(runTask(core().persistAndAwait()));
    EXPECT_EQ(stored().connectionState, ConnectionState::idle());
    EXPECT_EQ(stored().healthStatus, HealthStatus::unknown);

    // The cached node encoding follows every kind of change.
    auto expectStoredMatches = [&](const char *step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(runTask(core().persistAndAwait()));
        const QByteArray cached = *preferences->data(QStringLiteral("tarvo.snapshot"));
        InMemoryPreferencesStore fresh;
        AppSnapshot snapshot;
        snapshot.subscription = vm.subscription();
        snapshot.mode = vm.mode();
        // The same replacement of a busy state as in the controller's save; without it the two
        // encodings would differ for that reason alone.
        snapshot.connectionState = vm.connectionState().isBusy() ? ConnectionState::idle() : vm.connectionState();
        snapshot.diagnostics = vm.diagnostics();
        AppStateStore(fresh).save(snapshot);
        EXPECT_EQ(cached, *fresh.data(QStringLiteral("tarvo.snapshot")));
        EXPECT_EQ(stored().subscription, vm.subscription());
    };
    // The first call sets the baseline, then each change is followed by its own comparison, so a
    // mismatch points to the step that caused it.
    expectStoredMatches("unchanged");
    core().applyLatencyPartial({{QStringLiteral("B"), 42}});
    expectStoredMatches("latency applied");
    vm.selectNode(vm.subscription()->nodes.at(2).id);
    expectStoredMatches("node selected");
    core().markLatencyTimeout(QStringLiteral("B"));
    expectStoredMatches("timed out");
    core().clearLatencyDisplay();
    expectStoredMatches("cleared");
    // With no subscription left, nothing of the cached nodes may remain in the stored bytes.
    core().setSubscription(std::nullopt);
    expectStoredMatches("removed");
}

TEST_F(ControllerTest, LatencyResultsTouchOnlyPositiveNamedEntries)
{
    storeWithSubscription({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("B")});
    AppViewModel &vm = make();
    QSignalSpy changes(&vm, &AppViewModel::subscriptionChanged);
    // A latency of 0 is no result and Z matches no node, so the record stays as it is and no
    // signal is sent.
    core().applyLatencyPartial({{QStringLiteral("A"), 0}, {QStringLiteral("Z"), 5}});
    EXPECT_EQ(changes.count(), 0);
    // Names need not be unique: both nodes called B get the value, with a single signal for the
    // two.
    core().applyLatencyPartial({{QStringLiteral("B"), 17}});
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(vm.subscription()->nodes.at(0).latencyMilliseconds);
    EXPECT_EQ(vm.subscription()->nodes.at(1).latencyMilliseconds, 17);
    EXPECT_EQ(vm.subscription()->nodes.at(2).latencyMilliseconds, 17);
    // A timeout removes the latency but stamps the time of the test, so the node counts as tested
    // without an answer.
    core().markLatencyTimeout(QStringLiteral("B"));
    EXPECT_FALSE(vm.subscription()->nodes.at(2).latencyMilliseconds);
    EXPECT_TRUE(vm.subscription()->nodes.at(2).lastTestedAt);
    // Nothing of this is saved.
    EXPECT_FALSE(stored().subscription->nodes.at(1).lastTestedAt);
}

TEST(EnvironmentPreferredLanguages, OrderAndStripping)
{
    struct Case {
        QHash<QString, QString> env;
        QStringList tags;
    };
    // LANGUAGE comes first with its list, then LC_ALL, LC_MESSAGES and LANG. Encoding and modifier
    // are cut off and the underscore becomes a hyphen, so zh_TW.UTF-8@radical gives zh-TW. C and
    // POSIX name no language and are left out, as are empty and repeated entries.
    const QList<Case> cases = {
        {{{"LANGUAGE", "zh_CN:en_US"}, {"LANG", "de_DE.UTF-8"}}, {"zh-CN", "en-US", "de-DE"}},
        {{{"LC_ALL", "zh_TW.UTF-8@radical"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "C"}}, {"zh-TW", "fr-FR"}},
        {{{"LANG", "POSIX"}, {"LC_ALL", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "en::en"}, {"LANG", "en"}}, {"en"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EnvironmentPreferredLanguages(c.env).preferredLanguages(), c.tags);
}

TEST_F(ControllerTest, ChineseIsChosenByTheFirstPreferredLanguage)
{
    make();
    // The first entry decides by its language, not its region: en-CN is not Chinese, even with
    // zh-CN behind it. An empty list means no.
    const QList<std::pair<QStringList, bool>> cases = {
        {{"zh-Hans-CN", "en"}, true}, {{"zh-Hant-TW"}, true}, {{"en-CN", "zh-CN"}, false}, {{}, false}};
    for (const auto &[list, chinese] : cases) {
        // Changed after the controller was built, so the answer has to be worked out from the
        // current list and not remembered from the start.
        languages->languages = list;
        EXPECT_EQ(core().usesChinese(), chinese) << list.join(',').toStdString();
    }
}
