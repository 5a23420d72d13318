/*
 * Runs one table of paths, built in a temporary folder, through a reader that gives back content
 * for nothing but a regular file of bounded size. Each other kind of path must come back as an
 * outcome without bytes, so neither a pipe nor an endless device can stall or flood the caller.
 */
#include "platform/SmallFileReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvo;
using Outcome = SmallFileReader::Outcome;

TEST(SmallFileReader, ReadsOnlyARegularFileWithinTheCap)
{
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(name); };
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("ten", "0123456789");
    write("eleven", "0123456789A");
    write("empty", "");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("ten"), path("link")));
    // The link itself exists although its target does not, so the expected outcome is
    // notRegularFile and not missing.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    ASSERT_TRUE(QDir().mkpath(path("folder")));

    struct Case {
        QString path;
        Outcome outcome;
        QByteArray bytes;
    };
    const Case cases[] = {
        {path("ten"), Outcome::read, "0123456789"},        // exactly the cap
        {path("eleven"), Outcome::tooLarge, {}},
        {path("empty"), Outcome::read, {}},
        {path("absent"), Outcome::missing, {}},
        {path("ten") + "/below-a-file", Outcome::missing, {}},
        {path("fifo"), Outcome::notRegularFile, {}},       // no writer: an ordinary open would block
        {path("link"), Outcome::notRegularFile, {}},
        {path("dangling"), Outcome::notRegularFile, {}},
        {path("folder"), Outcome::notRegularFile, {}},
        {"/dev/zero", Outcome::notRegularFile, {}},        // endless if read
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // With a cap of 10, the 11-byte file must give no bytes at all, not its first ten.
        const SmallFileReader::Result r = SmallFileReader::read(c.path, 10);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.bytes, c.bytes);
        if (r.ok()) {
            EXPECT_TRUE(S_ISREG(r.status.st_mode));
            EXPECT_EQ(r.status.st_size, c.bytes.size());
        }
    }
}
