#include "LockHolder.h"

#include "TarvoMacCore/AppGroupFileLock.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "support/ScopedStorageBase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;
using test::ScopedStorageBase;

namespace {

int openFdCount()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Whether someone else holds the flock on `lockFile` right now.
bool isLockedElsewhere(const QString &lockFile)
{
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!locked)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return locked;
}

} // namespace

TEST(TarvoStoragePaths, CreatesThePrivateFolderOnEveryCall)
{
    ScopedStorageBase base;
    const auto dir = TarvoStoragePaths::supportDirectory();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, base.supportPath());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(*dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(QDir(*dir).removeRecursively());
    EXPECT_EQ(TarvoStoragePaths::supportDirectory(), dir);
    EXPECT_TRUE(QFileInfo(*dir).isDir());
    EXPECT_EQ(TarvoStoragePaths::geoUpdateDirectory(), base.path() + "/Tarvo/geo-update");
}

TEST(TarvoStoragePaths, NothingWithoutALocationOrWhenTheFolderCannotBeMade)
{
    TarvoStoragePaths::setBaseDirectoryForTesting(QString());
    EXPECT_FALSE(TarvoStoragePaths::supportDirectory().has_value());
    EXPECT_FALSE(TarvoStoragePaths::geoUpdateDirectory().has_value());

    ScopedStorageBase base;
    QFile blocker(base.supportPath()); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(TarvoStoragePaths::supportDirectory().has_value());
}

TEST(AppGroupFileLock, HoldsTheSiblingLockOnlyWhileTheBodyRuns)
{
    ScopedStorageBase base;
    const QString data = *TarvoStoragePaths::supportDirectory() + "/tunnel-diagnostics.json";
    const QString lock = AppGroupFileLock::lockFilePath(data);
    EXPECT_EQ(lock, base.supportPath() + "/.tunnel-diagnostics.json.lock");

    const int fdsBefore = openFdCount();
    const int value = AppGroupFileLock::withExclusiveAccess(data, [&] {
        EXPECT_TRUE(isLockedElsewhere(lock));
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(isLockedElsewhere(lock));
    EXPECT_EQ(openFdCount(), fdsBefore);
    EXPECT_TRUE(QFileInfo(lock).isFile());
    EXPECT_EQ(QFileInfo(lock).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(data));

    // A failing body: its error reaches the caller, lock and descriptor are freed.
    EXPECT_THROW(AppGroupFileLock::withExclusiveAccess(data, []() -> int { throw std::runtime_error("body failed"); }),
                 std::runtime_error);
    EXPECT_FALSE(isLockedElsewhere(lock));
    EXPECT_EQ(openFdCount(), fdsBefore);
    EXPECT_TRUE(QFileInfo(lock).isFile());
}

TEST(AppGroupFileLock, WaitsForAShortHolderInAnotherProcess)
{
    ScopedStorageBase base;
    // No deadline can end this wait: the body runs once the holder lets go.
    test::ScopedLockTiming timing(std::chrono::milliseconds(5), test::neverInATest);
    const QString data = *TarvoStoragePaths::supportDirectory() + "/latency_progress.json";
    QProcess holder;
    ASSERT_TRUE(test::startLockHolder(holder, AppGroupFileLock::lockFilePath(data), 300));
    bool heldDuringBody = false;
    bool holderHadLetGo = false;
    AppGroupFileLock::withExclusiveAccess(data, [&] {
        heldDuringBody = isLockedElsewhere(AppGroupFileLock::lockFilePath(data));
        // The holder says so before it unlocks, so the line is already in the
        // pipe (no waiting here) unless the body ran while it still held on.
        if (!holder.canReadLine())
            holder.waitForReadyRead(0);
        holderHadLetGo = holder.canReadLine() && holder.readLine().trimmed() == "releasing";
    });
    EXPECT_TRUE(heldDuringBody);
    EXPECT_TRUE(holderHadLetGo);
    EXPECT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(holder.exitCode(), 0);
}

TEST(AppGroupFileLock, RunsTheBodyUnlockedAfterTheDeadline)
{
    ScopedStorageBase base;
    const auto deadline = std::chrono::milliseconds(100);
    test::ScopedLockTiming timing(std::chrono::milliseconds(5), deadline);
    const QString data = *TarvoStoragePaths::supportDirectory() + "/latency_progress.json";
    const QString lock = AppGroupFileLock::lockFilePath(data);
    QProcess holder;
    ASSERT_TRUE(test::startLockHolder(holder, lock, test::holdUntilKilled));
    const auto start = std::chrono::steady_clock::now();
    bool stillHeldElsewhere = false;
    const QString result = AppGroupFileLock::withExclusiveAccess(data, [&] {
        stillHeldElsewhere = isLockedElsewhere(lock);
        return QStringLiteral("ran");
    });
    EXPECT_EQ(result, QStringLiteral("ran"));
    // The deadline, not a release, ended the wait; it is a lower bound on
    // the monotonic clock whatever the machine's load.
    EXPECT_TRUE(stillHeldElsewhere);
    EXPECT_GE(std::chrono::steady_clock::now() - start, deadline);
    holder.kill();
    holder.waitForFinished(10000);
}

TEST(AppGroupFileLock, RunsTheBodyAtOnceWhenTheLockFileCannotBeOpened)
{
    ScopedStorageBase base;
    // Were the call to wait for a lock, this deadline would hold it for a day.
    test::ScopedLockTiming timing(std::chrono::milliseconds(5), test::neverInATest);
    const QString data = *TarvoStoragePaths::supportDirectory() + "/x.json";
    // A folder in the lock file's place cannot be opened for writing, even by root.
    ASSERT_TRUE(QDir().mkpath(AppGroupFileLock::lockFilePath(data)));
    const int fdsBefore = openFdCount();
    const int value = AppGroupFileLock::withExclusiveAccess(data, [] { return 7; });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(openFdCount(), fdsBefore);
}
