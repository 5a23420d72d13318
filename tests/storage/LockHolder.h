#pragma once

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

} // namespace tarvo::test
