/*
 * Starts child processes while locks, sockets and folder handles are open, and compares the
 * descriptors each child reports with a baseline taken beforehand. A helper program prints its
 * open descriptors into a pipe, and the parent parses them into a set. The test first holds a log
 * connection and two hanging daemon exchanges open, adds a store lock, then releases the exchanges
 * and runs a sweep thread against a series of children. The baseline has to be taken before
 * anything else is opened.
 */
#include "TarvoMacCore/AppGroupFileLock.h"
#include "app/Engine/TunDaemonClient.h"
#include "platform/AtomicFileWriter.h"
#include "platform/linux/SyslogSystemLog.h"
#include "support/FakeTunDaemon.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace tarvo;
using test::FakeTunDaemon;

namespace {

// The descriptors a child started now inherits.
std::set<int> inheritedByAChild()
{
    // Both pipe ends are close-on-exec so that the probe does not report itself; only the copy
    // made onto standard output reaches the child.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {-1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = TARVO_TEST_PROGRAM_DIR "/inherited_fds";
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Reading ends when no write end is left open, so the parent's own has to be closed first.
    // Reading comes before waitpid because a child facing a full pipe could not exit.
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    // The spawn result is tested first: after a failed spawn pid may still be -1, which would make
    // waitpid wait for any child. The set {-1} marks failure, as no descriptor has that number.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1};
    std::set<int> fds;
    // For "0\n12\n" the first pass cuts 0..1 and stores 0, the second cuts 2..4 and stores 12, and
    // at = 5 ends the loop.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        fds.insert(std::stoi(text.substr(at, end - at)));
        at = end + 1;
    }
    return fds;
}

} // namespace

// While the product's descriptors are open (a store's lock, a syslog
// connection, control-socket exchanges on both paths, the stale-file sweep),
// a child started at that moment inherits only what a child started before
// any of them did: the standard streams and whatever the test itself got.
TEST(DescriptorInheritance, AChildGetsNoneOfTheProductsDescriptors)
{
    const std::set<int> before = inheritedByAChild();
    ASSERT_TRUE(before.count(0) && before.count(1) && before.count(2));
    ASSERT_FALSE(before.count(-1));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const QString logPath = dir.filePath("log.sock");
    // The test's own socket is close-on-exec too, or it would show up in the children as a
    // difference.
    const int logSink = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left alone, so the path stays terminated even if
    // it is cut.
    std::strncpy(address.sun_path, QFile::encodeName(logPath).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(logSink, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    SyslogSystemLog::setSocketPathForTesting(logPath);
    SyslogSystemLog::write(QStringLiteral("[Test] open"));

    FakeTunDaemon daemon;
    daemon.start();
    // One hanging reply for each of the two requests below keeps both connections open while
    // children start.
    daemon.enqueue(FakeTunDaemon::Action::hang());
    daemon.enqueue(FakeTunDaemon::Action::hang());
    const TunDaemonClient client = daemon.client();
    const QJsonObject status{{QStringLiteral("cmd"), QStringLiteral("status")}};
    auto onMainThread = client.request(status, 30);
    // The synchronous request blocks its caller, so it gets its own thread. Its error is caught
    // there because an exception leaving a thread function ends the process.
    std::thread blocking([&] {
        try {
            TunDaemonClient::requestSync(status, 30, daemon.socketPath(), FakeTunDaemon::peerUid());
        } catch (const TunDaemonError &) {
        }
    });
    // Without this wait a child could start before the sockets exist, and the comparison would
    // prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return daemon.connectionCount() == 2; }));

    // The child is started inside the callback, while the lock is held.
    const std::set<int> withLockHeld =
        AppGroupFileLock::withExclusiveAccess(dir.filePath("store.json"), [] { return inheritedByAChild(); });
    EXPECT_EQ(withLockHeld, before);
    EXPECT_EQ(inheritedByAChild(), before);

    // The release must precede the join, which would otherwise wait on an exchange that is still
    // hanging.
    daemon.releaseHeld();
    blocking.join();
    EXPECT_THROW(test::runTask(std::move(onMainThread)), TunDaemonError);

    // The sweep of stale temporary files holds a second descriptor on its
    // folder for a moment in each pass; children keep starting while it runs.
    const QString sweep = dir.filePath("sweep");
    ASSERT_TRUE(QDir().mkpath(sweep));
    std::atomic<bool> sweeping{true};
    std::thread sweeper([&] {
        while (sweeping)
            AtomicFileWriter::removeStaleTemporaryFiles(sweep);
    });
    for (int child = 0; child < 300; ++child) {
        const std::set<int> during = inheritedByAChild();
        if (during != before) {
            // Records the failure and leaves the loop instead of returning: a return here would
            // destroy a thread that is still joinable and end the process.
            ADD_FAILURE() << "a child started during the sweep inherited " << during.size() << " descriptors";
            break;
        }
    }
    sweeping = false;
    sweeper.join();

    SyslogSystemLog::setSocketPathForTesting({});
    ::close(logSink);
}
