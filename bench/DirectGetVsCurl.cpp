// An 8 MiB body fetched over loopback HTTPS from nginx, once by the own
// HTTP client (TarvoDirectGET) and once by the curl command line tool run as
// a process (so curl's time includes starting it), against the same server
// with the same per-run certificate authority. Prints both times per fetch
// and the ratio at the end, and the same for a 1-byte body: what a fetch
// costs besides moving the body (connection, TLS handshake, set-up). curl runs
// twice: as it comes, keeping the system TLS policy's key-exchange group
// order as the own client does, and offering X25519 first: the handshake's
// share of a fetch depends on that order (P-384 first is several times the
// cost of X25519 in OpenSSL 3.0).
//
// The run trusts its own authority besides the system's, which makes every
// connection build a trust store of all system roots (curl here loads only
// the one --cacert file; the product, adding no roots, loads a root from the
// system directory only when a chain needs it). That test-only cost is
// measured on its own and printed beside the ratio, not taken out of it.
#include "BaselineReporter.h"

#include "TarvoMacCore/TarvoDirectGET.h"
#include "platform/TlsTrust.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"
#include "support/TestCertificateAuthority.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <openssl/x509_vfy.h>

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
        nginx.writeFile(QStringLiteral("one.bin"), "1");
        nginx.start();
        port = nginx.httpsPort(0);
        TarvoDirectGET::setHostResolver([](const QString &) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("127.0.0.1");
        });
    }

    QString url(const char *file = "big.bin") const
    {
        return QStringLiteral("https://tarvo.test:%1/%2").arg(port).arg(QLatin1String(file));
    }
};

Server *server = nullptr;

void directGET(benchmark::State &state, const char *file, qint64 size)
{
    for (auto _ : state) {
        const auto response = test::runTask(
            TarvoDirectGET::get(QUrl(server->url(file)), {}, 30, kBodySize, 5), std::chrono::seconds(60));
        if (response.body.size() != size) {
            state.SkipWithError("short body");
            break;
        }
        benchmark::DoNotOptimize(response.body.constData());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void curlProcess(benchmark::State &state, const char *file, qint64 size, QStringList args = {})
{
    args += {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
             QStringLiteral("-w"), QStringLiteral("%{time_total}"),
             QStringLiteral("--cacert"), server->caPath, QStringLiteral("--resolve"),
             QStringLiteral("tarvo.test:%1:127.0.0.1").arg(server->port), server->url(file)};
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
    state.SetBytesProcessed(state.iterations() * size);
    // curl's own time from connect to the last byte, without starting the process.
    state.counters["transfer_ms"] = benchmark::Counter(transferSeconds * 1000, benchmark::Counter::kAvgIterations);
}

// What each connection pays to put the configured roots into a fresh
// OpenSSL store, as the TLS toolkit does when a socket starts its handshake.
void BM_TrustStore(benchmark::State &state)
{
    const QList<QSslCertificate> roots = TlsTrust::configuration().caCertificates();
    for (auto _ : state) {
        X509_STORE *store = X509_STORE_new();
        for (const auto &root : roots)
            X509_STORE_add_cert(store, static_cast<X509 *>(root.handle()));
        X509_STORE_free(store);
    }
    state.counters["roots"] = double(roots.size());
}

void BM_DirectGET(benchmark::State &state) { directGET(state, "big.bin", kBodySize); }
void BM_CurlProcess(benchmark::State &state) { curlProcess(state, "big.bin", kBodySize); }
// curl with X25519 first, whatever the system policy's order: what the
// handshake costs with the fastest group.
void BM_CurlProcessX25519(benchmark::State &state)
{
    curlProcess(state, "big.bin", kBodySize, {QStringLiteral("--curves"), QStringLiteral("X25519")});
}
void BM_DirectGETOneByte(benchmark::State &state) { directGET(state, "one.bin", 1); }
void BM_CurlProcessOneByte(benchmark::State &state) { curlProcess(state, "one.bin", 1); }

BENCHMARK(BM_DirectGET)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlProcessX25519)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectGETOneByte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlProcessOneByte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrustStore)->Unit(benchmark::kMillisecond)->UseRealTime();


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
    if (const auto sameGroup = reporter.counter("BM_CurlProcessX25519", "transfer_ms"); own > 0 && sameGroup && *sameGroup > 0)
        std::printf("curl offering X25519 first (the own client keeps the system order): transfer time %.2f ms; TarvoDirectGET / that: %.3f\n",
                    *sameGroup, own / *sameGroup);
    const double ownOne = reporter.milliseconds("BM_DirectGETOneByte");
    const auto curlOne = reporter.counter("BM_CurlProcessOneByte", "transfer_ms");
    if (ownOne > 0 && curlOne && *curlOne > 0)
        std::printf("1-byte body (connection and handshake): TarvoDirectGET %.2f ms, curl's own time %.2f ms\n", ownOne,
                    *curlOne);
    if (own > ownOne && ownOne > 0 && curlOne) {
        if (const auto transfer = reporter.counter("BM_CurlProcess", "transfer_ms"); transfer && *transfer > *curlOne)
            std::printf("the body alone (8 MiB less 1-byte fetch): TarvoDirectGET %.2f ms, curl %.2f ms, ratio %.3f\n",
                        own - ownOne, *transfer - *curlOne, (own - ownOne) / (*transfer - *curlOne));
    }
    const double store = reporter.milliseconds("BM_TrustStore");
    if (store > 0 && own > 0) {
        const auto roots = reporter.counter("BM_TrustStore", "roots");
        std::printf("test-only part of each fetch: the trust store of %.0f roots this run builds per connection %.2f ms "
                    "(%.3f of the 8 MiB fetch; the product adds no roots, curl loads one)\n",
                    roots.value_or(0), store, store / own);
    }
    owned.reset();
    benchmark::Shutdown();
    return 0;
}
