/*
 * Checks that camera access is judged from device nodes outside Flatpak and by the portal inside
 * it. access() builds a LinuxCameraAccess whose folder, Flatpak info path and open probe come from
 * the test, so no real camera is touched; the tests then read its status and run requestAccess to
 * its end. The fixture's temporary folder holds the nodes, which have to exist before the object
 * is questioned.
 */
#include "platform/linux/LinuxCameraAccess.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace tarvo;
using Status = CameraAuthorizationStatus;

namespace {

// Device nodes in a folder of our own: links to /dev/null stand in for
// character devices, and the open result is scripted per node.
class LinuxCameraAccessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // QFile::link fails when the name is taken, so a test that reuses a name must remove the old
    // link first.
    void node(const QString &name) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir.filePath(name))); }
    LinuxCameraAccess access(QMap<QString, int> errors, bool sandboxed = false)
    {
        LinuxCameraAccess::Environment env;
        env.deviceDirectory = dir.path();
        // The empty file made below is enough to mark a sandbox; "absent" is a name the tests do
        // not create.
        env.flatpakInfoPath = sandboxed ? dir.filePath("flatpak-info") : dir.filePath("absent");
        if (sandboxed) {
            QFile info(env.flatpakInfoPath);
            EXPECT_TRUE(info.open(QIODevice::WriteOnly));
        }
        // The probe gets a full path and looks up its last part, so .../video0 finds "video0"; a
        // name without an entry gives 0 and counts as opened.
        env.probeOpen = [errors](const QString &path) { return errors.value(path.section('/', -1), 0); };
        env.portalTimeoutMilliseconds = 2000;
        return LinuxCameraAccess(env);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(LinuxCameraAccessTest, StatusFollowsWhatTheDeviceNodesAllow)
{
    struct Case {
        const char *what;
        QStringList nodes;
        QMap<QString, int> errors;
        Status status;
        bool device;
    };
    const QList<Case> cases{
        {"no device", {}, {}, Status::authorized, false},
        {"a device the user opens", {"video0"}, {}, Status::authorized, true},
        {"not in the device's group", {"video0", "video1"}, {{"video0", EACCES}, {"video1", EACCES}},
         Status::denied, true},
        {"refused by the system", {"video0"}, {{"video0", EPERM}}, Status::restricted, true},
        {"one of two nodes opens", {"video0", "video2"}, {{"video0", EACCES}}, Status::authorized, true},
        {"busy camera: the capture reports it", {"video0"}, {{"video0", EBUSY}}, Status::authorized, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The links lead to a character device, which QDir lists under System; Files alone would
        // leave them behind and node() would fail in the next case.
        for (const QString &f : QDir(dir.path()).entryList(QDir::System | QDir::Files))
            QFile::remove(dir.filePath(f));
        for (const QString &n : c.nodes)
            node(n);
        // Not device nodes: a regular file and other names.
        QFile plain(dir.filePath("video9"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        node("videox");
        node("media0");
        LinuxCameraAccess a = access(c.errors);
        EXPECT_FALSE(a.isSandboxed());
        EXPECT_EQ(a.authorizationStatus(), c.status);
        EXPECT_EQ(a.hasVideoDevice(), c.device);
        EXPECT_EQ(test::runTask(a.requestAccess()), c.status == Status::authorized);
    }
}

TEST_F(LinuxCameraAccessTest, DeviceNodesAreListedInNumberOrder)
{
    // A plain text sort would put video10 ahead of video2.
    for (const char *n : {"video10", "video2", "video0"})
        node(n);
    const QStringList nodes = access({}).videoDeviceNodes();
    EXPECT_EQ(nodes, (QStringList{dir.filePath("video0"), dir.filePath("video2"), dir.filePath("video10")}));
}

TEST_F(LinuxCameraAccessTest, InsideFlatpakThePortalDecidesAndAnUnreachableOneDenies)
{
    // This node opens without error and would mean authorized outside Flatpak, so the results
    // below can come only from the portal.
    node("video0");
    LinuxCameraAccess a = access({}, true);
    ASSERT_TRUE(a.isSandboxed());
    // Before the portal has been asked the user has not decided.
    EXPECT_EQ(a.authorizationStatus(), Status::notDetermined);
    // Here no portal answers (no session bus, or no portal on it): refused
    // within the bound, never a hang.
    EXPECT_FALSE(test::runTask(a.requestAccess(), std::chrono::seconds(20)));
    EXPECT_EQ(a.authorizationStatus(), Status::denied);
}
