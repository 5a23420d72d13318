#pragma once

#include "platform/gui/CameraFrameSource.h"

#include <QStringList>
#include <QVideoFrame>
#include <QWidget>

#include <functional>
#include <memory>

namespace tarvo {

class CameraAccess;

// The live camera of the import sheet. It paints the frames itself, filling
// its rectangle and cropping to keep the picture's aspect, and reads QR codes
// off the main thread: while one frame is being read, arriving frames are
// dropped, and once a payload is found it is reported (at most once per
// view) and the capture stops. Removing the view stops the capture.
class InlineQRCameraPreview : public QWidget {
    Q_OBJECT
public:
    // The payloads of one frame; runs on a worker thread.
    using Recognizer = std::function<QStringList(const QVideoFrame &frame)>;

    // `access` is read once, now: without access nothing is started.
    InlineQRCameraPreview(std::unique_ptr<CameraFrameSource> source, CameraAccess &access, QWidget *parent = nullptr,
                          Recognizer recognizer = {});
    ~InlineQRCameraPreview() override;

    // Reads a frame's QR payloads: its 8-bit luma plane where it has one,
    // else the frame converted to an image.
    static QStringList recognize(const QVideoFrame &frame);

    // The user-facing text of a capture failure.
    static QString setupFailureText(const CameraSetupFailure &failure);

    // Frames taken for reading and frames dropped by the gate, since creation.
    int framesAccepted() const;
    int framesDropped() const;

signals:
    // The first payload read: trimmed and never empty. Emitted at most once.
    void codeScanned(const QString &payload);
    void setupErrorOccurred(const QString &message);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Gate;
    static void takeFrame(const std::shared_ptr<Gate> &gate, const QVideoFrame &frame);

    std::shared_ptr<Gate> m_gate;
    std::unique_ptr<CameraFrameSource> m_source;
    QVideoFrame m_shownFrame;
};

// Shown when the computer has no camera, by the sheet before it asks for
// the camera and by the camera view when the capture finds none.
QString noCameraAvailableText();

} // namespace tarvo
