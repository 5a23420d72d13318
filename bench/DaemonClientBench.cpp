// 10,000 sequential "status" requests against the fake daemon: through
// TunDaemonClient (blocking exchange on the work pool, resumed on the main
// thread's event loop), beside the same exchange done by a minimal blocking
// loop on the calling thread. Prints the per-request time of both and their
// ratio.
#include "app/Engine/TunDaemonClient.h"
#include "support/FakeTunDaemon.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarvo;

namespace {

// Each benchmark makes this many exchanges within one iteration and divides the elapsed time by
// it: a run of 500 ms gives 50,000 ns, shown as 50.0 us.
constexpr int requests = 10'000;
// Nanoseconds per request, left here by the benchmarks for main() to compare. Zero means that the
// benchmark did not run, for instance because a filter left it out.
double clientNanos = 0;
double baselineNanos = 0;
double syncNanos = 0;

const QJsonObject statusCommand{{QStringLiteral("cmd"), QStringLiteral("status")}};

// Awaits each reply before making the next request, so no two overlap. The client is taken by
// value, which keeps it alive in the coroutine frame across suspensions.
QCoro::Task<int> sequentialRequests(TunDaemonClient client)
{
    int running = 0;
    for (int i = 0; i < requests; ++i) {
        auto request = client.request(statusCommand, 10);
        const TunDaemonResponse reply = co_await request;
        running += reply.running ? 1 : 0;
    }
    co_return running;
}

// The least a caller can do: connect, write the line, read to the line feed.
bool blockingExchange(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // From here ok carries the first failure: later steps are skipped, yet the descriptor is still
    // closed.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    static const char line[] = "{\"cmd\":\"status\"}\n";
    // sizeof counts the literal's terminating zero, so 17 bytes go out, the line feed last. A
    // short send counts as a failure, and MSG_NOSIGNAL turns a closed peer into an error return
    // instead of SIGPIPE.
    ok = ok && ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof line - 1);
    char buffer[4096];
    QByteArray reply;
    while (ok) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // End of stream or an error ends the reading without clearing ok; the bytes gathered so
        // far decide the result.
        if (n <= 0)
            break;
        reply.append(buffer, n);
        // Searching the newest chunk is enough, since an earlier line feed would have ended the
        // loop.
        if (std::memchr(buffer, '\n', static_cast<size_t>(n)))
            break;
    }
    ::close(fd);
    // The reply is not parsed, only checked for its opening brace; an empty one fails.
    return ok && reply.startsWith("{");
}

void BM_TunDaemonClientStatus(benchmark::State &state)
{
    test::FakeTunDaemon daemon;
    daemon.start();
    const TunDaemonClient client = daemon.client();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // One task spans the whole batch, so the five minutes limit all 10,000 requests together.
        const int running = test::runTask(sequentialRequests(client), std::chrono::minutes(5));
        clientNanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / requests;
        benchmark::DoNotOptimize(running);
    }
    state.counters["per_request_us"] = clientNanos / 1000;
}
// Wall time is what counts here, as the main thread's CPU time would miss the work pool and the
// waiting.
BENCHMARK(BM_TunDaemonClientStatus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's own exchange on the calling thread: what it costs beside the
// minimal loop without the hop to the work pool and back.
void BM_RequestSyncStatus(benchmark::State &state)
{
    test::FakeTunDaemon daemon;
    daemon.start();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int running = 0;
        for (int i = 0; i < requests; ++i)
            running += TunDaemonClient::requestSync(statusCommand, 10, daemon.socketPath(), test::FakeTunDaemon::peerUid())
                               .running
                ? 1
                : 0;
        syncNanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / requests;
        benchmark::DoNotOptimize(running);
    }
    state.counters["per_request_us"] = syncNanos / 1000;
}
BENCHMARK(BM_RequestSyncStatus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockingLoopStatus(benchmark::State &state)
{
    test::FakeTunDaemon daemon;
    daemon.start();
    // Converted once before the clock starts, so the loop pays only for the socket calls and the
    // reply buffer.
    const QByteArray path = daemon.socketPath().toUtf8();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int ok = 0;
        for (int i = 0; i < requests; ++i)
            ok += blockingExchange(path) ? 1 : 0;
        baselineNanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / requests;
        // A single failed exchange leaves the sum below 10,000 and marks the run as an error.
        if (ok != requests)
            state.SkipWithError("a baseline exchange failed");
    }
    state.counters["per_request_us"] = baselineNanos / 1000;
}
BENCHMARK(BM_BlockingLoopStatus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, because the client's replies resume through its event
    // loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio needs both sides: 60 us against 40 us prints 1.50.
    if (clientNanos > 0 && baselineNanos > 0) {
        std::printf("\n%d sequential status requests against the fake daemon\n", requests);
        std::printf("TunDaemonClient:       %8.1f us per request\n", clientNanos / 1000);
        std::printf("minimal blocking loop: %8.1f us per request\n", baselineNanos / 1000);
        std::printf("ratio client / loop:   %8.2f\n", clientNanos / baselineNanos);
        if (syncNanos > 0)
            std::printf("exchange alone / loop: %8.2f (%.1f us, on the calling thread)\n", syncNanos / baselineNanos,
                        syncNanos / 1000);
    }
    return 0;
}
