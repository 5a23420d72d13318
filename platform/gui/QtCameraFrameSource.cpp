#include "platform/gui/QtCameraFrameSource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QTimer>
#include <QVideoSink>

namespace tarvo {

namespace {

// A picture large enough for a QR code held at arm's length, without the
// cost of decoding a full sensor resolution.
QCameraFormat preferredFormat(const QCameraDevice &device)
{
    // Stays null when each format is too large, and start() then leaves the camera's own format in
    // place. From 640x480, 1280x720 and 3840x2160 the pick is 1280x720; among equal sizes the
    // first one wins.
    QCameraFormat best;
    for (const QCameraFormat &f : device.videoFormats()) {
        const QSize r = f.resolution();
        if (r.width() > 1920 || r.height() > 1080)
            continue;
        if (best.isNull() || qint64(r.width()) * r.height() > qint64(best.resolution().width()) * best.resolution().height())
            best = f;
    }
    return best;
}

} // namespace

QtCameraFrameSource::QtCameraFrameSource(QObject *parent) : CameraFrameSource(parent) {}

QtCameraFrameSource::~QtCameraFrameSource()
{
    if (m_camera)
        m_camera->stop();
}

void QtCameraFrameSource::fail(CameraSetupFailure failure)
{
    if (m_failed)
        return;
    m_failed = true;
    if (m_camera)
        m_camera->stop();
    // Delivered on a later turn, never inside the caller's start().
    QTimer::singleShot(0, this, [this, failure = std::move(failure)] { emit setupFailed(failure); });
}

void QtCameraFrameSource::start()
{
    if (m_failed)
        return;
    if (m_camera) {
        if (!m_camera->isActive())
            m_camera->start();
        return;
    }
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
        fail({CameraSetupFailure::Kind::noCamera, {}});
        return;
    }
    m_camera = new QCamera(device, this);
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString &description) {
        if (error != QCamera::NoError)
            fail({CameraSetupFailure::Kind::cannotOpen, description});
    });
    if (!m_camera->isAvailable()) {
        fail({CameraSetupFailure::Kind::cannotStart, {}});
        return;
    }
    const QCameraFormat format = preferredFormat(device);
    if (!format.isNull())
        m_camera->setCameraFormat(format);
    m_sink = new QVideoSink(this);
    // The sink may call from a capture thread; listeners take it from there.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &CameraFrameSource::frameArrived, Qt::DirectConnection);
    m_session = std::make_unique<QMediaCaptureSession>();
    m_session->setCamera(m_camera);
    m_session->setVideoSink(m_sink);
    m_camera->start();
}

void QtCameraFrameSource::stop()
{
    if (m_camera)
        m_camera->stop();
}

} // namespace tarvo
