#pragma once

#include "platform/gui/CameraFrameSource.h"

#include <QMediaCaptureSession>
#include <QPointer>

#include <memory>

class QCamera;
class QVideoSink;

namespace tarvo {

// The default camera through Qt Multimedia. Qt runs the capture on its own
// threads; start and stop return at once on the main thread.
class QtCameraFrameSource final : public CameraFrameSource {
    Q_OBJECT
public:
    explicit QtCameraFrameSource(QObject *parent = nullptr);
    ~QtCameraFrameSource() override;

    void start() override;
    void stop() override;

private:
    void fail(CameraSetupFailure failure);

    // Made once a camera is there: the media backend builds its pipeline with it.
    std::unique_ptr<QMediaCaptureSession> m_session;
    QPointer<QCamera> m_camera;
    QVideoSink *m_sink = nullptr;
    bool m_failed = false;
};

} // namespace tarvo
