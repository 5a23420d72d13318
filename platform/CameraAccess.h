#pragma once

#include <QCoroTask>

namespace tarvo {

// Whether this user may use a camera, and whether there is one. The import
// sheet reads the status each time the camera is enabled.
enum class CameraAuthorizationStatus {
    notDetermined, // the system would ask the user first
    restricted,    // the system refuses the camera, whatever the user says
    denied,        // the user (or their account) has no access
    authorized,
};

class CameraAccess {
public:
    virtual ~CameraAccess() = default;

    virtual CameraAuthorizationStatus authorizationStatus() = 0;
    // Asks the user where the system asks (only for notDetermined); true when
    // access is granted. Resumes on the main thread.
    virtual QCoro::Task<bool> requestAccess() = 0;
    // A video capture device is there.
    virtual bool hasVideoDevice() = 0;
};

} // namespace tarvo
