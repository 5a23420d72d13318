/*
 * Replaces the camera for tests: one class answers the questions about access, the other emits
 * frames and failures when told to. The frame source belongs to the view under test, so a test
 * reaches it through a shared Log, which outlives the source and keeps the counts. lumaFrame()
 * turns a picture into a frame to feed.
 */
#pragma once

#include "platform/CameraAccess.h"
#include "platform/gui/CameraFrameSource.h"

#include <QImage>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>
#include <memory>

namespace tarvo::test {

// Camera access as a test says it is.
class FakeCameraAccess final : public CameraAccess {
public:
    CameraAuthorizationStatus status = CameraAuthorizationStatus::authorized;
    bool device = true;
    // The user's answer to a request; it has no effect once the status is decided.
    bool grants = true;
    int requests = 0;

    CameraAuthorizationStatus authorizationStatus() override { return status; }
    QCoro::Task<bool> requestAccess() override
    {
        ++requests;
        // An undecided status is settled by the first request, so later calls give the same
        // answer.
        if (status == CameraAuthorizationStatus::notDetermined)
            status = grants ? CameraAuthorizationStatus::authorized : CameraAuthorizationStatus::denied;
        co_return status == CameraAuthorizationStatus::authorized;
    }
    bool hasVideoDevice() override { return device; }
};

// Frames fed by the test, on the test's thread.
class FakeCameraFrameSource final : public CameraFrameSource {
public:
    struct Log {
        int starts = 0;
        int stops = 0;
        // Points to the source created last and turns null when that one is destroyed.
        QPointer<FakeCameraFrameSource> current;
    };
    explicit FakeCameraFrameSource(std::shared_ptr<Log> log) : m_log(std::move(log)) { m_log->current = this; }
    // Destruction counts as a stop, so one source can add more than one to stops; tests compare
    // with an earlier count.
    ~FakeCameraFrameSource() override { ++m_log->stops; }

    void start() override { ++m_log->starts; }
    void stop() override { ++m_log->stops; }
    void feed(const QVideoFrame &frame) { emit frameArrived(frame); }
    void fail(const CameraSetupFailure &failure) { emit setupFailed(failure); }

private:
    std::shared_ptr<Log> m_log;
};

// A camera frame holding the image's luminance, in an 8-bit luma format.
inline QVideoFrame lumaFrame(const QImage &image, QVideoFrameFormat::PixelFormat format = QVideoFrameFormat::Format_Y8)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QVideoFrame frame(QVideoFrameFormat(gray.size(), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Copied row by row, because a row of the frame may be padded beyond the image's width.
    for (int y = 0; y < gray.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), gray.constScanLine(y), size_t(gray.width()));
    if (format == QVideoFrameFormat::Format_NV12) {
        // Neutral chroma.
        std::memset(frame.bits(1), 128, size_t(frame.bytesPerLine(1)) * size_t(gray.height() / 2));
    }
    // The frame must be unmapped before a reader can map it for reading.
    frame.unmap();
    return frame;
}

} // namespace tarvo::test
