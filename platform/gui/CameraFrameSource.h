#pragma once

#include <QObject>
#include <QString>
#include <QVideoFrame>

namespace tarvo {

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
    // A user-facing reason the capture cannot run; on the main thread.
    void setupFailed(const QString &message);
    // Each captured frame; may be emitted on any thread.
    void frameArrived(const QVideoFrame &frame);
};

// Shown when the computer has no camera, by the sheet before it asks for
// the camera and by the capture when it finds none.
QString noCameraAvailableText();

} // namespace tarvo
