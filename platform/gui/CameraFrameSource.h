#pragma once

#include <QObject>
#include <QString>
#include <QVideoFrame>

namespace tarvo {

// What kept the capture from running; the view words it for the user.
struct CameraSetupFailure {
    enum class Kind {
        noCamera,   // the computer has no video input
        cannotOpen, // the camera reported an error; `systemReason` holds the system's text
        cannotStart // the camera is there but cannot be used
    };
    Kind kind = Kind::noCamera;
    QString systemReason;

    friend bool operator==(const CameraSetupFailure &, const CameraSetupFailure &) = default;
};

// Where the camera view's frames come from: the system camera through Qt
// Multimedia, or a test's frames.
class CameraFrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Configures the capture on the first call and starts it; a later call
    // only restarts a stopped capture. Returns at once.
    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    // Why the capture cannot run; on the main thread.
    void setupFailed(const tarvo::CameraSetupFailure &failure);
    // Each captured frame; may be emitted on any thread.
    void frameArrived(const QVideoFrame &frame);
};

} // namespace tarvo

Q_DECLARE_METATYPE(tarvo::CameraSetupFailure)
