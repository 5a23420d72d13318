/*
 * Runs PkexecDaemonUninstallRunner against a fake elevator and small shell scripts, all written
 * into a temporary folder of the build tree. The fixture builds the elevator first; each test then
 * writes a script, gives its path to a runner and compares the kind and text of the outcome. A
 * record file written by the elevator shows which arguments reached it, and the absence of that
 * file shows that nothing was launched. If the build tree's own path fails the path check, the
 * tests skip instead of failing.
 */
#include "platform/linux/PkexecDaemonUninstallRunner.h"
#include "platform/linux/TrustedScriptPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;

namespace {

// A folder inside the build tree: unlike /tmp, every directory above it is
// writable by its owner only, as the check demands.
class RunnerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        // The mode is set outright to 0755 because the path check looks at the write bits of
        // parent folders, and group and others must have none here.
        ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        recordPath = base.path() + QStringLiteral("/argv.record");
        elevator = base.path() + QStringLiteral("/fake-pkexec");
        // The stand-in records its arguments NUL-separated, then runs its
        // first one as pkexec would.
        writeExecutable(elevator, QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1'\nexec \"$1\"\n").arg(recordPath));
        // An empty string means the path passed. The check also covers the folders above the file,
        // so a group-writable parent of the build tree would make the tests fail for a reason that
        // has nothing to do with the runner.
        if (const QString problem = TrustedScriptPath::problem(elevator, ::geteuid()); !problem.isEmpty())
            GTEST_SKIP() << "the build tree itself would be refused here: " << problem.toStdString();
    }

    // Truncation lets a test write the same path again for its next case. A failed ASSERT returns
    // from this helper only: the test is marked as failed, but its body goes on.
    static void writeExecutable(const QString &path, const QString &text, mode_t mode = 0755)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
        // Closing flushes the text and drops the write handle before anything executes the file;
        // Linux can refuse to execute a file that is still open for writing.
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    // The mode goes through chmod because mkdir is subject to the umask: under 022 a folder meant
    // to be 0775 would come out as 0755 and lose the bit being tested. Creates one level, so a
    // parent such as "sticky" has to exist before "sticky/own". EXPECT is used since ASSERT cannot
    // return from a function with a result.
    QString makeDir(const QString &name, mode_t mode = 0755)
    {
        const QString path = base.path() + u'/' + name;
        EXPECT_TRUE(QDir().mkdir(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    // Files written by the test belong to the effective user, so that uid is passed as the owner
    // the runner must demand.
    PkexecDaemonUninstallRunner runner() const
    {
        return PkexecDaemonUninstallRunner({elevator, ::geteuid()});
    }

    // An absent record, meaning the elevator never ran, reads as an empty list.
    QStringList recordedArgs() const
    {
        QFile f(recordPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The elevator ends each argument with a NUL, so one argument "a" is stored as "a\0" and
        // splits into "a" and "". The empty tail is dropped; without that, each list would be one
        // entry too long.
        QList<QByteArray> parts = f.readAll().split('\0');
        parts.removeLast();
        QStringList out;
        for (const auto &p : parts)
            out << QFile::decodeName(p);
        return out;
    }

    // cleanPath folds the ".." away, because a path that still contains one is refused by the
    // check. The folder and its contents go when the fixture is destroyed.
    QTemporaryDir base{QDir::cleanPath(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/../lifecycle-XXXXXX"))};
    QString recordPath;
    QString elevator;
};

// One script body with the outcome the runner must derive from its exit status and standard error.
struct StatusCase {
    const char *name;
    const char *body; // the script after its shebang
    DaemonUninstallOutcome expected;
};

} // namespace

// Exit 0 is success whatever was written to standard error. A failure carries the trimmed error
// output, or "pkexec exit N" when there is none. The word "Cancelled" in the output of a script
// that exits 1 must not turn the failure into a cancellation.
TEST_F(RunnerFixture, StatusAndErrorOutputGiveTheOutcome)
{
    // The elevator replaces itself with the script through exec, so the script's end is what the
    // runner sees. For "kill -9 $$" that is signal 9, reported in the shell's manner as 128 + 9 =
    // 137. The byte \377 cannot occur in UTF-8, so it decodes to U+FFFD.
    const StatusCase cases[] = {
        {"success ignores warnings", "echo 'warning: unit not loaded' >&2\nexit 0\n", DaemonUninstallOutcome::succeeded()},
        {"dismissed dialog", "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
         DaemonUninstallOutcome::cancelled()},
        {"failure without output", "exit 1\n", DaemonUninstallOutcome::failed(QStringLiteral("pkexec exit 1"))},
        {"not authorised, text trimmed",
         "printf '\\n  Error executing command as another user: Not authorized\\n\\n' >&2\nexit 127\n",
         DaemonUninstallOutcome::failed(QStringLiteral("Error executing command as another user: Not authorized"))},
        {"a failure that mentions cancel is still a failure", "echo 'systemctl: operation Cancelled' >&2\nexit 1\n",
         DaemonUninstallOutcome::failed(QStringLiteral("systemctl: operation Cancelled"))},
        {"invalid UTF-8 is replaced", "printf 'bad \\377 byte' >&2\nexit 2\n",
         DaemonUninstallOutcome::failed(QStringLiteral("bad \uFFFD byte"))},
        {"killed by a signal", "kill -9 $$\n", DaemonUninstallOutcome::failed(QStringLiteral("pkexec exit 137"))},
    };
    // Made once, outside the loop: a second mkdir of the same name would fail, while the script
    // can be overwritten for each case.
    const QString dir = makeDir(QStringLiteral("libexec"));
    const QString script = dir + QStringLiteral("/uninstall-daemon.sh");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeExecutable(script, QStringLiteral("#!/bin/sh\n") + QString::fromUtf8(c.body));
        EXPECT_EQ(runner().run(script), c.expected);
    }
}

// A Linux pipe holds 64 KiB by default, so the script blocks on its 1048576 bytes until the runner
// reads. The exit status must still be reported as a failure after that much output.
TEST_F(RunnerFixture, ErrorOutputBeyondAPipeIsDrainedAndCapped)
{
    // 1 MiB on standard error: waiting before reading would never end.
    const QString dir = makeDir(QStringLiteral("libexec"));
    const QString script = dir + QStringLiteral("/uninstall-daemon.sh");
    writeExecutable(script, QStringLiteral("#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' x >&2\nexit 3\n"));
    const DaemonUninstallOutcome outcome = runner().run(script);
    ASSERT_EQ(outcome.kind, DaemonUninstallOutcome::Kind::failed);
    // Each x is one byte in UTF-8, so the byte limit equals the number of characters and the cut
    // cannot fall inside one.
    EXPECT_EQ(outcome.text, QString(PkexecDaemonUninstallRunner::maximumErrorBytes, u'x'));
}

// Looks for a shell acting on the path in three ways: the elevator got exactly one argument, the
// script got none of its own, and none of the embedded touch commands left a file.
TEST_F(RunnerFixture, ScriptPathReachesTheElevatorAsOneLiteralArgument)
{
    // Every character a shell would act on, in a folder and the file name.
    const QString hostile = QStringLiteral("with space 'single' \"double\" $HOME `touch pwned1` $(touch pwned2) \\ ;|&");
    const QString dir = makeDir(hostile);
    const QString script = dir + QStringLiteral("/un install $(touch pwned3).sh");
    const QString ranMarker = base.path() + QStringLiteral("/ran");
    // The script writes its own argument count. The elevator executes "$1" with nothing after it,
    // so the count is 0; a path split at its spaces would not run this file at all.
    writeExecutable(script, QStringLiteral("#!/bin/sh\necho \"$#\" > '%1'\n").arg(ranMarker));

    const QString previous = QDir::currentPath();
    // The touch commands in the path use relative names and would create their files in the
    // current folder. Moving it to the base puts them where the last loop looks.
    ASSERT_TRUE(QDir::setCurrent(base.path()));
    const DaemonUninstallOutcome outcome = runner().run(script);
    // Restored before the assertions, since a failed ASSERT leaves the function and later tests
    // would inherit the changed folder.
    QDir::setCurrent(previous);

    EXPECT_EQ(outcome, DaemonUninstallOutcome::succeeded());
    EXPECT_EQ(recordedArgs(), QStringList{script});
    QFile ran(ranMarker);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly)) << "the script itself did not run";
    EXPECT_EQ(ran.readAll().trimmed(), "0");
    for (const char *name : {"pwned1", "pwned2", "pwned3"})
        EXPECT_FALSE(QFile::exists(base.path() + u'/' + QLatin1String(name))) << name;
}

// The script itself is acceptable here, so the failure has to come from starting the elevator, and
// its text must include the system's message for ENOENT.
TEST_F(RunnerFixture, MissingElevatorIsALaunchFailure)
{
    const QString dir = makeDir(QStringLiteral("libexec"));
    const QString script = dir + QStringLiteral("/uninstall-daemon.sh");
    writeExecutable(script, QStringLiteral("#!/bin/sh\nexit 0\n"));
    PkexecDaemonUninstallRunner missing({base.path() + QStringLiteral("/no-such-pkexec"), ::geteuid()});
    const DaemonUninstallOutcome outcome = missing.run(script);
    ASSERT_EQ(outcome.kind, DaemonUninstallOutcome::Kind::failed);
    EXPECT_TRUE(outcome.text.contains(QLatin1String("No such file or directory"))) << outcome.text.toStdString();
}

TEST_F(RunnerFixture, UntrustedScriptIsRefusedAndNothingRuns)
{
    const QString good = makeDir(QStringLiteral("good"));
    const QString goodScript = good + QStringLiteral("/uninstall-daemon.sh");
    writeExecutable(goodScript, QStringLiteral("#!/bin/sh\nexit 0\n"));
    // Shows that the plain script in this folder is accepted, so a refusal further down comes from
    // the one property its case changes.
    ASSERT_TRUE(runner().isRunnable(goodScript));

    // A sticky directory writable by all is safe below it only when root owns
    // it (nobody else may then swap an entry that is not theirs).
    const QString sticky = makeDir(QStringLiteral("sticky"), 01777);
    const QString inSticky = makeDir(QStringLiteral("sticky/own"));
    writeExecutable(inSticky + QStringLiteral("/uninstall-daemon.sh"), QStringLiteral("#!/bin/sh\nexit 0\n"));
    // One expression covers both kinds of run: as root the sticky folder belongs to root and the
    // script is runnable, as an ordinary user it belongs to that user and the script is refused.
    EXPECT_EQ(runner().isRunnable(inSticky + QStringLiteral("/uninstall-daemon.sh")), ::geteuid() == 0);

    // 0775 adds only the write bit of the group, 0757 only that of others, so each bit is tested
    // alone. The script inside keeps 0755 and is not the cause of the refusal.
    const QString groupWritable = makeDir(QStringLiteral("group-writable"), 0775);
    writeExecutable(groupWritable + QStringLiteral("/uninstall-daemon.sh"), QStringLiteral("#!/bin/sh\nexit 0\n"));
    const QString worldWritable = makeDir(QStringLiteral("world-writable"), 0757);
    writeExecutable(worldWritable + QStringLiteral("/uninstall-daemon.sh"), QStringLiteral("#!/bin/sh\nexit 0\n"));
    writeExecutable(good + QStringLiteral("/writable-file.sh"), QStringLiteral("#!/bin/sh\nexit 0\n"), 0757);
    // Both links point to things that are accepted under their own names, so only the link itself
    // can cause the refusal.
    ASSERT_EQ(::symlink(QFile::encodeName(goodScript).constData(),
                        QFile::encodeName(good + QStringLiteral("/link.sh")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(good).constData(),
                        QFile::encodeName(base.path() + QStringLiteral("/linked-dir")).constData()),
              0);
    // Has to exist so that "good/sub/../uninstall-daemon.sh" resolves to the accepted script and
    // is refused for its spelling, not for being absent.
    makeDir(QStringLiteral("good/sub"));

    // A file of someone else: as root, give it away; otherwise expect
    // another owner than ourselves.
    const QString foreignScript = good + QStringLiteral("/foreign.sh");
    writeExecutable(foreignScript, QStringLiteral("#!/bin/sh\nexit 0\n"));
    // Giving a file away needs root. An ordinary user keeps the file and tells the runner to
    // expect the next uid instead: a file of uid 1000 checked against 1001 is the same mismatch
    // from the other side.
    uid_t foreignExpectation = ::geteuid();
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(foreignScript).constData(), 54321, 0), 0);
    else
        foreignExpectation = ::geteuid() + 1;

    const struct {
        const char *name;
        QString path;
        uid_t owner;
    } refused[] = {
        {"group-writable parent", groupWritable + QStringLiteral("/uninstall-daemon.sh"), ::geteuid()},
        {"world-writable parent", worldWritable + QStringLiteral("/uninstall-daemon.sh"), ::geteuid()},
        {"writable file", good + QStringLiteral("/writable-file.sh"), ::geteuid()},
        {"symlinked file", good + QStringLiteral("/link.sh"), ::geteuid()},
        {"symlinked parent", base.path() + QStringLiteral("/linked-dir/uninstall-daemon.sh"), ::geteuid()},
        {"dot-dot around the chain", good + QStringLiteral("/sub/../uninstall-daemon.sh"), ::geteuid()},
        {"relative path", QStringLiteral("uninstall-daemon.sh"), ::geteuid()},
        {"missing file", good + QStringLiteral("/absent.sh"), ::geteuid()},
        {"a directory", good, ::geteuid()},
        {"foreign owner", foreignScript, foreignExpectation},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        PkexecDaemonUninstallRunner r({elevator, c.owner});
        EXPECT_FALSE(r.isRunnable(c.path));
        // Called although isRunnable has just said no: run must refuse by itself and not depend on
        // the caller having asked first.
        const DaemonUninstallOutcome outcome = r.run(c.path);
        EXPECT_EQ(outcome.kind, DaemonUninstallOutcome::Kind::failed);
        EXPECT_TRUE(outcome.text.startsWith(QLatin1String("The removal script cannot be trusted")))
            << outcome.text.toStdString();
        // The base folder is new for each test and nothing earlier in this one calls run, so a
        // record here could only come from a refused script.
        EXPECT_FALSE(QFile::exists(recordPath)) << "the elevator ran";
    }
}
