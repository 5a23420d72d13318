/*
 * Shows live camera frames in a widget and looks for the first QR payload in them. The source's
 * frame signal runs takeFrame on the emitting thread, which keeps the frame for painting and, if
 * no read is pending, hands it to a single background reader. A payload found there goes back to
 * the main thread, which stops the source and emits the code. Frame handling works on a
 * reference-counted Gate instead of the widget, so a late frame or read can outlast the view.
 */
#include "app/Views/InlineQRCameraPreview.h"

#include "app/Services/QRCodeVisionDecoder.h"
#include "platform/CameraAccess.h"
#include "platform/Concurrency/MainThread.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace tarvo {

namespace {

// One reader thread for all camera views: frames are read one at a time.
QThreadPool &visionPool()
{
    // The pool is never deleted, so no static destructor waits for a running read at exit.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("qr.vision"));
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// True for formats whose first plane is 8-bit luminance, which recognize can read in place. Other
// formats take the slower conversion to an image.
bool hasLumaPlane(QVideoFrameFormat::PixelFormat f)
{
    switch (f) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
        return true;
    default:
        return false;
    }
}

} // namespace

// Shared with the reader thread and the capture threads; the flags are the
// gate, the view pointer is only followed on the main thread.
struct InlineQRCameraPreview::Gate {
    // Set from the moment a frame is accepted until its read ends, so a view has at most one frame
    // queued or being read.
    std::atomic<bool> isHandlingFrame{false};
    // Never reset, so a view emits at most one code in its lifetime.
    std::atomic<bool> didEmitCode{false};
    std::atomic<int> accepted{0};
    std::atomic<int> dropped{0};
    Recognizer recognizer;
    QPointer<InlineQRCameraPreview> view;

    // Guards the two fields below, which the frame thread writes and the main thread reads.
    std::mutex shownMutex;
    QVideoFrame latest;
    bool repaintPosted = false;
};

InlineQRCameraPreview::InlineQRCameraPreview(std::unique_ptr<CameraFrameSource> source, CameraAccess &access,
                                             QWidget *parent, Recognizer recognizer)
    : QWidget(parent), m_gate(std::make_shared<Gate>()), m_source(std::move(source))
{
    // Qt no longer clears the background, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_gate->recognizer = recognizer ? std::move(recognizer) : Recognizer(&InlineQRCameraPreview::recognize);
    m_gate->view = this;
    connect(m_source.get(), &CameraFrameSource::setupFailed, this,
            [this](const CameraSetupFailure &failure) { emit setupErrorOccurred(setupFailureText(failure)); });
    // The frame signal may come from a capture thread: it is handled right
    // there, through the shared gate only, never through this view.
    connect(m_source.get(), &CameraFrameSource::frameArrived, m_source.get(),
            [gate = m_gate](const QVideoFrame &frame) { takeFrame(gate, frame); }, Qt::DirectConnection);

    if (access.authorizationStatus() != CameraAuthorizationStatus::authorized) {
        const QString message = localized("Camera access is required to scan QR codes.", "Camera permission prompt");
        // Deferred to the event loop because no one can be connected to the signal while the
        // constructor runs. With this as context, the call is dropped if the view dies first.
        QTimer::singleShot(0, this, [this, message] { emit setupErrorOccurred(message); });
        return;
    }
    // Started last, so the recognizer and view are in the gate before a frame can reach takeFrame.
    m_source->start();
}

QString noCameraAvailableText()
{
    return localized("No camera is available on this Mac.", "No camera available alert");
}

QString InlineQRCameraPreview::setupFailureText(const CameraSetupFailure &failure)
{
    using Kind = CameraSetupFailure::Kind;
    switch (failure.kind) {
    case Kind::noCamera:
        return noCameraAvailableText();
    case Kind::cannotOpen:
        return localizedFormat("Could not open the camera: %@", "Camera input open failure", {failure.systemReason});
    case Kind::cannotStart:
        break;
    }
    return localized("Could not start the camera for QR scanning.", "Camera session input add failure");
}

InlineQRCameraPreview::~InlineQRCameraPreview()
{
    // Nothing of this view is touched by frames from here on.
    disconnect(m_source.get(), nullptr, nullptr, nullptr);
    m_source->stop();
}

int InlineQRCameraPreview::framesAccepted() const
{
    return m_gate->accepted.load();
}

int InlineQRCameraPreview::framesDropped() const
{
    return m_gate->dropped.load();
}

void InlineQRCameraPreview::takeFrame(const std::shared_ptr<Gate> &gate, const QVideoFrame &frame)
{
    {
        std::lock_guard lock(gate->shownMutex);
        gate->latest = frame;
        if (!gate->repaintPosted) {
            // Repaints are merged: if three frames arrive before the main thread gets to run, one
            // call is posted and it shows the third.
            gate->repaintPosted = true;
            postToMainThread([weak = std::weak_ptr<Gate>(gate)] {
                auto g = weak.lock();
                if (!g)
                    return;
                QVideoFrame shown;
                {
                    std::lock_guard lock(g->shownMutex);
                    // Cleared under the same lock that copies the frame, so a frame stored
                    // afterwards posts its own repaint.
                    g->repaintPosted = false;
                    shown = g->latest;
                }
                if (g->view) {
                    g->view->m_shownFrame = shown;
                    g->view->update();
                }
            });
        }
    }

    // Such frames were still stored for display above; dropped only means not read for codes.
    if (gate->didEmitCode.load() || !frame.isValid()) {
        gate->dropped.fetch_add(1);
        return;
    }
    bool idle = false;
    // Test and claim are one atomic step, so two frame threads cannot both queue a read.
    if (!gate->isHandlingFrame.compare_exchange_strong(idle, true)) {
        gate->dropped.fetch_add(1);
        return;
    }
    gate->accepted.fetch_add(1);
    visionPool().start([weak = std::weak_ptr<Gate>(gate), frame] {
        auto g = weak.lock();
        if (!g)
            return;
        // Checked again because takeFrame tests this flag before it claims the reader, and a code
        // may be found between those two steps.
        if (!g->didEmitCode.load()) {
            const QStringList payloads = g->recognizer(frame);
            if (!payloads.isEmpty() && !g->didEmitCode.exchange(true)) {
                postToMainThread([g, payload = payloads.first()] {
                    if (InlineQRCameraPreview *view = g->view) {
                        // Stopping comes before the emit, after which the view is not touched
                        // again, so a receiver may delete it.
                        view->m_source->stop();
                        emit view->codeScanned(payload);
                    }
                });
            }
        }
        g->isHandlingFrame.store(false);
    });
}

QStringList InlineQRCameraPreview::recognize(const QVideoFrame &frame)
{
    QVideoFrame mapped = frame;
    if (hasLumaPlane(mapped.pixelFormat()) && mapped.map(QVideoFrame::ReadOnly)) {
        // The stride is passed apart from the width because rows may be padded. The read must
        // finish before unmap, which invalidates the pointer.
        const QList<QRCodeVisionDecoder::Observation> seen = QRCodeVisionDecoder::observeLuminance(
            mapped.bits(0), mapped.width(), mapped.height(), mapped.bytesPerLine(0));
        mapped.unmap();
        return QRCodeVisionDecoder::qrPayloads(seen);
    }
    // Also reached when mapping a luminance format fails.
    return QRCodeVisionDecoder::qrPayloads(QRCodeVisionDecoder::observe(mapped.toImage()));
}

void InlineQRCameraPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_shownFrame.isValid())
        return;
    // Fill the view, cropping the picture to keep its aspect.
    const QSizeF picture = m_shownFrame.size();
    if (picture.isEmpty())
        return;
    const QSizeF filled = picture.scaled(size(), Qt::KeepAspectRatioByExpanding);
    // The overflow is split evenly: a 1600x800 picture in a 400x400 view grows to 800x400 and
    // starts at x = -200, losing 200 pixels on each side.
    const QRectF target(QPointF((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled);
    painter.setClipRect(rect());
    QVideoFrame::PaintOptions options;
    // The target already has the picture's proportions, so no second fitting is wanted.
    options.aspectRatioMode = Qt::IgnoreAspectRatio;
    m_shownFrame.paint(&painter, target, options);
}

} // namespace tarvo
