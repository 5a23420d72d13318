// Cost of hostile input that a launch or a paste may meet: a stored
// snapshot of 64 MiB whose node list is made of tiny elements, each of a
// few shapes (and a log of them), loaded through the file-backed store. The baseline is loading
// a snapshot of the same size whose list is one long name (its bytes read
// and one string made). Prints each shape's peak memory and time against
// the baseline's, and a list of 50,000 good nodes for comparison.
#include "support/ProcessMemory.h"
#include "BaselineReporter.h"

#include "app/Persistence/AppStateStore.h"
#include "platform/linux/FilePreferencesStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tarvo;

namespace {

constexpr qsizetype listBytes = 64ll * 1024 * 1024;



QByteArray snapshotWithList(const QByteArray &list)
{
    return R"({"subscription":{"sourceURL":"https://h.example/s","rawContent":"","importedAt":1,"nodes":)" + list + "}}";
}

QByteArray repeatedList(const QByteArray &element)
{
    const qsizetype count = listBytes / (element.size() + 1);
    return "[" + (element + ",").repeated(count - 1) + element + "]";
}

void measureLoad(benchmark::State &state, const QByteArray &snapshot, bool expectNodes)
{
    QTemporaryDir dir;
    {
        FilePreferencesStore prefs(dir.path());
        AppStateStore store(prefs);
        prefs.setData(store.snapshotKey(), snapshot);
    }
    long peakKiB = 0;
    for (auto _ : state) {
        FilePreferencesStore prefs(dir.path());
        const long before = tarvo::test::resetPeakResidentKiB();
        const AppSnapshot loaded = AppStateStore(prefs).load();
        peakKiB = std::max(peakKiB, tarvo::test::processStatusKiB("VmHWM") - before);
        if (loaded.subscription.has_value() != expectNodes)
            state.SkipWithError("unexpected outcome");
    }
    const double fileMiB = double(snapshot.size()) / (1024 * 1024);
    state.counters["file_MiB"] = fileMiB;
    state.counters["peak_MiB"] = double(peakKiB) / 1024;
    state.counters["peak_per_file"] = double(peakKiB) / 1024 / fileMiB;
}

const QByteArray goodNode = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","source":"selector"})";

void BM_BaselineOneLongName(benchmark::State &state)
{
    const QByteArray list = "[" + goodNode.left(goodNode.size() - 1).replace(R"("n")", "\"" + QByteArray(listBytes, 'n') + "\"") + "}]";
    measureLoad(state, snapshotWithList(list), true);
}
void BM_Numbers(benchmark::State &state)
{
    measureLoad(state, snapshotWithList(repeatedList("0")), false);
}
void BM_EmptyObjects(benchmark::State &state)
{
    measureLoad(state, snapshotWithList(repeatedList("{}")), false);
}
void BM_EmptyArrays(benchmark::State &state)
{
    measureLoad(state, snapshotWithList(repeatedList("[]")), false);
}
void BM_GoodNodesThenNumbers(benchmark::State &state)
{
    QByteArray list = repeatedList("0");
    list.replace(0, 1, "[" + (goodNode + ",").repeated(1000));
    measureLoad(state, snapshotWithList(list), false);
}
// One node, wide with small unknown members and a bad id at its end.
void BM_WideBadNode(benchmark::State &state)
{
    const QByteArray member = R"("w":[0],)";
    const QByteArray list = "[{" + member.repeated(listBytes / member.size()) + R"("id":{},"name":"n","source":"x"}])";
    measureLoad(state, snapshotWithList(list), false);
}
// Tiny members beside the list, which the reader ignores.
void BM_UnknownMemberOfNumbers(benchmark::State &state)
{
    QByteArray snapshot = snapshotWithList("[]");
    snapshot.insert(1, R"("junk":)" + repeatedList("0") + ",");
    measureLoad(state, snapshot, true);
}

// The same shapes as the application log beside an empty node list.
void BM_LogOfNumbers(benchmark::State &state)
{
    QByteArray snapshot = snapshotWithList("[]");
    snapshot.insert(1, R"("diagnostics":)" + repeatedList("0") + ",");
    measureLoad(state, snapshot, false);
}
void BM_LogOfEmptyObjects(benchmark::State &state)
{
    QByteArray snapshot = snapshotWithList("[]");
    snapshot.insert(1, R"("diagnostics":)" + repeatedList("{}") + ",");
    measureLoad(state, snapshot, false);
}

// A snapshot that is itself a list of numbers.
void BM_TopLevelNumbers(benchmark::State &state)
{
    measureLoad(state, repeatedList("0"), false);
}

// For comparison: a list a user has, 50,000 nodes with latencies, read whole.
void BM_FiftyThousandGoodNodes(benchmark::State &state)
{
    QByteArray list = "[";
    for (int i = 0; i < 50'000; ++i)
        list += (i ? "," : "") + QByteArray(R"({"id":")") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1()
            + R"(","name":"node-)" + QByteArray::number(i) + R"(","source":"subscription","latencyMilliseconds":)"
            + QByteArray::number(i % 400) + R"(,"lastTestedAt":790000000.5})";
    measureLoad(state, snapshotWithList(list + "]"), true);
}

BENCHMARK(BM_BaselineOneLongName)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Numbers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmptyObjects)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmptyArrays)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GoodNodesThenNumbers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WideBadNode)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnknownMemberOfNumbers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogOfNumbers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogOfEmptyObjects)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TopLevelNumbers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FiftyThousandGoodNodes)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BaselineReporter reporter;
    reporter.runAll(argc, argv);
    const char *baseline = "BM_BaselineOneLongName";
    const double baseSeconds = reporter.seconds(baseline);
    const double basePeak = reporter.counter(baseline, "peak_MiB").value_or(0);
    if (baseSeconds <= 0 || basePeak <= 0)
        return 0;
    std::printf("\n%-28s %12s %12s\n", "hostile snapshot", "peak/base", "time/base");
    for (const char *name : {"BM_Numbers", "BM_EmptyObjects", "BM_EmptyArrays", "BM_GoodNodesThenNumbers",
                             "BM_WideBadNode", "BM_UnknownMemberOfNumbers", "BM_LogOfNumbers",
                             "BM_LogOfEmptyObjects", "BM_TopLevelNumbers", "BM_FiftyThousandGoodNodes"}) {
        const auto peak = reporter.counter(name, "peak_MiB");
        if (!peak)
            continue;
        std::printf("%-28s %12.3f %12.3f\n", name + 3, *peak / basePeak, reporter.seconds(name) / baseSeconds);
    }
    return 0;
}
