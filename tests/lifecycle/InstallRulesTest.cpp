/*
 * Installs the built tree with cmake under a temporary prefix and reads the result back: program,
 * icon, desktop entry, removal script and polkit policy. The script path compiled into the program
 * ties them together, since its file name must exist in the installed tree and the whole path must
 * stand in the policy. The test needs a finished build; without cmake it skips, and without
 * desktop-file-validate only that one step is left out.
 */
#include "platform/linux/TrustedScriptPath.h"

#include "TarvoBuildSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

// Installs the build into a private prefix and checks what the desktop and
// polkit will read from it.
TEST(InstallRules, StagedInstallHoldsConsistentDesktopAndPolkitFiles)
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty())
        GTEST_SKIP() << "cmake is not on PATH";
    // The test program lies two folders below the build root, and cmake --install wants that root.
    const QString buildDir = QDir::cleanPath(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/../.."));
    QTemporaryDir prefix(buildDir + QStringLiteral("/tests/install-XXXXXX"));
    ASSERT_TRUE(prefix.isValid());
    // Amounts to 0755. QTemporaryDir creates the folder for its owner alone; group and others get
    // read and entry here but no write bit, which the path check further down would refuse.
    QFile::setPermissions(prefix.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    QProcess install;
    install.start(cmake, {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix.path()});
    // Also false when cmake could not be started, so the exit code is read only after a real run.
    // The limit is two minutes.
    ASSERT_TRUE(install.waitForFinished(120'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString root = prefix.path();
    const QFileInfo program(root + QStringLiteral("/bin/tarvo-tun"));
    EXPECT_TRUE(program.isExecutable());
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/share/icons/hicolor/scalable/apps/tarvo-tun.svg")));

    const QString desktopPath = root + QStringLiteral("/share/applications/tarvo-tun.desktop");
    QFile desktop(desktopPath);
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(desktop.readAll());
    // The line breaks on both sides pin the whole line, so "TryExec=tarvo-tun" or an Exec line
    // with extra arguments does not match.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=tarvo-tun\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nIcon=tarvo-tun\n")));
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.start(validator, {desktopPath});
        ASSERT_TRUE(validate.waitForFinished(60'000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }

    // The script the program runs and the one polkit's action names agree.
    const QString scriptName = QFileInfo(QString::fromUtf8(TarvoBuildSettings::uninstallScriptPath)).fileName();
    // Only the file name comes from the compiled-in path, because the files of this run lie under
    // the temporary prefix.
    const QString script = root + QStringLiteral("/libexec/tarvo-tun/") + scriptName;
    const QFileInfo scriptInfo(script);
    ASSERT_TRUE(scriptInfo.isFile());
    // The mask keeps the two write bits, and an empty result means neither is set.
    EXPECT_EQ(scriptInfo.permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    EXPECT_TRUE(scriptInfo.isExecutable());
    // Installed by its owner into folders only the owner can change: the
    // runner accepts it (for the product, that owner must be root).
    EXPECT_EQ(tarvo::TrustedScriptPath::problem(script, ::geteuid()), QString());

    QFile policy(root + QStringLiteral("/share/polkit-1/actions/com.tarvo.tun.uninstall-daemon.policy"));
    ASSERT_TRUE(policy.open(QIODevice::ReadOnly));
    const QString action = QString::fromUtf8(policy.readAll());
    // The group takes everything up to the next "<", which is the text of the annotation.
    const auto execPath = QRegularExpression(
                              QStringLiteral("<annotate key=\"org.freedesktop.policykit.exec.path\">([^<]*)</annotate>"))
                              .match(action);
    ASSERT_TRUE(execPath.hasMatch());
    // Compared with the compiled-in path, not the temporary one. pkexec chooses the action by this
    // path, so a difference would leave this policy unused when the program runs the script.
    EXPECT_EQ(execPath.captured(1), QString::fromUtf8(TarvoBuildSettings::uninstallScriptPath));
    EXPECT_TRUE(action.contains(QStringLiteral("<allow_active>auth_admin</allow_active>")));
}
