/*
 * Checks the watchdog that ends the process when the main thread stalls while an operation is
 * armed. A real trip exits, so those tests run a child program and judge it by its exit code, its
 * error output and the record file it leaves. Two tests stay in this process and replace the exit
 * through configure(), one of them the clocks too. The watchdog's settings and arms are static, so
 * these tests put the product settings back when they are done.
 */
#include "app/Controller/MainThreadStallWatchdog.h"
#include "platform/SystemLog.h"
#include "support/ScopedStorageBase.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;

namespace {

// An exitCode of -1 means that the child did not end by a normal exit, so a crash is not mistaken
// for the watchdog's own exit code.
struct ChildRun {
    int exitCode = -1;
    QByteArray errors;
};

// Runs the child to its end. base is the storage directory it works in, with "-" for none, and
// mode picks how its main thread behaves.
ChildRun runChild(const QString &base, const QString &mode)
{
    QProcess child;
    child.start(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/stall_watchdog_child"), {base, mode});
    EXPECT_TRUE(child.waitForFinished(60'000));
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1, child.readAllStandardError()};
}

QString recordPath(const test::ScopedStorageBase &storage)
{
    return storage.supportPath() + QStringLiteral("/") + QLatin1String(MainThreadStallWatchdog::recordFileName);
}

// The age and time of a real trip vary, so just their form is checked: an age with one decimal and
// a UTC time in whole seconds. There is no line feed, as the callers have split the file at it.
const QRegularExpression recordLinePattern(
    QStringLiteral("^stall age=\\d+\\.\\ds reason=connect at=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));

} // namespace

TEST(StallWatchdog, RecordLine)
{
    // 2026-03-05T08:09:10Z
    EXPECT_EQ(MainThreadStallWatchdog::recordLine(15.04, QStringLiteral("connect"), 1772698150.7),
              "stall age=15.0s reason=connect at=2026-03-05T08:09:10Z\n");
}

TEST(StallWatchdog, AStalledMainThreadEndsTheProcessAndAppendsToTheRecord)
{
    test::ScopedStorageBase storage;
    ASSERT_EQ(runChild(storage.path(), QStringLiteral("stall")).exitCode, MainThreadStallWatchdog::exitCode);
    QFile record(recordPath(storage));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> first = record.readAll().split('\n');
    record.close();
    ASSERT_EQ(first.size(), 2); // one line and its line feed
    EXPECT_TRUE(recordLinePattern.match(QString::fromUtf8(first.at(0))).hasMatch()) << first.at(0).constData();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(recordPath(storage)).constData(), &st), 0);
    // Just the owner may read or write the record.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second trip adds a line; the record is never replaced.
    ASSERT_EQ(runChild(storage.path(), QStringLiteral("stall")).exitCode, MainThreadStallWatchdog::exitCode);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> second = record.readAll().split('\n');
    // Two lines and the empty part after the last line feed.
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second.at(0), first.at(0));
    EXPECT_TRUE(recordLinePattern.match(QString::fromUtf8(second.at(1))).hasMatch());
}

TEST(StallWatchdog, NoTripWhenDisarmedOrWhenTheMainThreadServesItsLoop)
{
    test::ScopedStorageBase storage;
    EXPECT_EQ(runChild(storage.path(), QStringLiteral("disarmed")).exitCode, 0);
    EXPECT_EQ(runChild(storage.path(), QStringLiteral("healthy")).exitCode, 0);
    // The record is made by a trip, not by arming, so neither run may leave a file.
    EXPECT_FALSE(QFile::exists(recordPath(storage)));
}

TEST(StallWatchdog, WithoutASupportDirectoryItStillExits)
{
    // With nowhere to put the record, the exit code must stay the same and the message must still
    // reach the error output.
    const ChildRun run = runChild(QStringLiteral("-"), QStringLiteral("stall"));
    EXPECT_EQ(run.exitCode, MainThreadStallWatchdog::exitCode);
    EXPECT_TRUE(run.errors.contains("[TarvoWatchdog] main thread stalled for")) << run.errors.constData();
}

TEST(StallWatchdog, AnUnwritableRecordIsLeftAlone)
{
    test::ScopedStorageBase storage;
    ASSERT_TRUE(QDir().mkpath(storage.supportPath()));
    // A directory where the record should be: appending fails, nothing is
    // written in its place.
    ASSERT_TRUE(QDir().mkpath(recordPath(storage)));
    // The failed append must not change the exit code.
    EXPECT_EQ(runChild(storage.path(), QStringLiteral("stall")).exitCode, MainThreadStallWatchdog::exitCode);
    EXPECT_TRUE(QFileInfo(recordPath(storage)).isDir());
}

TEST(StallWatchdog, TripsOncePerArmingFromTheBoundOn)
{
    test::ScopedStorageBase storage;
    // The settings capture this by reference, so each += below is what the watchdog reads at its
    // next check.
    double uptime = 1000;
    QList<int> exits;
    MainThreadStallWatchdog::Settings settings = MainThreadStallWatchdog::Settings::product();
    // Checks are made by hand here; the timers never get to act.
    settings.heartbeatInterval = std::chrono::hours(1);
    settings.checkInterval = std::chrono::hours(1);
    settings.uptime = [&] { return uptime; };
    settings.wallClock = [] { return 1772698150.0; };
    // Notes the code and returns. The test goes on after a trip and can look at the state it
    // leaves.
    settings.exit = [&](int code) { exits.append(code); };
    MainThreadStallWatchdog::configure(settings);
    QStringList logLines;
    const SystemLog::Sink previous = SystemLog::installSink([&](const QString &line) { logLines.append(line); });

    MainThreadStallWatchdog::Arm connect = MainThreadStallWatchdog::arm(QStringLiteral("connect"));
    // The first check sees an age of 14.9 s and lets it pass. The second sees 15.0 s and trips, so
    // the bound itself already counts as a stall.
    uptime += 14.9;
    MainThreadStallWatchdog::checkForStall();
    EXPECT_TRUE(exits.isEmpty());
    uptime += 0.1;
    MainThreadStallWatchdog::checkForStall();
    EXPECT_EQ(exits, QList<int>({70}));
    // A trip disarms, which is why the next check does not ask for a second exit.
    EXPECT_FALSE(MainThreadStallWatchdog::isArmed());
    MainThreadStallWatchdog::checkForStall();
    EXPECT_EQ(exits.size(), 1);

    // Time spent disarmed never counts: the age starts again at the arm.
    connect.release();
    uptime += 3600;
    MainThreadStallWatchdog::checkForStall();
    MainThreadStallWatchdog::Arm quit = MainThreadStallWatchdog::arm(QStringLiteral("quit"));
    EXPECT_EQ(MainThreadStallWatchdog::armReason(), "quit");
    // The age is now 1 s. Counted from the connect it would be over 3600 s and trip at once.
    uptime += 1;
    MainThreadStallWatchdog::checkForStall();
    EXPECT_EQ(exits.size(), 1);
    quit.release();
    EXPECT_TRUE(MainThreadStallWatchdog::armReason().isEmpty());

    QFile record(recordPath(storage));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // Five checks, one line: just the check that tripped has written. Its age comes from the fake
    // uptime and its time from the fake wall clock.
    EXPECT_EQ(record.readAll(), "stall age=15.0s reason=connect at=2026-03-05T08:09:10Z\n");
    EXPECT_EQ(logLines, QStringList({"[TarvoWatchdog] main thread stalled for 15.0s reason=connect; force exiting to "
                                     "recover"}));
    // The sink and the settings refer to locals of this test, so both must be replaced before it
    // returns.
    SystemLog::installSink(previous);
    MainThreadStallWatchdog::configure(MainThreadStallWatchdog::Settings::product());
}

TEST(StallWatchdog, OverlappingFlowsEachReleaseOnlyTheirOwnArm)
{
    MainThreadStallWatchdog::Settings settings = MainThreadStallWatchdog::Settings::product();
    settings.heartbeatInterval = std::chrono::hours(1);
    settings.checkInterval = std::chrono::hours(1);
    // An unexpected trip shows up as a test failure and does not end the whole test program.
    settings.exit = [](int) { ADD_FAILURE() << "no stall here"; };
    MainThreadStallWatchdog::configure(settings);

    MainThreadStallWatchdog::Arm connect = MainThreadStallWatchdog::arm(QStringLiteral("connect"));
    // Held in an optional so that the test can destroy it at a chosen moment. While both arms are
    // held, the later one gives the reason.
    std::optional<MainThreadStallWatchdog::Arm> teardown = MainThreadStallWatchdog::arm(QStringLiteral("quit"));
    EXPECT_EQ(MainThreadStallWatchdog::heldArms(), 2);
    EXPECT_EQ(MainThreadStallWatchdog::armReason(), "quit");

    // The connect ends first: the teardown still runs armed, under its reason.
    MainThreadStallWatchdog::Arm moved = std::move(connect);
    connect.release(); // moved from: holds nothing
    EXPECT_EQ(MainThreadStallWatchdog::heldArms(), 2);
    moved.release();
    moved.release(); // once only
    EXPECT_TRUE(MainThreadStallWatchdog::isArmed());
    EXPECT_EQ(MainThreadStallWatchdog::heldArms(), 1);
    EXPECT_EQ(MainThreadStallWatchdog::armReason(), "quit");

    // An arm ends with its holder too.
    teardown.reset();
    EXPECT_FALSE(MainThreadStallWatchdog::isArmed());
    EXPECT_EQ(MainThreadStallWatchdog::heldArms(), 0);
    EXPECT_TRUE(MainThreadStallWatchdog::armReason().isEmpty());
    MainThreadStallWatchdog::configure(MainThreadStallWatchdog::Settings::product());
}

TEST(StallWatchdog, AFifoOrALinkAtTheRecordNeverHoldsTheExit)
{
    for (const char *kind : {"fifo", "link"}) {
        SCOPED_TRACE(kind);
        // Fresh for each kind, since mkfifo() and symlink() fail if the path already exists.
        test::ScopedStorageBase storage;
        ASSERT_TRUE(QDir().mkpath(storage.supportPath()));
        const QByteArray path = QFile::encodeName(recordPath(storage));
        const QString target = storage.path() + QStringLiteral("/elsewhere.log");
        if (qstrcmp(kind, "fifo") == 0) {
            // No reader ever opens it: a blocking open would wait for ever.
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        }
        EXPECT_EQ(runChild(storage.path(), QStringLiteral("stall")).exitCode, MainThreadStallWatchdog::exitCode);
        struct stat st {};
        // lstat() looks at the link itself. stat() would follow it and fail, as the target does
        // not exist.
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_EQ(qstrcmp(kind, "fifo") == 0 ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true);
        // Opening the record through the link could have created the target, so its absence shows
        // that nothing was written there.
        EXPECT_FALSE(QFile::exists(target));
    }
}

TEST(StallWatchdog, TheRecordKeepsItsNewestLinesWithinTheCap)
{
    test::ScopedStorageBase storage;
    ASSERT_TRUE(QDir().mkpath(storage.supportPath()));
    QByteArray old;
    // Goes past the cap by at least 5000 bytes, so the append has to drop lines. The numbers make
    // the lines distinct, which lets the check below tell which ones were kept.
    for (int i = 0; old.size() < MainThreadStallWatchdog::recordCapBytes + 5000; ++i)
        old += "stall age=15.0s reason=old-" + QByteArray::number(i) + " at=2026-03-05T08:09:10Z\n";
    {
        // The inner block closes the file, so its content is written out before the append reads
        // it.
        QFile record(recordPath(storage));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(old);
    }
    const QByteArray line = MainThreadStallWatchdog::recordLine(15.0, QStringLiteral("connect"), 1772698150.0);
    ASSERT_TRUE(MainThreadStallWatchdog::appendStallRecord(line));

    QFile record(recordPath(storage));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray kept = record.readAll();
    EXPECT_LE(kept.size(), MainThreadStallWatchdog::recordCapBytes);
    // Cutting at a line start loses less than one line more than needed. A line is under 100
    // bytes, so the result must end up close to the cap. This also rules out a record that was
    // simply emptied.
    EXPECT_GT(kept.size(), MainThreadStallWatchdog::recordCapBytes - 200);
    EXPECT_TRUE(kept.endsWith(line));
    // Whole lines only, the newest of the old ones among them.
    EXPECT_TRUE(kept.startsWith("stall age=15.0s reason=old-"));
    // Without the new line, the rest must be an unbroken tail of the old content: lines are
    // dropped from the front and none from the middle.
    EXPECT_TRUE(old.endsWith(kept.left(kept.size() - line.size())));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(recordPath(storage)).constData(), &st), 0);
    // The test created the file without setting permissions, so the 0600 comes from the append.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
