#include "app/Controller/MainThreadStallWatchdog.h"
#include "support/ScopedStorageBase.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvo;

namespace {

struct ChildRun {
    int exitCode = -1;
    QByteArray errors;
};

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
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second trip adds a line; the record is never replaced.
    ASSERT_EQ(runChild(storage.path(), QStringLiteral("stall")).exitCode, MainThreadStallWatchdog::exitCode);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> second = record.readAll().split('\n');
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second.at(0), first.at(0));
    EXPECT_TRUE(recordLinePattern.match(QString::fromUtf8(second.at(1))).hasMatch());
}

TEST(StallWatchdog, NoTripWhenDisarmedOrWhenTheMainThreadServesItsLoop)
{
    test::ScopedStorageBase storage;
    EXPECT_EQ(runChild(storage.path(), QStringLiteral("disarmed")).exitCode, 0);
    EXPECT_EQ(runChild(storage.path(), QStringLiteral("healthy")).exitCode, 0);
    EXPECT_FALSE(QFile::exists(recordPath(storage)));
}

TEST(StallWatchdog, WithoutASupportDirectoryItStillExits)
{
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
    EXPECT_EQ(runChild(storage.path(), QStringLiteral("stall")).exitCode, MainThreadStallWatchdog::exitCode);
    EXPECT_TRUE(QFileInfo(recordPath(storage)).isDir());
}
