#pragma once

#include "app/Services/QRImageIntake.h"
#include "app/Views/InlineQRCameraPreview.h"
#include "platform/Concurrency/TaskSet.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tarvo {

class AppViewModel;
class CameraAccess;
class StyledButton;

namespace importsheet {
class CameraArea;
}

// The sheet that imports a subscription: a typed URL, a QR code in a dropped
// or pasted image, or one held up to the camera. It imports nothing itself:
// the URL and every read code go to the controller, whose flag closes it.
class ImportSubscriptionSheet : public QDialog {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<CameraAccess> cameraAccess;
        std::function<std::unique_ptr<CameraFrameSource>()> makeCameraSource;
        // Empty: the standard QR reader.
        InlineQRCameraPreview::Recognizer recognizer;
        QRImageIntake::Limits imageLimits;
    };

    ImportSubscriptionSheet(AppViewModel *viewModel, Options options, QWidget *parent = nullptr);
    ~ImportSubscriptionSheet() override;

    // A builder for the main window's sheet hook; each call makes a sheet
    // with fresh state.
    static std::function<QDialog *(AppViewModel *, QWidget *)> builder(Options options);

    // The view state, for the window's tests.
    bool isCameraPreviewActive() const { return m_isCameraPreviewActive; }
    const std::optional<QString> &cameraBlockedMessage() const { return m_cameraBlockedMessage; }
    const std::optional<QString> &cameraSetupError() const { return m_cameraSetupError; }
    const std::optional<QString> &imageDecodeError() const { return m_imageDecodeError; }
    const std::optional<QString> &scannedCode() const { return m_scannedCode; }
    bool isDecodingImage() const { return m_isDecodingImage; }
    bool isDropTargeted() const { return m_isDropTargeted; }
    QWidget *cameraArea() const;
    InlineQRCameraPreview *cameraPreview() const { return m_preview; }
    // The text shown in the placeholder under its prompt, if any.
    std::optional<QString> placeholderMessage() const;

    void reject() override;

protected:
    void changeEvent(QEvent *event) override;

signals:
    // A run of the image road has ended, in any outcome.
    void imageRunFinished();

private:
    friend class importsheet::CameraArea;

    bool isBusy() const;
    void applyPalette();
    void sync();
    void setCameraPreviewActive(bool active);
    void setScannedCode(const std::optional<QString> &code);

    // The drop and paste-command road, and the button's road.
    void handleDroppedData(QList<QRImageIntake::Source> sources);
    void pasteQRImageFromClipboard();
    // Both: the decoding state, then a run reading `sources` off the thread.
    void startImageRoad(const QString &taskName, QList<QRImageIntake::Source> sources, const QString &noImageText);
    void enableCameraPreview();
    QCoro::Task<> runImageRoad(QList<QRImageIntake::Source> sources, QString noImageText, CancellationToken token);
    QCoro::Task<> runEnableCamera(CancellationToken token);

    AppViewModel *m_vm;
    Options m_options;
    TaskSet m_tasks{QStringLiteral("ImportSubscriptionSheet")};

    bool m_isCameraPreviewActive = false;
    std::optional<QString> m_cameraBlockedMessage;
    std::optional<QString> m_cameraSetupError;
    std::optional<QString> m_imageDecodeError;
    std::optional<QString> m_scannedCode;
    bool m_isDecodingImage = false;
    bool m_isDropTargeted = false;
    bool m_closing = false;

    importsheet::CameraArea *m_cameraArea = nullptr;
    InlineQRCameraPreview *m_preview = nullptr;
    QLineEdit *m_urlField = nullptr;
    QPushButton *m_importButton = nullptr;
    StyledButton *m_pasteButton = nullptr;
    QWidget *m_progressRow = nullptr;
    QToolButton *m_closeButton = nullptr;
    QLabel *m_tip = nullptr;
};

} // namespace tarvo
