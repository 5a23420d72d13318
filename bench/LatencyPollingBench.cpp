// The main thread while a latency test over 50,000 nodes runs and the probe's
// progress file grows in steps of 5,000 results, polled at the product's
// interval (200 ms): the longest stretch the main thread spent away from its
// event loop over the whole test, that is, the worst poll. Beside it, one
// read and parse of the full progress file on the calling thread, the work a
// poll used to do there. Prints the ratio and the 16 ms frame budget.
#include "BaselineReporter.h"
#include "BenchDependencies.h"
#include "LongestStretch.h"

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelCore.h"
#include "support/FakeCoreEngine.h"
#include "support/InMemoryPreferencesStore.h"
#include "support/RunTask.h"
#include "support/ScopedStorageBase.h"
#include "TarvoMacCore/LatencyProgressStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace tarvo;

namespace {

constexpr int nodeCount = 50000;
constexpr int step = 5000;

QString nodeName(int n) { return QStringLiteral("node-%1").arg(n); }

AppSnapshot makeSnapshot()
{
    SubscriptionRecord r;
    r.sourceURL = QUrl("https://example.com/sub/token");
    r.rawContent = CompactText(QByteArrayLiteral("{\"outbounds\":[]}"));
    for (int n = 0; n < nodeCount; ++n)
        r.nodes.append(NodeItem{QUuid::createUuid(), nodeName(n), NodeSource::subscription, std::nullopt, std::nullopt});
    r.selectedNodeID = r.nodes.first().id;
    AppSnapshot s;
    s.subscription = r;
    return s;
}

LatencyProgressStore::Progress progressUpTo(int count)
{
    LatencyProgressStore::Progress p;
    for (int n = 0; n < count; ++n)
        p.insert(nodeName(n), 20 + n % 500);
    return p;
}

void BM_LatencyTestLongestPoll(benchmark::State &state)
{
    test::ScopedStorageBase storage;
    auto preferences = std::make_shared<test::InMemoryPreferencesStore>();
    AppStateStore(*preferences).save(makeSnapshot());
    double worst = 0;
    double worstCpu = 0;
    for (auto _ : state) {
        LatencyProgressStore::clear();
        auto engine = std::make_shared<test::FakeCoreEngine>();
        engine->setGated(test::FakeCoreEngine::Method::testLatency, true);
        auto controller = std::make_unique<AppViewModel>(benchDependencies(preferences, engine));
        AppViewModel::Core &core = controller->coreForTesting();
        core.launchBootstrapFinished = true;
        core.setSession(ConnectionState::connected(ReferenceDate(1)),
                        TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));

        controller->testAllLatency();
        // Measured from the accepted start on: the polls, not the button.
        std::atomic<bool> stop = false;
        std::thread probe;
        const LongestStretch stretch = measureLongestStretch(
            [&] {
                // The probe's side: a result file that grows while the test runs.
                probe = std::thread([&stop] {
                    for (int count = step; count <= nodeCount && !stop; count += step) {
                        LatencyProgressStore::write(progressUpTo(count));
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    }
                });
            },
            [&] { return controller->subscription()->nodes.last().latencyMilliseconds.has_value(); });
        const double longest = stretch.wallMilliseconds;
        const double longestCpu = stretch.cpuMilliseconds;
        stop = true;
        probe.join();
        engine->release(test::FakeCoreEngine::Method::testLatency);
        if (!test::waitUntil([&] { return !controller->isTestingLatency(); }, std::chrono::seconds(60))) {
            state.SkipWithError("the latency test never ended");
            return;
        }
        if (!controller->subscription()->nodes.last().latencyMilliseconds) {
            state.SkipWithError("progress never shown");
            return;
        }
        worst = std::max(worst, longest);
        worstCpu = std::max(worstCpu, longestCpu);
        controller.reset();
        QCoreApplication::processEvents();
    }
    state.counters["longestPollMs"] = worst;
    state.counters["longestPollCpuMs"] = worstCpu;
}

void BM_BaselineOneProgressParse(benchmark::State &state)
{
    test::ScopedStorageBase storage;
    LatencyProgressStore::write(progressUpTo(nodeCount));
    for (auto _ : state)
        benchmark::DoNotOptimize(LatencyProgressStore::read());
    LatencyProgressStore::clear();
}

BENCHMARK(BM_LatencyTestLongestPoll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BaselineOneProgressParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BaselineReporter reporter;
    reporter.runAll(argc, argv);
    printStretchReport({"one read of the 50,000-entry progress file:        ",
                        "latency test, longest poll, main thread's CPU time: ",
                        "latency test, longest poll, wall time:              ", "x one read", 16.0, "16 ms frame"},
                       reporter.milliseconds("BM_BaselineOneProgressParse"),
                       reporter.counter("BM_LatencyTestLongestPoll", "longestPollCpuMs"),
                       reporter.counter("BM_LatencyTestLongestPoll", "longestPollMs"));
    return 0;
}
