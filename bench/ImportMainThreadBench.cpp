// The main thread while a subscription of 20,000 nodes (8 MiB) is imported
// from nginx: from the typed import to the adopted, saved record, the
// longest stretch the main thread spent without returning to its event loop
// (the window cannot redraw during it). Beside it, one parse of the same
// document on the calling thread, the work that used to run there. Prints
// the ratio and the 50 ms goal.
#include "BaselineReporter.h"
#include "BenchDependencies.h"
#include "LongestStretch.h"

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelCore.h"
#include "app/Services/StrictUtf8.h"
#include "app/Services/SubscriptionParser.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/NginxFixture.h"
#include "support/ScopedStorageBase.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace tarvo;

namespace {

// Imports over loopback HTTP from one shared nginx, lets the event loop run until the controller
// is idle again and keeps the longest stretch of each round. The same cached document is served to
// the import and handed to the baseline parse, so the ratio compares equal input. Both benchmarks
// leave their figures with the reporter, which main can read only after the runs have ended.
constexpr int nodeCount = 20000;

// About 8 MiB (just under the importer's limit) of sing-box JSON.
const QByteArray &document()
{
    static const QByteArray bytes = [] {
        // The padding sets the document's size: a node with a five-digit number takes 394 bytes
        // with its comma, 300 of them padding, so 20,000 nodes come to about 7.9 million bytes.
        const QByteArray padding(300, 'p');
        QByteArray out = "{\"outbounds\":[";
        for (int n = 0; n < nodeCount; ++n) {
            if (n)
                out += ',';
            out += "{\"type\":\"vless\",\"tag\":\"node-" + QByteArray::number(n) + "\",\"server\":\"h"
                   + QByteArray::number(n) + ".example.com\",\"server_port\":443,\"uuid\":\"" + padding + "\"}";
        }
        out += "],\"tarvo\":{\"dns\":{\"resolver\":[\"https://1.1.1.1/dns-query\"]}}}";
        return out;
    }();
    return bytes;
}

struct Server {
    Server()
    {
        nginx.writeFile("sub/big.json", document());
        nginx.start();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/sub/big.json").arg(nginx.httpPort()); }
    test::NginxFixture nginx;
};

Server &server()
{
    // Built on the first call and kept until the process ends, so all rounds import from the same
    // server and the file is written once.
    static Server s;
    return s;
}

void BM_ImportLongestMainThreadStretch(benchmark::State &state)
{
    test::ScopedStorageBase storage;
    double worst = 0;
    double worstCpu = 0;
    double sum = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets an empty preferences directory and a new controller. The directory is
        // declared first so that it outlives the controller on the early return too.
        QTemporaryDir prefs;
        auto controller =
            std::make_unique<AppViewModel>(benchDependencies(std::make_shared<FilePreferencesStore>(prefs.path())));
        // Runs what the constructor left in the event queue, so that work is not counted as part
        // of the import.
        QCoreApplication::processEvents();
        state.ResumeTiming();

        bool started = false;
        const LongestStretch stretch = measureLongestStretch(
            [&] { controller->importFromScannedCode(server().url()); },
            [&] {
                // An idle controller is not importing either, so the wait may end only on the
                // change from importing to idle: the first poll that sees the import sets the
                // flag, a later one that no longer sees it returns true.
                if (started && !controller->isImporting())
                    return true;
                started = started || controller->isImporting();
                return false;
            });
        const double longest = stretch.wallMilliseconds;
        const double longestCpu = stretch.cpuMilliseconds;

        state.PauseTiming();
        // An import that failed or came out short would give a flattering figure, so any count
        // other than 20,000 ends the run with an error before the counters are set.
        if (!controller->subscription() || controller->subscription()->nodes.size() != nodeCount) {
            const QString why = controller->noticeAlert() ? controller->noticeAlert()->message : QString();
            state.SkipWithError(("import failed: " + why.toStdString()).c_str());
            return;
        }
        // The two maxima are kept apart and may come from different rounds.
        worst = std::max(worst, longest);
        worstCpu = std::max(worstCpu, longestCpu);
        sum += longest;
        ++rounds;
        controller.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longestStretchMs"] = worst;
    state.counters["longestStretchCpuMs"] = worstCpu;
    state.counters["meanLongestStretchMs"] = rounds ? sum / rounds : 0;
}

void BM_BaselineOneParse(benchmark::State &state)
{
    const SubscriptionParser parser = SubscriptionParser::standard();
    for (auto _ : state) {
        // Decoding belongs to the measured work, so it is repeated each time. The dereference
        // needs a decoded value; the document is plain ASCII and so valid UTF-8.
        const std::optional<QString> text = StrictUtf8::decode(document());
        benchmark::DoNotOptimize(parser.parseNodes(*text));
    }
}

BENCHMARK(BM_ImportLongestMainThreadStretch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BaselineOneParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BaselineReporter reporter;
    reporter.runAll(argc, argv);
    // The mean is set together with the two worst values, and printStretchReport prints nothing
    // without those, so the fallback of 0 does not reach the output.
    const std::optional<double> mean = reporter.counter("BM_ImportLongestMainThreadStretch", "meanLongestStretchMs");
    printStretchReport({QString::asprintf("one decode and parse of the %.1f MiB document:        ",
                                          document().size() / 1048576.0)
                            .toStdString(),
                        "import, longest stretch, main thread's CPU time:    ",
                        "import, longest stretch, wall time (worst / mean): ", "x one parse", 50.0, "50 ms goal"},
                       reporter.milliseconds("BM_BaselineOneParse"),
                       reporter.counter("BM_ImportLongestMainThreadStretch", "longestStretchCpuMs"),
                       reporter.counter("BM_ImportLongestMainThreadStretch", "longestStretchMs"), mean.value_or(0));
    return 0;
}
