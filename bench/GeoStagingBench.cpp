// Memory and time of staging a 64 MiB geo list with "queue_geo": the line
// built once into one buffer (QueueGeoCommand, the product's route), beside
// the generic route of a QJsonObject holding the Base64 text, serialised by
// the client. The daemon is a forked process that reads and drops the line,
// so only the staging side counts in this process's peak resident size.
// Prints the peak of each route beside the list's size, and that of a whole
// refresh that downloads the list from a local nginx first.
#include "support/ProcessMemory.h"
#include "BaselineReporter.h"

#include "app/Engine/GeoUpdateManager.h"
#include "app/Engine/QueueGeoCommand.h"
#include "app/Engine/TunDaemonClient.h"
#include "platform/Concurrency/DetachedWork.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo;

namespace {

constexpr qsizetype listBytes = 64 * 1024 * 1024;
const QString listName = QStringLiteral("geosite");
const QString listETag = QStringLiteral("\"5f3c-61a2b7e4c1d80\"");

std::string socketPath;
QByteArray list;

// The daemon's socket, listening before the fork so that the client never
// races the child's start; -1 on failure.
int listenAt(const std::string &path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (listener < 0)
        return -1;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// The daemon's side: reads each command line, answers with its length as
// the tag. Plain POSIX in a forked child; ends when the parent's pipe closes.
[[noreturn]] void runSink(int listener, int parentPipe)
{
    std::string buffer(1 << 20, '\0');
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {parentPipe, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0)
            _exit(0);
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            continue;
        long long total = 0;
        for (;;) {
            const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            total += n;
            if (std::memchr(buffer.data(), '\n', static_cast<size_t>(n)))
                break;
        }
        const std::string reply = "{\"ok\":true,\"running\":false,\"tag\":\"" + std::to_string(total) + "\"}\n";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}



TunDaemonClient client()
{
    return TunDaemonClient(QString::fromStdString(socketPath), ::getuid());
}

QCoro::Task<TunDaemonResponse> stageAsJsonObject(TunDaemonClient daemon, QByteArray data)
{
    auto encode = [data] {
        QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("queue_geo")},
                            {QStringLiteral("name"), listName},
                            {QStringLiteral("data"), QString::fromLatin1(data.toBase64())},
                            {QStringLiteral("etag"), listETag}};
        return command;
    };
    auto build = runDetached(std::move(encode));
    QJsonObject command = co_await build;
    auto request = daemon.request(std::move(command), 180);
    TunDaemonResponse reply = co_await request;
    co_return reply;
}

void report(benchmark::State &state, long peakKiB, bool listResident)
{
    // When the list is resident before staging starts, the peak counts it.
    const double listMiB = double(listBytes) / (1024 * 1024);
    const double peakMiB = (listResident ? listMiB : 0) + double(peakKiB) / 1024;
    state.counters["list_MiB"] = listMiB;
    state.counters["peak_MiB"] = peakMiB;
    state.counters["peak_per_list"] = peakMiB / listMiB;
}

template <typename Stage>
void measure(benchmark::State &state, Stage stage, qsizetype expectedLineBytes)
{
    long peakKiB = 0;
    for (auto _ : state) {
        const long before = tarvo::test::resetPeakResidentKiB();
        const TunDaemonResponse reply = test::runTask(stage(), std::chrono::minutes(5));
        peakKiB = std::max(peakKiB, tarvo::test::processStatusKiB("VmHWM") - before);
        if (expectedLineBytes > 0 && reply.tag != QString::number(expectedLineBytes))
            state.SkipWithError("the daemon did not receive the whole line");
    }
    report(state, peakKiB, true);
}

void BM_StageQueueGeoLine(benchmark::State &state)
{
    const qsizetype lineBytes = QueueGeoCommand::line(listName, list, listETag).size();
    measure(state, [] { return QueueGeoCommand::send(client(), listName, list, listETag, 180); }, lineBytes);
}
BENCHMARK(BM_StageQueueGeoLine)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageAsJsonObject(benchmark::State &state)
{
    measure(state, [] { return stageAsJsonObject(client(), list); }, 0);
}
BENCHMARK(BM_StageAsJsonObject)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// HEAD, GET of the list from nginx and staging, as a run after a connect.
void BM_RefreshFromDownload(benchmark::State &state)
{
    test::NginxFixture nginx;
    nginx.writeFile(QStringLiteral("dl/dlc.dat"), list);
    nginx.start();
    QTemporaryDir folder;
    GeoUpdateManager::Settings settings;
    settings.stateDirectory = folder.filePath(QStringLiteral("geo-update"));
    QStringList logs;
    settings.log = [&logs](const QString &line) { logs.append(line); };
    const GeoUpdateManager::Source source{
        listName, QUrl(QStringLiteral("http://127.0.0.1:%1/dl/dlc.dat").arg(nginx.httpPort())), 1};
    GeoUpdateManager geo(settings);
    long peakKiB = 0;
    for (auto _ : state) {
        QFile::remove(geo.stateFilePath()); // no stored ETag: the list is downloaded again
        logs.clear();
        const long before = tarvo::test::resetPeakResidentKiB();
        test::runTask(geo.refresh(client(), source), std::chrono::minutes(5));
        peakKiB = std::max(peakKiB, tarvo::test::processStatusKiB("VmHWM") - before);
        if (logs != QStringList{QStringLiteral("[GeoUpdate] staged %1 (%2 bytes)").arg(listName).arg(listBytes)})
            state.SkipWithError(qPrintable(logs.join(QLatin1Char('\n'))));
    }
    report(state, peakKiB, false);
}
BENCHMARK(BM_RefreshFromDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The daemon is forked before any thread exists.
    char dirTemplate[] = "/tmp/tarvo-geo-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 2;
    socketPath = std::string(dirTemplate) + "/tarvo-tun.sock";
    const int listener = listenAt(socketPath);
    if (listener < 0) {
        std::fprintf(stderr, "cannot listen at %s: %s\n", socketPath.c_str(), std::strerror(errno));
        ::rmdir(dirTemplate);
        return 2;
    }
    int pipeFds[2];
    const pid_t sink = ::pipe(pipeFds) == 0 ? ::fork() : -1;
    if (sink < 0) {
        std::fprintf(stderr, "cannot start the daemon's side: %s\n", std::strerror(errno));
        ::unlink(socketPath.c_str());
        ::rmdir(dirTemplate);
        return 2;
    }
    if (sink == 0) {
        ::close(pipeFds[1]);
        runSink(listener, pipeFds[0]);
    }
    ::close(pipeFds[0]);
    // Only the child accepts: should it die, connecting fails at once
    // instead of waiting in the backlog.
    ::close(listener);

    QCoreApplication app(argc, argv);
    list = QByteArray(listBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i] = char((i * 2654435761u) >> 13);

    BaselineReporter reporter;
    reporter.runAll(argc, argv);

    ::close(pipeFds[1]); // the sink ends
    ::waitpid(sink, nullptr, 0);
    ::unlink(socketPath.c_str());
    ::rmdir(dirTemplate);

    const auto peak = [&](const char *name) { return reporter.counter(name, "peak_MiB").value_or(0); };
    const double line = peak("BM_StageQueueGeoLine");
    const double refresh = peak("BM_RefreshFromDownload");
    const double object = peak("BM_StageAsJsonObject");
    const double listMiB = double(listBytes) / (1024 * 1024);
    if (line > 0) {
        std::printf("\nstaging a %.0f MiB geo list (peak resident memory, the list included)\n", listMiB);
        std::printf("line built once:        %7.1f MiB = %.2f x the list (goal: under 3)\n", line, line / listMiB);
        if (object > 0) {
            std::printf("as a QJsonObject:       %7.1f MiB = %.2f x the list\n", object, object / listMiB);
            const double t = reporter.seconds("BM_StageQueueGeoLine");
            const double tb = reporter.seconds("BM_StageAsJsonObject");
            if (t > 0 && tb > 0)
                std::printf("time, line / QJsonObject: %.2f (%.0f ms / %.0f ms)\n", t / tb, t * 1e3, tb * 1e3);
        }
        if (refresh > 0)
            std::printf("download and staging:   %7.1f MiB = %.2f x the list\n", refresh, refresh / listMiB);
    }
    return 0;
}
