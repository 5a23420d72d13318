/*
 * Checks how the soft limit on open files is raised, how a reconnect request is taken from marker
 * files and how the relaunch notification reaches the main thread. The raising logic runs first on
 * limits held in memory and then, for the real system calls, in a child process. The marker tests
 * work in a storage folder of their own with a clock set by hand, so the age of an attempt is
 * exact.
 */
#include "app/Controller/MacOpenFileLimit.h"
#include "platform/SystemEvents.h"

#include "support/CapturingSystemLog.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/ScopedStorageBase.h"

#include "TarvoMacCore/TarvoStoragePaths.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>

using namespace tarvo;
using test::CapturingSystemLog;

namespace {

constexpr std::uint64_t unlimited = RLIM_INFINITY;

// A process limit held in memory; `setError` makes setrlimit fail.
struct FakeLimits {
    // Both error fields hold an errno value that the matching call returns, with 0 for success.
    MacOpenFileLimit::Limits limits;
    int getError = 0;
    int setError = 0;
    // Counts calls to the setter, refused ones included.
    int sets = 0;

    // Both functions capture this object, so it has to outlive the returned access. A failing read
    // leaves the output untouched, and a failing write leaves the stored limits as they were.
    MacOpenFileLimit::RlimitAccess access()
    {
        return {[this](MacOpenFileLimit::Limits &out) {
                    if (getError == 0)
                        out = limits;
                    return getError;
                },
                [this](const MacOpenFileLimit::Limits &in) {
                    ++sets;
                    if (setError == 0)
                        limits = in;
                    return setError;
                }};
    }
};

} // namespace

// The new soft limit is the smaller of 65536 and the hard limit: hard 10240 gives 10240. When the
// second call finds soft equal to hard and still under 65536, it can only log "stuck". At 65536 or
// above, neither call logs anything.
TEST(OpenFileLimit, RaiseTwiceAsAtStartUp)
{
    const struct {
        const char *name;
        MacOpenFileLimit::Limits start;
        std::uint64_t softAfter;
        QStringList firstLog;
        QStringList secondLog;
    } cases[] = {
        {"unlimited hard", {256, unlimited}, 65536, {"[TarvoProxy] RLIMIT_NOFILE soft 256 -> 65536"}, {}},
        {"hard below the target",
         {256, 10240},
         10240,
         {"[TarvoProxy] RLIMIT_NOFILE soft 256 -> 10240"},
         {"[TarvoProxy] RLIMIT_NOFILE stuck soft=10240 hard=10240"}},
        {"already above", {70000, unlimited}, 70000, {}, {}},
        {"exactly the target", {65536, 65536}, 65536, {}, {}},
        {"hard one below the target",
         {65535, 65535},
         65535,
         {"[TarvoProxy] RLIMIT_NOFILE stuck soft=65535 hard=65535"},
         {"[TarvoProxy] RLIMIT_NOFILE stuck soft=65535 hard=65535"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLimits fake{c.start};
        {
            // The block ends this capture before the second one starts, which keeps the lines of
            // the two calls apart.
            CapturingSystemLog log;
            MacOpenFileLimit::raise(fake.access());
            EXPECT_EQ(log.lines(), c.firstLog);
        }
        EXPECT_EQ(fake.limits.soft, c.softAfter);
        // The hard limit must stay as it was: a process without privileges cannot raise it again
        // once it is lowered.
        EXPECT_EQ(fake.limits.hard, c.start.hard);
        CapturingSystemLog log;
        MacOpenFileLimit::raise(fake.access());
        EXPECT_EQ(log.lines(), c.secondLog);
        EXPECT_EQ(fake.limits.soft, c.softAfter);
    }
}

// A refused write is logged with its errno and the limits still in force, so soft stays 256 and
// not the 4096 that was asked for. An unreadable limit gives no log line and no write, as there is
// no starting value to work from.
TEST(OpenFileLimit, FailuresLeaveTheLimitAlone)
{
    FakeLimits refused{{256, 4096}};
    refused.setError = EPERM;
    {
        CapturingSystemLog log;
        MacOpenFileLimit::raise(refused.access());
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[TarvoProxy] setrlimit(RLIMIT_NOFILE) failed errno=%1 soft=256 hard=4096").arg(EPERM)});
    }
    EXPECT_EQ(refused.limits.soft, 256u);

    FakeLimits unreadable{{256, 4096}};
    unreadable.getError = EINVAL;
    CapturingSystemLog log;
    MacOpenFileLimit::raise(unreadable.access());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(unreadable.sets, 0);
}

// A child is used because a lowered hard limit cannot be undone without privileges and would stay
// with this process for the tests that follow. The expected soft limit is the smaller of 65536 and
// 1024.
TEST(OpenFileLimit, RaisesTheRealLimitInAChildProcess)
{
    // The child lowers its own limit to soft 256 / hard 1024, raises it
    // twice and prints the log lines and the limit it ends with.
    QProcess child;
    child.start(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/lifecycle_child"), {QStringLiteral("rlimit")});
    ASSERT_TRUE(child.waitForFinished(60'000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // Trimming removes the last line break, which would otherwise add an empty entry to the list.
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    EXPECT_EQ(lines,
              (QList<QByteArray>{"[TarvoProxy] RLIMIT_NOFILE soft 256 -> 1024",
                                 "[TarvoProxy] RLIMIT_NOFILE stuck soft=1024 hard=1024", "limit 1024 1024"}));
}

namespace {

// Writes through TarvoStoragePaths and looks through the scoped storage; both have to mean the
// same support folder.
class ReconnectMarkers : public ::testing::Test {
protected:
    void writeSupportFile(const char *name, const QByteArray &content)
    {
        const auto path = TarvoStoragePaths::supportFile(QString::fromLatin1(name));
        ASSERT_TRUE(path);
        QFile f(*path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    bool supportFileExists(const char *name) const
    {
        return QFile::exists(storage.supportPath() + u'/' + QLatin1String(name));
    }

    test::ScopedStorageBase storage;
    test::ManualClock clock;
};

} // namespace

// The request marker is removed whatever the answer, while the attempt marker is left in place.
// The answer is no only when a readable attempt lies 180 seconds or more in the past; text that is
// not a number counts as no attempt.
TEST_F(ReconnectMarkers, RequestIsConsumedAndTimedByTheAttempt)
{
    // With this clock, 1699999820.6 is 179.9 s old and passes, and 1699999820.5 is exactly 180 s
    // old and does not. Halves are exact in a double, so rounding cannot blur that limit. A future
    // time gives a negative age, which is below 180.
    clock.setUnixSeconds(1'700'000'000.5);
    const struct {
        const char *name;
        std::optional<QByteArray> attempt; // none: no attempt file
        bool expected;
    } cases[] = {
        {"no attempt file", std::nullopt, true},
        {"attempt not a number", QByteArray("abc"), true},
        {"attempt with a trailing word", QByteArray("1700000000 x"), true},
        {"attempt not UTF-8", QByteArray("17000\xff"), true},
        {"attempt 10 s ago, line end around it", QByteArray("\n 1699999990.5\r\n"), true},
        {"attempt 179.9 s ago", QByteArray("1699999820.6"), true},
        {"attempt 180 s ago", QByteArray("1699999820.5"), false},
        {"attempt 200 s ago", QByteArray("1699999800"), false},
        {"attempt in the future", QByteArray("1800000000"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty on purpose: the file's presence is the request, not its content.
        writeSupportFile(MacOpenFileLimit::reconnectMarkerName, "");
        // Removes what the case before left behind; otherwise a case without an attempt would be
        // judged by the previous one.
        QFile::remove(storage.supportPath() + QStringLiteral("/fd-recovery-attempt"));
        if (c.attempt)
            writeSupportFile(MacOpenFileLimit::attemptMarkerName, *c.attempt);
        EXPECT_EQ(MacOpenFileLimit::consumeReconnectRequest(clock), c.expected);
        EXPECT_FALSE(supportFileExists(MacOpenFileLimit::reconnectMarkerName));
        EXPECT_EQ(supportFileExists(MacOpenFileLimit::attemptMarkerName), c.attempt.has_value());
        // Consumed: asked again, there is no request.
        EXPECT_FALSE(MacOpenFileLimit::consumeReconnectRequest(clock));
    }
}

// An attempt time alone is not a request and stays on disk. Once the storage base is taken away,
// the answer is no, without an error.
TEST_F(ReconnectMarkers, NoRequestWithoutTheMarkerOrTheDirectory)
{
    writeSupportFile(MacOpenFileLimit::attemptMarkerName, "1700000000");
    EXPECT_FALSE(MacOpenFileLimit::consumeReconnectRequest(clock));
    EXPECT_TRUE(supportFileExists(MacOpenFileLimit::attemptMarkerName));

    TarvoStoragePaths::setBaseDirectoryForTesting(QString());
    EXPECT_FALSE(MacOpenFileLimit::consumeReconnectRequest(clock));
}

// The hub is one object for the whole process, so a listener and a poster that each ask for it
// meet at the same sender.
TEST(RelaunchNotification, ArrivesOnTheMainThreadFromAnyThread)
{
    SystemEvents &hub = MacOpenFileLimit::processEvents();
    EXPECT_EQ(&hub, &MacOpenFileLimit::processEvents());
    QSignalSpy spy(&hub, &SystemEvents::openFilesExhaustedRelaunch);
    std::thread poster([] { MacOpenFileLimit::postRelaunchNotification(); });
    poster.join();
    // The join guarantees that the post has happened, yet this thread has not run its event loop
    // since, so nothing can have been delivered. A direct emit would already count 1.
    EXPECT_EQ(spy.count(), 0); // posted, not emitted on the poster's thread
    ASSERT_TRUE(test::waitUntil([&] { return spy.count() == 1; }));
}
