// Child process for the lifecycle tests.
//   lifecycle_child rlimit
//       lowers its open-file limit to soft 256 / hard 1024, raises it twice
//       and prints each log line, then "limit <soft> <hard>".
//   lifecycle_child quit <finish|hang> <limit-ms>
//       runs the deferred quit on SIGTERM/SIGINT. "finish": the preparation
//       ends on its own; "hang": it waits on a worker blocked for ever in a
//       read, as a daemon that never answers, and another worker of the
//       global pool is stuck the same way. Prints "ready", "preparing",
//       "prepared" and "ended" as it gets there.
//   lifecycle_child relaunch <record-file>
//       appends its pid to the file; the first instance asks for the
//       open-file relaunch and quits, the relaunched one only exits.
#include "app/Controller/MacOpenFileLimit.h"
#include "app/TarvoAppDelegate.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/Sleep.h"
#include "platform/SystemLog.h"
#include "platform/linux/TerminationSignalNotifier.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace tarvo;

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int rlimitMode()
{
    struct rlimit rl {256, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 2;
    SystemLog::installSink([](const QString &line) { say(line.toUtf8().constData()); });
    MacOpenFileLimit::raise();
    MacOpenFileLimit::raise();
    ::getrlimit(RLIMIT_NOFILE, &rl);
    std::printf("limit %llu %llu\n", static_cast<unsigned long long>(rl.rlim_cur),
                static_cast<unsigned long long>(rl.rlim_max));
    return 0;
}

int quitMode(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    QCoreApplication app(argc, argv);
    const bool hang = qstrcmp(argv[2], "hang") == 0;
    TarvoAppDelegate::Options options;
    options.quitLimit = std::chrono::milliseconds(QByteArray(argv[3]).toLongLong());
    TarvoAppDelegate delegate(options);

    int never[2];
    if (::pipe(never) != 0)
        return 2;
    if (hang) {
        // A second stuck worker where the application object would join it
        // on its way out (it waits for the global pool).
        QThreadPool::globalInstance()->start([fd = never[0]] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(fd, &c, 1);
        });
    }
    delegate.setPreparation([hang, fd = never[0]]() -> QCoro::Task<> {
        if (hang) {
            // Nothing ever writes: the worker stays in read() for good.
            auto blocked = runDetached([fd] {
                char c;
                return ::read(fd, &c, 1);
            });
            co_await blocked;
        } else {
            auto pause = sleepFor(std::chrono::milliseconds(1));
            co_await pause;
        }
        say("prepared");
    });
    QObject::connect(&delegate, &TarvoAppDelegate::terminationPreparationStarted, [] { say("preparing"); });
    TerminationSignalNotifier termination;
    delegate.watchTerminationSignals(termination);
    QTimer::singleShot(0, [] { say("ready"); });
    const int status = app.exec();
    say("ended");
    delegate.finishProcess(status);
}

int relaunchMode(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    QFile record(QFile::decodeName(argv[2]));
    if (!record.open(QIODevice::ReadWrite | QIODevice::Append))
        return 2;
    const bool relaunched = record.size() > 0;
    record.write(QByteArray::number(::getpid()) + '\n');
    record.close();
    if (relaunched)
        return 0;

    QCoreApplication app(argc, argv);
    TarvoAppDelegate delegate;
    delegate.watchRelaunchRequests(MacOpenFileLimit::processEvents());
    MacOpenFileLimit::postRelaunchNotification();
    const int status = app.exec();
    delegate.finishProcess(status);
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "rlimit")
        return rlimitMode();
    if (mode == "quit")
        return quitMode(argc, argv);
    if (mode == "relaunch")
        return relaunchMode(argc, argv);
    return 2;
}
