// Reading a 22 MB tunnel diagnostics file (about 100,000 entries) through
// the store, against one QJsonDocument parse of the same bytes: the read
// (lock, file, strict check, values, entries) should cost at most twice the
// parse. Prints the ratios at the end.
#include "BaselineReporter.h"

#include "TarvoMacCore/StrictJson.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "app/Tunnel/TunnelDiagnosticsStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tarvo;

namespace {

// The loop that fills the file stops once this size is reached, so the result runs over by at most
// one entry and the closing bracket. The extra 1024 bytes reserved cover that without a
// reallocation.
constexpr qsizetype targetBytes = 22 * 1000 * 1000;

// Entries as the tunnel side writes them: mostly ASCII, some Chinese text,
// an escape now and then.
const QByteArray &fileBytes()
{
    // Built on the first call and shared afterwards, so within one run the benchmarks work on
    // identical bytes. The ids are random, so the content differs from run to run.
    static const QByteArray bytes = [] {
        QByteArray out;
        out.reserve(targetBytes + 1024);
        out += '[';
        for (int n = 0; out.size() < targetBytes; ++n) {
            if (n)
                out += ',';
            // Steps of 0.125 are exact in binary, so the timestamps stay short: n = 1 gives
            // 790000000.125.
            out += R"({"id":")" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper() + R"(","timestamp":)"
                + QByteArray::number(790000000.0 + n * 0.125, 'g', 17) + R"(,"category":")"
                + (n % 3 ? "tunnel" : "xray") + R"(","message":")";
            // One entry in five carries the non-ASCII text. In the other branch the doubled
            // backslash puts a two-character JSON escape into the file, since a raw line break
            // inside a string is not valid JSON.
            if (n % 5 == 0)
                out += "\xE8\xBF\x9E\xE6\x8E\xA5\xE5\xA4\xB1\xE8\xB4\xA5: x509: certificate has expired or is not yet valid";
            else
                out += "connect failed: dial tcp 203.0.113.7:443: i/o timeout while handshaking with node-"
                    + QByteArray::number(n) + " after 3 retries\\n(core 1.8.4)";
            out += "\"}";
        }
        out += ']';
        return out;
    }();
    return bytes;
}

class DiagnosticsFile {
public:
    // Must run before the store loads, because it redirects the support directory and then puts
    // the file there. The local QFile closes on return, which flushes the data.
    DiagnosticsFile()
    {
        TarvoStoragePaths::setBaseDirectoryForTesting(m_dir.path());
        QFile f(*TarvoStoragePaths::supportFile(u"tunnel-diagnostics.json"));
        if (!f.open(QIODevice::WriteOnly) || f.write(fileBytes()) != fileBytes().size())
            std::abort();
    }
    // The body runs before m_dir is destroyed, so the override is gone by the time the folder is
    // deleted.
    ~DiagnosticsFile() { TarvoStoragePaths::setBaseDirectoryForTesting(std::nullopt); }

private:
    QTemporaryDir m_dir;
};

void BM_QJsonDocumentParse(benchmark::State &state)
{
    const QByteArray &bytes = fileBytes();
    for (auto _ : state) {
        // The document is also destroyed inside the loop, so freeing it counts towards the
        // baseline.
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_StrictCheck(benchmark::State &state)
{
    const QByteArray &bytes = fileBytes();
    for (auto _ : state) {
        auto result = StrictJson::check(bytes);
        if (!result.ok())
            state.SkipWithError("check failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The values built without Qt's reader, for the choice between the two.
void BM_StrictParseOwnBuilder(benchmark::State &state)
{
    const QByteArray &bytes = fileBytes();
    for (auto _ : state) {
        QJsonValue value = StrictJson::parseWithOwnBuilder(bytes);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_StoreLoad(benchmark::State &state)
{
    // Declared ahead of the store and outside the loop, so the folder outlives the store and
    // writing the file is not timed.
    DiagnosticsFile file;
    const TunnelDiagnosticsStore store;
    qsizetype count = 0;
    for (auto _ : state) {
        auto entries = store.load();
        count = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    // A load that returns nothing would be quick and make the ratio look good, so it is reported
    // as an error.
    if (count == 0)
        state.SkipWithError("nothing read");
    state.counters["entries"] = static_cast<double>(count);
    state.SetBytesProcessed(state.iterations() * fileBytes().size());
}

// Each benchmark is registered under its function name, and main looks the times up by these same
// strings, so rename both together.
BENCHMARK(BM_QJsonDocumentParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParseOwnBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // This call also builds the bytes, which keeps that cost out of the first benchmark's time.
    std::printf("file: %lld bytes\n", static_cast<long long>(fileBytes().size()));
    BaselineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double parse = reporter.seconds("BM_QJsonDocumentParse");
    // A ratio needs two positive times. With 0.100 s for the parse and 0.180 s for the load it
    // prints 1.80; missing the goal does not change the exit code.
    if (parse > 0) {
        for (const char *name : {"BM_StrictCheck", "BM_StrictParseOwnBuilder", "BM_StoreLoad"}) {
            const double t = reporter.seconds(name);
            if (t > 0)
                std::printf("%s: %.1f ms, one QJsonDocument parse: %.1f ms, ratio %.2f%s\n", name, t * 1e3, parse * 1e3,
                            t / parse, std::string(name) == "BM_StoreLoad" ? " (goal: at most 2)" : "");
        }
    }
    benchmark::Shutdown();
    return 0;
}
