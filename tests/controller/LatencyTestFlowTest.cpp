/*
 * Runs the controller's latency test against a fake engine and checks when a request is turned
 * away, how partial values reach the node list, and what the list holds at the end. Two sources
 * feed the nodes: the progress store, which the controller polls and matches by node name, and the
 * engine's reply, whose measurements are matched by node id. Holding the engine call at a gate
 * keeps a run between the two, so a test can look at the list before it lets the reply through.
 * The store is shared by the tests and is therefore cleared before and after each one.
 */
#include "ControllerFixture.h"

#include "platform/Concurrency/Sleep.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/LocalizedText.h"

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Builds one engine result. A missing ms is a timeout and gives isReachable false. A zero counts
// as reachable here, since just has_value() is asked, so the controller has to judge a zero value
// itself.
LatencyMeasurement measured(const NodeItem &node, std::optional<qint64> ms, double testedAt)
{
    LatencyMeasurement m;
    m.id = QUuid::createUuid();
    m.nodeID = node.id;
    m.valueMilliseconds = ms;
    m.testedAt = ReferenceDate(testedAt);
    m.isReachable = ms.has_value();
    return m;
}

} // namespace

class LatencyTest : public ControllerTest {
protected:
    void SetUp() override { LatencyProgressStore::clear(); }
    void TearDown() override { LatencyProgressStore::clear(); }

    // Up, with the availability check over.
    void connectAndSettle(const QStringList &names)
    {
        storeWithSubscription(names);
        make();
        core().launchBootstrapFinished = true;
        probe->statuses = {204, 204};
        connectThroughSwitch();
        // The check fills currentNodeAvailable when it has an answer. Waiting for it keeps that
        // work from overlapping the latency test.
        ASSERT_TRUE(waitUntil([&] { return core().currentNodeAvailable.has_value(); }));
        // The connect made engine calls of its own. They are dropped so that a test can compare
        // the whole call list from its own first call on.
        engine->clearCalls();
    }
    // Asks the controller anew at each call, so a waitUntil condition built on it sees the nodes
    // that a later poll has put in place.
    const NodeItem &nodeAt(int i) const { return controller->subscription()->nodes.at(i); }
};

TEST_F(LatencyTest, GuardsOfTheButton)
{
    // nothing: the request is dropped without a word. banner: it is dropped, but a status message
    // tells why. started: the run begins.
    enum class Outcome { nothing, banner, started };
    struct Row {
        const char *what;
        // Runs on a controller that is connected and has a subscription, so a refused row spoils
        // just one condition and the accepted row spoils none.
        std::function<void(AppViewModel::Core &)> arrange;
        Outcome outcome;
    };
    const QList<Row> rows = {
        {"accepted", [](AppViewModel::Core &) {}, Outcome::started},
        {"an operation runs",
         [](AppViewModel::Core &k) {
             // The body sleeps for an hour on its token, so the operation is sure to be running
             // when the latency test is asked for. The cancelAll() at the end of the row ends the
             // sleep.
             k.beginConnectionOperation(QStringLiteral("held"),
                                        [](std::shared_ptr<AppViewModel::Core>, CancellationToken token,
                                           qint64) -> QCoro::Task<> {
                                            auto sleeping = sleepFor(std::chrono::hours(1), token);
                                            co_await sleeping;
                                        });
         },
         Outcome::nothing},
        {"a test runs", [](AppViewModel::Core &k) { k.setIsTestingLatency(true); }, Outcome::nothing},
        {"the import sheet is open", [](AppViewModel::Core &k) { k.setIsImportSheetPresented(true); }, Outcome::nothing},
        {"an import runs", [](AppViewModel::Core &k) { k.setIsImporting(true); }, Outcome::nothing},
        {"no subscription", [](AppViewModel::Core &k) { k.setSubscription(std::nullopt); }, Outcome::nothing},
        {"not connected",
         [](AppViewModel::Core &k) { k.setSession(ConnectionState::idle(), TunnelSessionDisplayPhase::idle()); },
         Outcome::banner},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        startOver();
        storeWithSubscription();
        AppViewModel &vm = make();
        AppViewModel::Core &k = core();
        k.launchBootstrapFinished = true;
        k.setSession(ConnectionState::connected(ReferenceDate(1)), TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
        if (k.subscription) {
            SubscriptionRecord r = *k.subscription;
            // An old value that an accepted start has to wipe and a refused one has to keep.
            r.nodes[0].latencyMilliseconds = 99;
            k.setSubscription(r);
        }
        // Shows whether the store was touched: an accepted start empties it, a refused one leaves
        // the entry there.
        LatencyProgressStore::write({{QStringLiteral("stale"), 5}});
        row.arrange(k);
        // Taken after arrange(), because the held operation may move the generation itself. What
        // counts is whether testAllLatency() moves it further.
        const qint64 generation = k.connectionOperationGeneration;
        // The row in which a test already runs starts with true, so the flag is compared with its
        // earlier value and not with false.
        const bool testingBefore = vm.isTestingLatency();
        const std::optional<SubscriptionRecord> before = vm.subscription();

        // No wait follows this call. The new generation, the flag, the wiped values, the emptied
        // store and the log line must all be there when it returns.
        vm.testAllLatency();

        switch (row.outcome) {
        case Outcome::nothing:
        case Outcome::banner:
            EXPECT_EQ(k.connectionOperationGeneration, generation);
            EXPECT_EQ(vm.isTestingLatency(), testingBefore);
            EXPECT_EQ(vm.subscription(), before);
            EXPECT_TRUE(vm.diagnostics().isEmpty());
            EXPECT_FALSE(LatencyProgressStore::read().isEmpty());
            EXPECT_EQ(vm.statusInfoMessage().has_value(), row.outcome == Outcome::banner);
            if (row.outcome == Outcome::banner) {
                EXPECT_EQ(*vm.statusInfoMessage(),
                          localized("Connect first to test latency.", "Latency requires active connection"));
            }
            break;
        case Outcome::started:
            EXPECT_TRUE(vm.isTestingLatency());
            EXPECT_GT(k.connectionOperationGeneration, generation);
            EXPECT_FALSE(vm.subscription()->nodes.at(0).latencyMilliseconds);
            EXPECT_TRUE(LatencyProgressStore::read().isEmpty());
            EXPECT_EQ(logLines(), QStringList({"latency:" + localized("Starting latency test for all nodes.",
                                                                       "Latency test start log")}));
            // Lets the accepted run finish before the next row starts over.
            ASSERT_TRUE(waitUntil([&] { return !vm.isTestingLatency(); }));
            break;
        }
        k.tasks.cancelAll();
    }
}

TEST_F(LatencyTest, PartialValuesShowWhileTheProbeRunsThenTheResultsWin)
{
    // The name D stands at index 3 and again at 5. Progress goes by name and reaches both, while a
    // result goes by id and reaches one node.
    connectAndSettle({"A", "B", "C", "D", "E", "D"});
    AppViewModel &vm = *controller;
    // Set before the start, so that the call is caught and the run stays in its polling phase
    // until release().
    engine->setGated(Method::testLatency, true);
    vm.testAllLatency();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::testLatency) == 1; }));
    EXPECT_EQ(engine->calls().last().nodes, vm.subscription()->nodes);

    LatencyProgressStore::write({{"B", 80}, {"D", 33}, {"E", 0}});
    // The checks after this one do not wait: they rely on one poll applying the whole file, so B's
    // 80 means that D and E have been handled too.
    ASSERT_TRUE(waitUntil([&] { return nodeAt(1).latencyMilliseconds == 80; }));
    // Both nodes of one name take its value; zero is no measurement.
    EXPECT_EQ(nodeAt(3).latencyMilliseconds, 33);
    EXPECT_EQ(nodeAt(5).latencyMilliseconds, 33);
    EXPECT_FALSE(nodeAt(4).lastTestedAt);
    EXPECT_FALSE(nodeAt(0).lastTestedAt);

    const QList<NodeItem> nodes = vm.subscription()->nodes;
    // Scripted while the call is held, so it is ready when release() lets the engine answer. After
    // the merge A has 120 from its result, B keeps 80 from the progress, C has a test time but no
    // value, both D nodes keep 33 and E stays untouched.
    engine->script(Method::testLatency, FakeCoreEngine::Reply::measurements({
                                            measured(nodes[0], 120, 900.0),   // a result
                                            measured(nodes[1], 0, 901.0),     // zero: the progress value stays
                                            measured(nodes[2], std::nullopt, 902.0), // timed out
                                            measured(nodes[0], 7, 903.0),     // a second result of A: ignored
                                        }));
    engine->release(Method::testLatency);
    ASSERT_TRUE(waitUntil([&] { return !vm.isTestingLatency(); }));

    EXPECT_EQ(nodeAt(0).latencyMilliseconds, 120);
    EXPECT_EQ(nodeAt(0).lastTestedAt, ReferenceDate(900.0));
    EXPECT_EQ(nodeAt(1).latencyMilliseconds, 80);
    // A timeout clears the value but stamps the time. That is what tells C, tested without an
    // answer, from E, which has neither.
    EXPECT_FALSE(nodeAt(2).latencyMilliseconds);
    EXPECT_EQ(nodeAt(2).lastTestedAt, ReferenceDate(902.0));
    EXPECT_EQ(nodeAt(3).latencyMilliseconds, 33);
    // No result and no value: never tested.
    EXPECT_FALSE(nodeAt(4).latencyMilliseconds);
    EXPECT_FALSE(nodeAt(4).lastTestedAt);
    EXPECT_EQ(logLines().last(), "latency:" + localized("Latency test completed.", "Latency test completion log"));
    // The merged list must be saved as well as shown.
    EXPECT_EQ(stored().subscription->nodes, vm.subscription()->nodes);
    // The display is re-read without forcing a phase, and the progress is gone.
    EXPECT_EQ(engine->callNames(), QStringList({"testLatency", "fetchSessionSnapshot"}));
    EXPECT_TRUE(LatencyProgressStore::read().isEmpty());
    EXPECT_FALSE(core().connectionOperationTask.isValid());
}

TEST_F(LatencyTest, WithoutResultsOnlyTheProgressCountsAndAnUnchangedFileIsAppliedOnce)
{
    connectAndSettle({"A", "B"});
    AppViewModel &vm = *controller;
    engine->setGated(Method::testLatency, true);
    int published = 0;
    QObject::connect(&vm, &AppViewModel::subscriptionChanged, [&] { ++published; });
    vm.testAllLatency();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::testLatency) == 1; }));
    // Signals from the start of the run are not of interest, so counting begins once the engine
    // holds the call.
    published = 0;
    LatencyProgressStore::write({{"A", 40}});
    ASSERT_TRUE(waitUntil([&] { return nodeAt(0).latencyMilliseconds == 40; }));
    // Polls of the same file publish nothing more (a slow machine polls
    // fewer times, which only weakens the check).
    const int publishedOnce = published;
    const ReferenceDate stamped = *nodeAt(0).lastTestedAt;
    // With the clock a second further on, applying the same file again would show in lastTestedAt
    // as well as in the signal count.
    clock->advance(std::chrono::seconds(1));
    // Here a false result is the pass: 150 ms go by without another signal.
    EXPECT_FALSE(waitUntil([&] { return published != publishedOnce; }, std::chrono::milliseconds(150)));
    EXPECT_EQ(*nodeAt(0).lastTestedAt, stamped);
    // A change re-applies every entry with a fresh time.
    LatencyProgressStore::write({{"A", 40}, {"B", 50}});
    ASSERT_TRUE(waitUntil([&] { return nodeAt(1).latencyMilliseconds == 50; }));

    engine->release(Method::testLatency); // the engine had no probe: no results
    ASSERT_TRUE(waitUntil([&] { return !vm.isTestingLatency(); }));
    // With no measurements to merge, the values from the last progress file are the final ones.
    EXPECT_EQ(nodeAt(0).latencyMilliseconds, 40);
    EXPECT_EQ(nodeAt(1).latencyMilliseconds, 50);
}
