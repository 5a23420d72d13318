#pragma once

#include "platform/CameraAccess.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarvo {

// Camera access on Linux. Natively the camera is a V4L2 device node: access
// is the permission to open /dev/video* (the "video" group on most systems).
// Inside Flatpak the desktop portal decides (org.freedesktop.portal.Camera),
// asked once per run; the answer it remembers is given again without a prompt.
class LinuxCameraAccess final : public CameraAccess {
public:
    struct Environment {
        QString deviceDirectory = QStringLiteral("/dev");
        // Present inside a Flatpak sandbox.
        QString flatpakInfoPath = QStringLiteral("/.flatpak-info");
        // Tries to open a device node for capture without blocking; returns
        // 0 or the errno of the failure. Tests replace it (root opens anything).
        std::function<int(const QString &path)> probeOpen;
        // How long the portal may take to answer, the user's prompt included.
        int portalTimeoutMilliseconds = 120'000;
    };

    LinuxCameraAccess();
    explicit LinuxCameraAccess(Environment environment);

    CameraAuthorizationStatus authorizationStatus() override;
    QCoro::Task<bool> requestAccess() override;
    bool hasVideoDevice() override;

    bool isSandboxed() const;
    // The device nodes named video<N> that are character devices, in number order.
    QStringList videoDeviceNodes() const;

    static int openForCapture(const QString &path);

private:
    CameraAuthorizationStatus nativeStatus() const;
    QCoro::Task<bool> requestPortalAccess();

    Environment m_env;
    std::optional<bool> m_portalAnswer;
};

} // namespace tarvo
