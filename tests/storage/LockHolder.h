#pragma once

#include "TarvoMacCore/AppGroupFileLock.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace tarvo::test {

// Starts tests/support/programs/lock_holder holding `lockFile` for `ms`
// and waits (bounded) for its "locked" line.
inline bool startLockHolder(QProcess &process, const QString &lockFile, int ms)
{
    process.setProgram(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/lock_holder"));
    process.setArguments({lockFile, QString::number(ms)});
    process.start();
    if (!process.waitForStarted(10000))
        return false;
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return false;
    }
    return process.readLine().trimmed() == "locked";
}

// Paces every lock wait of this scope as given, then goes back to the
// product's pacing.
class ScopedLockTiming {
public:
    ScopedLockTiming(std::chrono::milliseconds retryInterval, std::chrono::milliseconds deadline)
    {
        AppGroupFileLock::setTimingForTesting(AppGroupFileLock::Timing{retryInterval, deadline});
    }
    ~ScopedLockTiming() { AppGroupFileLock::setTimingForTesting(std::nullopt); }
    ScopedLockTiming(const ScopedLockTiming &) = delete;
    ScopedLockTiming &operator=(const ScopedLockTiming &) = delete;
};

// Long enough that only a holder letting go, never the deadline, ends a wait.
inline constexpr std::chrono::hours neverInATest{24};
// A holder that keeps the lock until the test kills it.
inline constexpr int holdUntilKilled = 24 * 3600 * 1000;

} // namespace tarvo::test
