// The main thread while a subscription of 20,000 nodes (8 MiB) is imported
// from nginx: from the typed import to the adopted, saved record, the
// longest stretch the main thread spent without returning to its event loop
// (the window cannot redraw during it). Beside it, one parse of the same
// document on the calling thread, the work that used to run there. Prints
// the ratio and the 50 ms goal.
#include "BaselineReporter.h"
#include "BusyStretchMeter.h"

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelCore.h"
#include "app/Services/StrictUtf8.h"
#include "app/Services/SubscriptionParser.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/FakeCoreEngine.h"
#include "support/NginxFixture.h"
#include "support/ScopedStorageBase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>

using namespace tarvo;

namespace {

constexpr int nodeCount = 20000;

// About 8 MiB (just under the importer's limit) of sing-box JSON.
const QByteArray &document()
{
    static const QByteArray bytes = [] {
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
        QTemporaryDir prefs;
        AppViewModelDependencies deps;
        deps.preferences = std::make_shared<FilePreferencesStore>(prefs.path());
        deps.engine = std::make_shared<test::FakeCoreEngine>();
        deps.armStallWatchdog = [](const QString &) {};
        deps.disarmStallWatchdog = [] {};
        auto controller = std::make_unique<AppViewModel>(deps);
        QCoreApplication::processEvents();
        state.ResumeTiming();

        QEventLoop loop;
        bool started = false;
        std::unique_ptr<BusyStretchMeter> meter;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (started && !controller->isImporting())
                loop.quit();
            started = started || controller->isImporting();
        });
        meter = std::make_unique<BusyStretchMeter>();
        controller->importFromScannedCode(server().url());
        poll.start();
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        loop.exec();
        poll.stop();
        const double longest = meter->longestMilliseconds();
        const double longestCpu = meter->longestCpuMilliseconds();
        meter.reset();

        state.PauseTiming();
        if (!controller->subscription() || controller->subscription()->nodes.size() != nodeCount) {
            const QString why = controller->noticeAlert() ? controller->noticeAlert()->message : QString();
            state.SkipWithError(("import failed: " + why.toStdString()).c_str());
            return;
        }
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
    const double parse = reporter.milliseconds("BM_BaselineOneParse");
    const std::optional<double> worst = reporter.counter("BM_ImportLongestMainThreadStretch", "longestStretchMs");
    const std::optional<double> cpu = reporter.counter("BM_ImportLongestMainThreadStretch", "longestStretchCpuMs");
    const std::optional<double> mean = reporter.counter("BM_ImportLongestMainThreadStretch", "meanLongestStretchMs");
    if (parse <= 0 || !worst || !cpu)
        return 0;
    std::printf("\none decode and parse of the %.1f MiB document:        %8.2f ms\n", document().size() / 1048576.0,
                parse);
    std::printf("import, longest stretch, main thread's CPU time:    %8.2f ms  %6.3f x one parse  %s 50 ms goal\n",
                *cpu, *cpu / parse, *cpu < 50.0 ? "under" : "OVER");
    std::printf("import, longest stretch, wall time (worst / mean): %8.2f / %.2f ms  %6.3f x one parse  (with the "
                "load of the machine)\n",
                *worst, mean.value_or(0), *worst / parse);
    return 0;
}
