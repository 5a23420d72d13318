// Cost of saving and loading the application state over the file-backed
// preferences store, for a subscription of 5,000 nodes with an 8 MiB raw
// text: once with the raw text changed before every save, once unchanged
// (only a node's latency changes), beside the baseline of writing the same
// bytes once with QSaveFile. Prints the ratios at the end.
#include "BaselineReporter.h"

#include "TarvoMacCore/JsonCoding.h"
#include "app/Persistence/AppStateStore.h"
#include "platform/linux/FilePreferencesStore.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace tarvo;

namespace {

// Must stay above zero: makeSnapshot() takes the first node as the selected one.
constexpr int nodeCount = 5000;
constexpr qsizetype rawSize = 8 * 1024 * 1024;

AppSnapshot makeSnapshot()
{
    QString raw;
    raw.reserve(rawSize);
    raw += "{\"outbounds\":[";
    int i = 0;
    // Stops within 64 characters of the target, so the finished length is close to rawSize, not
    // exact. The text is all ASCII, so characters and UTF-8 bytes count the same.
    while (raw.size() < rawSize - 64)
        raw += QStringLiteral("{\"tag\":\"node-%1\",\"type\":\"vless\",\"server\":\"h%1.example.com\"},").arg(i++);
    // The empty object follows the last entry's trailing comma, which keeps the text valid JSON.
    raw += "{}]}";
    SubscriptionRecord r;
    r.sourceURL = QUrl("https://example.com/sub/token");
    r.rawContent = CompactText(raw.toUtf8());
    // Built apart from the raw text, which holds far more entries than nodeCount. The n % 400
    // values run from 0 to 399 and start over, so node 400 gets 0 again.
    for (int n = 0; n < nodeCount; ++n)
        r.nodes.append(NodeItem{QUuid::createUuid(), QStringLiteral("node-%1").arg(n), NodeSource::subscription, n % 400,
                                ReferenceDate(790000000.0 + n)});
    r.selectedNodeID = r.nodes.first().id;
    r.importedAt = ReferenceDate(790000000.25);
    AppSnapshot s;
    s.subscription = r;
    for (int n = 0; n < 50; ++n)
        s.diagnostics.append(DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(n), "app", QStringLiteral("line %1").arg(n)));
    return s;
}

// Built once, on the first call, and shared by the benchmarks. Each calls it before its timed
// loop, so building the data is never measured; those that change it work on a copy.
const AppSnapshot &snapshot()
{
    static const AppSnapshot s = makeSnapshot();
    return s;
}

void BM_SaveRawChanged(benchmark::State &state)
{
    QTemporaryDir dir;
    FilePreferencesStore prefs(dir.path());
    AppStateStore store(prefs);
    AppSnapshot s = snapshot();
    const QByteArray raw = s.subscription->rawContent.utf8();
    int round = 0;
    for (auto _ : state) {
        QByteArray changed = raw;
        // This write detaches the copy from raw, so the timed pass includes duplicating the whole
        // text. Index 10 is the "s" of "outbounds", so the length and the JSON stay intact. Rounds
        // 0, 25 and 26 write a, z and a: two saves in a row always differ.
        changed[10] = char('a' + (round++ % 26));
        s.subscription->rawContent = CompactText(changed);
        s.subscription->nodes[0].latencyMilliseconds = round;
        if (!store.save(s))
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * rawSize);
}

void BM_SaveRawUnchanged(benchmark::State &state)
{
    QTemporaryDir dir;
    FilePreferencesStore prefs(dir.path());
    AppStateStore store(prefs);
    AppSnapshot s = snapshot();
    // Saved once outside the timing, so that even the first timed save finds this raw text already
    // stored.
    store.save(s);
    int round = 0;
    for (auto _ : state) {
        s.subscription->nodes[0].latencyMilliseconds = ++round;
        if (!store.save(s))
            state.SkipWithError("save failed");
    }
}

void BM_Load(benchmark::State &state)
{
    QTemporaryDir dir;
    {
        FilePreferencesStore prefs(dir.path());
        // The writing store ends with this block, before the first timed load.
        AppStateStore(prefs).save(snapshot());
    }
    for (auto _ : state) {
        // A fresh store each time: a launch reads from disk, not a cache.
        FilePreferencesStore prefs(dir.path());
        const AppSnapshot loaded = AppStateStore(prefs).load();
        benchmark::DoNotOptimize(loaded.subscription->nodes.size());
    }
}

void BM_BaselineQSaveFile(benchmark::State &state)
{
    QTemporaryDir dir;
    AppSnapshot blanked = snapshot();
    const QByteArray raw = blanked.subscription->rawContent.utf8();
    // raw was taken out above; blanking it here keeps the text from being counted again inside the
    // snapshot's JSON.
    blanked.subscription->rawContent = CompactText();
    const QByteArray json = JsonCoding::compactBytes(blanked.toJson());
    for (auto _ : state) {
        for (const auto &[name, bytes] : {std::pair{"raw", raw}, std::pair{"snapshot", json}}) {
            QSaveFile f(dir.path() + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            // QSaveFile writes to a temporary file and puts it in place on commit, so later rounds
            // replace the two files of the first.
            f.commit();
        }
    }
}

// MinTime adds a "/min_time" suffix to the reported name; the reporter cuts names at the first
// "/", so the lookups in main() use the bare function names.
BENCHMARK(BM_SaveRawChanged)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveRawUnchanged)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineQSaveFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BaselineReporter reporter;
    reporter.runAll(argc, argv);
    const auto get = [&](const char *name) { return reporter.seconds(name); };
    const double changed = get("BM_SaveRawChanged");
    const double unchanged = get("BM_SaveRawUnchanged");
    const double baseline = get("BM_BaselineQSaveFile");
    // A benchmark that was filtered out or failed reads as 0, so both divisors are checked first.
    // With 40 ms changed and 4 ms unchanged, the first ratio prints 0.100.
    if (changed > 0 && baseline > 0) {
        std::printf("\nsave, raw text unchanged / changed:   %.3f\n", unchanged / changed);
        std::printf("save, raw text changed / QSaveFile:   %.3f\n", changed / baseline);
        std::printf("save, raw text unchanged / QSaveFile: %.3f\n", unchanged / baseline);
        std::printf("load / QSaveFile:                     %.3f\n", get("BM_Load") / baseline);
    }
    return 0;
}
