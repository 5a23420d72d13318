// An 8 MiB body fetched over loopback HTTPS from nginx, once by the own
// HTTP client (TarvoDirectGET) and once by the curl command line tool run as
// a process (so curl's time includes starting it), against the same server
// with the same per-run certificate authority. Prints both times per fetch
// and the ratio at the end.
#include "BaselineReporter.h"

#include "TarvoMacCore/TarvoDirectGET.h"
#include "platform/TlsTrust.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"
#include "support/TestCertificateAuthority.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace tarvo;

namespace {

constexpr qint64 kBodySize = 8 * 1024 * 1024;

struct Server {
    test::NginxFixture nginx;
    quint16 port = 0;
    QString caPath;

    Server()
    {
        auto &ca = test::TestCertificateAuthority::shared();
        ca.trust();
        caPath = ca.caCertificatePath();
        nginx.addHttpsListener(ca.serverCertificate({QStringLiteral("tarvo.test")}, {QStringLiteral("127.0.0.1")}));
        QByteArray body(kBodySize, Qt::Uninitialized);
        for (qint64 i = 0; i < kBodySize; ++i)
            body[i] = char('a' + (i * 7919) % 26);
        nginx.writeFile(QStringLiteral("big.bin"), body);
        nginx.start();
        port = nginx.httpsPort(0);
        TarvoDirectGET::setHostResolver([](const QString &) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("127.0.0.1");
        });
    }

    QString url() const { return QStringLiteral("https://tarvo.test:%1/big.bin").arg(port); }
};

Server *server = nullptr;

void BM_DirectGET(benchmark::State &state)
{
    for (auto _ : state) {
        const auto response = test::runTask(
            TarvoDirectGET::get(QUrl(server->url()), {}, 30, kBodySize, 5), std::chrono::seconds(60));
        if (response.body.size() != kBodySize) {
            state.SkipWithError("short body");
            break;
        }
        benchmark::DoNotOptimize(response.body.constData());
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

void BM_CurlProcess(benchmark::State &state)
{
    const QStringList args = {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                              QStringLiteral("-w"), QStringLiteral("%{time_total}"),
                              QStringLiteral("--cacert"), server->caPath, QStringLiteral("--resolve"),
                              QStringLiteral("tarvo.test:%1:127.0.0.1").arg(server->port), server->url()};
    double transferSeconds = 0;
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), args);
        if (!curl.waitForFinished(60000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        transferSeconds += curl.readAllStandardOutput().trimmed().toDouble();
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
    // curl's own time from connect to the last byte, without starting the process.
    state.counters["transfer_ms"] = benchmark::Counter(transferSeconds * 1000, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DirectGET)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlProcess)->Unit(benchmark::kMillisecond)->UseRealTime();


} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto owned = std::make_unique<Server>();
    server = owned.get();
    // One untimed fetch first: it pays for loading the system roots once.
    test::runTask(TarvoDirectGET::get(QUrl(server->url()), {}, 30, kBodySize, 5), std::chrono::seconds(60));
    BaselineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double own = reporter.milliseconds("BM_DirectGET");
    const double curl = reporter.milliseconds("BM_CurlProcess");
    if (own > 0 && curl > 0) {
        std::printf("\n8 MiB over loopback HTTPS: TarvoDirectGET %.2f ms, curl %.2f ms per fetch\n", own, curl);
        std::printf("TarvoDirectGET / curl: %.3f (below 1 is faster than curl)\n", own / curl);
        if (const auto transfer = reporter.counter("BM_CurlProcess", "transfer_ms"); transfer && *transfer > 0)
            std::printf("curl's own transfer time %.2f ms; TarvoDirectGET / curl transfer: %.3f\n", *transfer,
                        own / *transfer);
    }
    owned.reset();
    benchmark::Shutdown();
    return 0;
}
