// A latency probe of 1,000 nodes whose results the fake daemon prints as
// fast as it can, through the engine with the real latency progress file
// (rewritten whole at most once per poll interval while results come, and at
// the end). Prints the total time and the bytes written to the progress file.
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "app/Engine/TunDaemonEngine.h"
#include "support/FakeProbeDaemon.h"
#include "support/FakeTunDaemon.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>

using namespace tarvo;

namespace {

constexpr int nodeCount = 1000;
// Written by the benchmark body and read by main once the run is over. The body sets them afresh
// in each iteration, so they hold the last probe, not a sum.
double totalMs = 0;
std::atomic<qint64> progressBytes{0};
std::atomic<int> progressWrites{0};
int reachable = 0;

void BM_ProbeThousandNodes(benchmark::State &state)
{
    // Declared first and so destroyed last: the directory outlives the engine and both fakes.
    QTemporaryDir storage;
    TarvoStoragePaths::setBaseDirectoryForTesting(storage.path());
    test::FakeTunDaemon daemon;
    daemon.start();
    test::FakeProbeDaemon probe;
    test::FakeProbeDaemon::Script script;
    script.answerRequest = true;
    script.stderrNoise = false;
    probe.setScript(script);

    TunProbeSpec spec{10808, {}};
    QList<NodeItem> nodes;
    for (int i = 0; i < nodeCount; ++i) {
        const QString tag = QStringLiteral("node-%1").arg(i);
        // The account's tag is also the node's name, so the spec and the node list name the same
        // 1,000 entries, for example "node-7" with "user-7" and "pw-7".
        spec.accounts.append(TunProbeAccount{tag, QStringLiteral("user-%1").arg(i), QStringLiteral("pw-%1").arg(i)});
        NodeItem n;
        n.id = QUuid::createUuid();
        n.name = tag;
        nodes.append(n);
    }

    TunDaemonEngine::Settings s = TunDaemonEngine::Settings::defaults();
    s.socketPath = daemon.socketPath();
    s.expectedPeerUid = test::FakeTunDaemon::peerUid();
    s.connectivityCheckURL = QUrl(QStringLiteral("http://127.0.0.1:9/generate_204")); // loopback only
    s.daemonExecutablePath = probe.executablePath();
    s.scheduleGeoUpdate = [](const TunDaemonClient &) {};
    s.progressSink = [](const ProbeProcessRunner::Results &results) {
        LatencyProgressStore::write(results);
        // What the store writes: the map as one compact JSON object.
        QJsonObject o;
        // Encodes the map a second time just to count its bytes. Each call gets counted whole: a
        // map {"node-7":42} adds 13 bytes, and a later one that also holds "node-8":50 adds 25,
        // for 38 in all.
        for (auto it = results.begin(); it != results.end(); ++it)
            o.insert(it.key(), it.value());
        progressBytes += QJsonDocument(o).toJson(QJsonDocument::Compact).size();
        ++progressWrites;
    };
    TunDaemonEngine engine(s);
    // Queued before the fetch below so that the reply is ready. It is the only way the engine gets
    // the accounts, since testLatency is passed the nodes but not the spec. The exchange stays
    // outside the timed loop.
    daemon.enqueue(test::FakeTunDaemon::Action::reply(
        QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("running"), true}, {QStringLiteral("probe"), spec.toJson()}}));
    test::runTask(engine.fetchSessionSnapshot());

    for (auto _ : state) {
        progressBytes = 0;
        progressWrites = 0;
        // Drops the previous progress before the clock starts, so clearing is not part of totalMs.
        LatencyProgressStore::clear();
        const auto start = std::chrono::steady_clock::now();
        const auto ms = test::runTask(engine.testLatency(nodes, CompactText(), TunnelMode::rule, std::nullopt),
                                      std::chrono::minutes(5));
        totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        reachable = 0;
        for (const auto &m : ms)
            reachable += m.isReachable ? 1 : 0;
    }
    state.counters["progress_bytes"] = double(progressBytes);
    // Ends the override while the temporary directory still exists; it is removed when this
    // function returns.
    TarvoStoragePaths::setBaseDirectoryForTesting(std::nullopt);
}
// Real time, because CPU time of the calling thread would leave out its waits for the probe
// process.
BENCHMARK(BM_ProbeThousandNodes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // If a command-line filter leaves the benchmark out, this still prints, with zeros for the
    // time, the reachable nodes and the writes.
    std::printf("\nprobe of %d nodes: %.1f ms total, %d reachable\n", nodeCount, totalMs, reachable);
    std::printf("progress file: %d writes, %lld bytes written\n", progressWrites.load(),
                static_cast<long long>(progressBytes.load()));
    return 0;
}
