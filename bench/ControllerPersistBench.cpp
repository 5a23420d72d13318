// Main-thread cost of the controller's saves and latency updates with a
// subscription of 50,000 nodes, over the file-backed preferences store:
// persist() when only the connection state or the log changed, a node
// selection (which saves), and the application of a latency progress
// dictionary of 50,000 entries; beside one QSaveFile write of the same
// snapshot bytes. A save is encoded and written off the main thread: the
// timed part is the main thread's, and each save is awaited (untimed)
// before the next. The same saves over preferences in memory show what is
// encoding and what is the write. Prints the ratios and the 16 ms frame
// budget at the end.
#include "BaselineReporter.h"
#include "BenchDependencies.h"

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelCore.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/InMemoryPreferencesStore.h"
#include "support/RunTask.h"
#include "support/ScopedStorageBase.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace tarvo;

namespace {

// Sizes the node list, the raw text and both latency maps alike. It must stay above zero, because
// makeSnapshot() takes the first node as the selected one.
constexpr int nodeCount = 50000;

AppSnapshot makeSnapshot()
{
    SubscriptionRecord r;
    r.sourceURL = QUrl("https://example.com/sub/token");
    QString raw = QStringLiteral("{\"outbounds\":[");
    for (int n = 0; n < nodeCount; ++n) {
        raw += QStringLiteral("{\"tag\":\"node-%1\",\"type\":\"vless\",\"server\":\"h%1.example.com\"},").arg(n);
        r.nodes.append(NodeItem{QUuid::createUuid(), QStringLiteral("node-%1").arg(n), NodeSource::subscription,
                                n % 400, ReferenceDate(790000000.0 + n)});
    }
    raw += "{}]}";
    r.rawContent = CompactText(raw.toUtf8());
    r.selectedNodeID = r.nodes.first().id;
    r.importedAt = ReferenceDate(790000000.25);
    AppSnapshot s;
    s.subscription = r;
    for (int n = 0; n < 50; ++n)
        s.diagnostics.append(
            DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(n), "app", QStringLiteral("line %1").arg(n)));
    return s;
}

// Built on the first call and shared by all rigs and the QSaveFile baseline, so they work on equal
// data. Callers reach it before their timed loop, which keeps the building out of the results.
const AppSnapshot &snapshot()
{
    static const AppSnapshot s = makeSnapshot();
    return s;
}

// A controller over the given preferences, loaded from the 50,000-node snapshot.
struct Rig {
    explicit Rig(bool onDisk)
    {
        if (onDisk)
            preferences = std::make_shared<FilePreferencesStore>(dir.path() + "/prefs");
        else
            preferences = std::make_shared<test::InMemoryPreferencesStore>();
        AppStateStore(*preferences).save(snapshot());
        controller = std::make_unique<AppViewModel>(benchDependencies(preferences));
        test::runTask(controller->coreForTesting().persistAndAwait()); // the node encoding is made once here
    }
    AppViewModel::Core &core() { return controller->coreForTesting(); }

    // Members are destroyed in reverse order: the controller goes first, then the preferences, and
    // the directories they may still use go last. Keep the controller at the end.
    test::ScopedStorageBase storage;
    QTemporaryDir dir;
    std::shared_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppViewModel> controller;
};

void persistStateOnly(benchmark::State &state, bool onDisk)
{
    Rig rig(onDisk);
    int round = 0;
    for (auto _ : state) {
        if (++round % 2)
            rig.core().setConnectionState(ConnectionState::failed(QStringLiteral("x%1").arg(round)));
        else
            rig.core().appendDiagnostic(DiagnosticCategory::app, QStringLiteral("line %1").arg(round));
        const Completion<bool> saving = rig.core().persist();
        state.PauseTiming();
        const auto awaiting = [](Completion<bool> done) -> QCoro::Task<bool> { co_return co_await done; };
        const bool saved = test::runTask(awaiting(saving));
        state.ResumeTiming();
        if (!saved)
            state.SkipWithError("save failed");
    }
}

void BM_PersistStateOnly(benchmark::State &state) { persistStateOnly(state, true); }
void BM_PersistStateOnlyInMemory(benchmark::State &state) { persistStateOnly(state, false); }

void selectNodes(benchmark::State &state, bool onDisk)
{
    Rig rig(onDisk);
    const QList<NodeItem> nodes = rig.controller->subscription()->nodes;
    int round = 0;
    for (auto _ : state) {
        rig.controller->selectNode(nodes.at(++round % nodes.size()).id); // saves, as the window's click does
        state.PauseTiming();
        test::waitUntil([&] { return rig.core().savesSettled(); });
        state.ResumeTiming();
    }
}

void BM_PersistAfterSelection(benchmark::State &state) { selectNodes(state, true); }
void BM_PersistAfterSelectionInMemory(benchmark::State &state) { selectNodes(state, false); }

void BM_ApplyLatencyProgress(benchmark::State &state)
{
    Rig rig(false);
    // Two maps with the same keys whose values differ by one: node-0 has 10 and 11, node-299 has
    // 309 and 310. Alternating between them gives every node a new value in each iteration; one
    // map alone would change values only once.
    QMap<QString, qint64> progress[2];
    for (int n = 0; n < nodeCount; ++n) {
        progress[0].insert(QStringLiteral("node-%1").arg(n), 10 + n % 300);
        progress[1].insert(QStringLiteral("node-%1").arg(n), 11 + n % 300);
    }
    int round = 0;
    for (auto _ : state)
        rig.core().applyLatencyPartial(progress[++round % 2]);
}

void BM_BaselineQSaveFile(benchmark::State &state)
{
    QTemporaryDir dir;
    AppSnapshot blanked = snapshot();
    blanked.subscription->rawContent = CompactText();
    const QByteArray json = blanked.toJsonBytes();
    state.counters["snapshotBytes"] = double(json.size());
    for (auto _ : state) {
        QSaveFile f(dir.path() + "/snapshot");
        f.open(QIODevice::WriteOnly);
        f.write(json);
        f.commit();
    }
}

BENCHMARK(BM_PersistStateOnly)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PersistStateOnlyInMemory)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PersistAfterSelection)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PersistAfterSelectionInMemory)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ApplyLatencyProgress)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineQSaveFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BaselineReporter reporter;
    reporter.runAll(argc, argv);
    // Zero when a command line filter left the baseline out. There is then nothing to divide by,
    // and the summary is skipped.
    const double baseline = reporter.seconds("BM_BaselineQSaveFile");
    if (baseline <= 0)
        return 0;
    // Both sides of the ratio are in milliseconds: with a baseline of 0.020 s, a result of 5 ms
    // prints as 0.250 and "under". Exactly 16 ms counts as "OVER".
    const auto line = [&](const char *label, const char *name) {
        const double ms = reporter.milliseconds(name);
        std::printf("%-44s %8.2f ms  %6.3f x QSaveFile  %s 16 ms frame\n", label, ms, ms / (baseline * 1e3),
                    ms < 16.0 ? "under" : "OVER");
    };
    std::printf("\none QSaveFile write of the snapshot bytes:   %8.2f ms (%.0f bytes)\n", baseline * 1e3,
                reporter.counter("BM_BaselineQSaveFile", "snapshotBytes").value_or(0));
    line("persist(), state or log changed, on disk", "BM_PersistStateOnly");
    line("persist(), state or log changed, in memory", "BM_PersistStateOnlyInMemory");
    line("node selection with its save, on disk", "BM_PersistAfterSelection");
    line("node selection with its save, in memory", "BM_PersistAfterSelectionInMemory");
    line("latency progress of 50,000 entries applied", "BM_ApplyLatencyProgress");
    return 0;
}
