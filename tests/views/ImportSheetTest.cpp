/*
 * Drives the import sheet the way a user does, by drops, pastes, clicks and keys, and checks what
 * reaches the controller. An image taken from a drop or the clipboard is read in the background:
 * isDecodingImage() holds until the read ends, then scannedCode() or imageDecodeError() has the
 * outcome, and a code is passed to the controller on a later turn. Sheet and controller share the
 * presented flag, which is raised before a sheet opens and closes it when lowered. Camera access
 * and frames come from fakes. The clipboard belongs to the whole process, so the fixture empties
 * it before and after a test.
 */
#include "app/Views/ContentView.h"
#include "app/Views/ImportSubscriptionSheet.h"
#include "app/Views/MainWindow.h"
#include "controller/ControllerFixture.h"
#include "support/QRTestImages.h"
#include "views/ImportSheetFakes.h"
#include "views/Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>

using namespace tarvo;
using Status = CameraAuthorizationStatus;

namespace {

const QString readFailure = QStringLiteral("Could not read that image.");
// Shown by the paste button when the clipboard holds no image at all. The paste command and a drop
// report readFailure in the same situation.
const QString emptyClipboard = QStringLiteral("No image in the clipboard. Copy a QR image from WeChat first.");
const QString noCode = QStringLiteral("Could not find a QR code in that image.");
// The sheet checks access before it creates a preview and has this longer text of its own; the
// preview's shorter one is not what is expected here.
const QString accessText = QStringLiteral(
    "Camera access is required to scan QR codes. Enable it in System Settings → Privacy & Security → Camera.");
const QString noCamera = QStringLiteral("No camera is available on this Mac.");

// The members are public because the case tables below hold lambdas that work on an
// ImportSheetTest reference from within the derived test classes, where protected members would be
// out of reach.
class ImportSheetTest : public test::ControllerTest {
public:
    ImportSheetTest() { QGuiApplication::clipboard()->clear(); }
    ~ImportSheetTest() override
    {
        // The sheet works on the controller held by the base fixture and has to go before it.
        // Going before the clipboard is cleared, it does not see that change either.
        sheet.reset();
        QGuiApplication::clipboard()->clear();
    }

    ImportSubscriptionSheet &open()
    {
        // The controller is kept when open() is called again, so loops carry its state, such as
        // the URL text or an alert, from one sheet to the next.
        if (!controller)
            make();
        // Raised first, because a sheet closes itself when this flag is down.
        controller->setImportSheetPresented(true);
        ImportSubscriptionSheet::Options o;
        o.cameraAccess = access;
        // The factory holds its own reference to the log, so sources created later still have one
        // to write to.
        o.makeCameraSource = [log = cameraLog] { return std::make_unique<test::FakeCameraFrameSource>(log); };
        // The new sheet is built before the assignment deletes the old one, so both exist for a
        // moment. Tests that need the old one gone first call sheet.reset() themselves.
        sheet = std::make_unique<ImportSubscriptionSheet>(controller.get(), o);
        sheet->show();
        return *sheet;
    }
    QWidget *area() const { return sheet->cameraArea(); }
    AppViewModel &vm() const { return *controller; }
    // The default type fits push buttons and tool buttons alike. The result is null when no child
    // has both the name and the type.
    template <typename T = QAbstractButton>
    T *find(const char *name) const
    {
        return sheet->findChild<T *>(QString::fromLatin1(name));
    }

    // Drags the data over the camera area and drops it; true when the drop was taken.
    bool drop(QMimeData &mime)
    {
        const QPointF at(100, 100);
        // Both events are delivered within the call, without the event loop. The callers' data
        // often lives on the stack and is gone soon after, so the sheet has to take what it needs
        // during the drop.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &enter);
        // The highlight is expected even while the sheet is busy; it is the drop itself that is
        // then refused.
        EXPECT_TRUE(sheet->isDropTargeted());
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &dropped);
        EXPECT_FALSE(sheet->isDropTargeted());
        return dropped.isAccepted();
    }
    void pasteCommand()
    {
        // The key is sent straight to the area, so this works even when the window is not active.
        area()->setFocus();
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QApplication::sendEvent(area(), &paste);
    }
    void clickPaste() { find("pasteQRImageButton")->click(); }
    // The clipboard takes ownership of the data, which is why callers create it with new and don't
    // delete it.
    static void setClipboard(QMimeData *mime) { QGuiApplication::clipboard()->setMimeData(mime); }

    // Waits for the run of the image road to end.
    bool settled() { return test::waitUntil([&] { return !sheet->isDecodingImage(); }, std::chrono::minutes(2)); }

    // The file is closed when f goes out of scope, so its content is complete by the time the path
    // is used. Writing the same name again replaces the file.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // The caller owns the result; here it goes to setClipboard(), which passes it on to the
    // clipboard.
    static QMimeData *imageData(const QString &payload, const char *format)
    {
        auto *mime = new QMimeData;
        mime->setData(test::mimeType(format), test::encoded(test::qrImage(payload), format));
        return mime;
    }

    std::shared_ptr<test::FakeCameraAccess> access = std::make_shared<test::FakeCameraAccess>();
    std::shared_ptr<test::FakeCameraFrameSource::Log> cameraLog = std::make_shared<test::FakeCameraFrameSource::Log>();
    std::unique_ptr<ImportSubscriptionSheet> sheet;
    QTemporaryDir files;
};

} // namespace

TEST_F(ImportSheetTest, EveryImageFormatImportsThroughADropThePasteCommandAndTheButton)
{
    enum class Road { drop, pasteCommand, button };
    for (const Road road : {Road::drop, Road::pasteCommand, Road::button}) {
        for (const char *format : {"png", "jpeg", "gif", "tiff", "webp"}) {
            // Not a web address, so that the import fails at once without a network.
            const QString payload = QStringLiteral("tarvo-test:%1/%2").arg(int(road)).arg(format);
            // A GIF through the paste command gives "tarvo-test:1/gif". The payload differs in
            // each of the 15 rounds, so the text left by the previous round cannot satisfy the
            // waits below.
            SCOPED_TRACE(payload.toStdString());
            open();
            switch (road) {
            case Road::drop: {
                QMimeData mime;
                // The file is called "qr-png", without a suffix, so the format has to be
                // recognised from the content.
                mime.setUrls({QUrl::fromLocalFile(
                    write(QStringLiteral("qr-%1").arg(format), test::encoded(test::qrImage(payload), format)))});
                EXPECT_TRUE(drop(mime));
                break;
            }
            case Road::pasteCommand:
                setClipboard(imageData(payload, format));
                pasteCommand();
                break;
            case Road::button:
                setClipboard(imageData(payload, format));
                clickPaste();
                break;
            }
            // Still true when the call returns: the reading has been started, not done, on each of
            // the three roads.
            EXPECT_TRUE(sheet->isDecodingImage());
            ASSERT_TRUE(settled());
            EXPECT_EQ(sheet->scannedCode(), payload);
            EXPECT_EQ(sheet->imageDecodeError(), std::nullopt);
            // The controller takes the code, starts a non-silent import, and its flag closes the sheet.
            ASSERT_TRUE(test::waitUntil([&] { return controller->importURLText() == payload; }));
            ASSERT_TRUE(test::waitUntil([&] { return !sheet->isVisible(); }));
            EXPECT_FALSE(controller->isImportSheetPresented());
            // The next round needs a controller that is no longer importing, as open() goes on
            // with the same one.
            ASSERT_TRUE(test::waitUntil([&] { return !controller->isImporting(); }));
        }
    }
}

TEST_F(ImportSheetTest, ADropWithoutAnImageDoesNotTakeTheClipboardsImage)
{
    open();
    // The clipboard has a readable code while the drop has none, so a fallback to the clipboard
    // would show up as a scanned code.
    setClipboard(imageData("tarvo-test:clipboard", "png"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(write("notes.txt", "just text"))});
    mime.setText("just text");
    // The drop is taken although the file is no image; that comes out during the read and is
    // reported as an error.
    EXPECT_TRUE(drop(mime));
    ASSERT_TRUE(settled());
    EXPECT_EQ(sheet->imageDecodeError(), readFailure);
    EXPECT_EQ(sheet->placeholderMessage(), readFailure);
    EXPECT_EQ(sheet->scannedCode(), std::nullopt);
    // A code is handed over on a later turn, so a few turns pass before the text is found still
    // empty.
    test::drainEvents(5);
    EXPECT_EQ(controller->importURLText(), "");

    // The button does read it, and a success clears the earlier failure.
    clickPaste();
    ASSERT_TRUE(settled());
    EXPECT_EQ(sheet->scannedCode(), "tarvo-test:clipboard");
    EXPECT_EQ(sheet->imageDecodeError(), std::nullopt);
}

TEST_F(ImportSheetTest, FailedReadsShowTheirTextAndSwitchTheCameraOff)
{
    const QString fifo = files.filePath("pipe");
    // Nothing writes to this pipe, so a plain blocking open for reading would wait without end.
    // That the case settles shows that the sheet avoids it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QImage blank(240, 240, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString blankFile = write("blank.png", test::encoded(blank, "png"));

    // The action receives the fixture as an argument, so the table can be built once and applied
    // to a fresh sheet for each case.
    struct Case {
        const char *what;
        std::function<void(ImportSheetTest &)> act;
        QString text;
    };
    const QList<Case> cases{
        {"button, empty clipboard", [](ImportSheetTest &t) { t.clickPaste(); }, emptyClipboard},
        {"button, text on the clipboard",
         [](ImportSheetTest &t) {
             auto *mime = new QMimeData;
             mime->setText("https://sub.example.test/not-an-image");
             t.setClipboard(mime);
             t.clickPaste();
         },
         emptyClipboard},
        // There is an image, too large to decode: not "no image".
        {"button, an image beyond what can be decoded",
         [](ImportSheetTest &t) {
             auto *mime = new QMimeData;
             // The header claims 50,000 by 50,000 pixels, about 10 GB at four bytes a pixel, so
             // decoding has to be refused.
             mime->setData("image/png", test::pngClaiming(50000, 50000));
             t.setClipboard(mime);
             t.clickPaste();
         },
         readFailure},
        {"paste command, text on the clipboard",
         [](ImportSheetTest &t) {
             auto *mime = new QMimeData;
             // Text alone again, but the paste command answers with readFailure where the button
             // says that the clipboard has no image.
             mime->setText("hello");
             t.setClipboard(mime);
             t.pasteCommand();
         },
         readFailure},
        {"drop of a FIFO",
         [fifo](ImportSheetTest &t) {
             QMimeData mime;
             mime.setUrls({QUrl::fromLocalFile(fifo)});
             EXPECT_TRUE(t.drop(mime));
         },
         readFailure},
        {"drop of a device",
         [](ImportSheetTest &t) {
             QMimeData mime;
             // The device delivers bytes without end, so reading it to its end would not finish.
             mime.setUrls({QUrl::fromLocalFile("/dev/zero")});
             EXPECT_TRUE(t.drop(mime));
         },
         readFailure},
        {"drop of a web address",
         [](ImportSheetTest &t) {
             QMimeData mime;
             // The address ends in .png, yet a web address is expected to give the read error, as
             // a local file that holds no image does.
             mime.setUrls({QUrl("https://cdn.example.test/qr.png")});
             EXPECT_TRUE(t.drop(mime));
         },
         readFailure},
        {"drop of an image without a code",
         [blankFile](ImportSheetTest &t) {
             QMimeData mime;
             mime.setUrls({QUrl::fromLocalFile(blankFile)});
             EXPECT_TRUE(t.drop(mime));
         },
         noCode},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Data left by the case before would otherwise be there for this one; the first case
        // depends on an empty clipboard.
        QGuiApplication::clipboard()->clear();
        open();
        // The camera is live: the failure brings the placeholder back with the text.
        find("cameraPlaceholder")->click();
        // Access is checked in a coroutine, so the camera is live some turns after the click.
        ASSERT_TRUE(test::waitUntil([&] { return sheet->isCameraPreviewActive(); }));
        c.act(*this);
        ASSERT_TRUE(settled());
        EXPECT_EQ(sheet->imageDecodeError(), c.text);
        EXPECT_FALSE(sheet->isCameraPreviewActive());
        // The preview is removed, not just hidden, so a failed read also lets go of the camera.
        EXPECT_EQ(sheet->cameraPreview(), nullptr);
        EXPECT_EQ(sheet->scannedCode(), std::nullopt);
        // A failure leaves the sheet open for another try; a code that was read closes it.
        EXPECT_TRUE(controller->isImportSheetPresented());
    }
}

TEST_F(ImportSheetTest, WhileBusyDropsAndPastesAreRefused)
{
    make();
    struct Case {
        const char *what;
        std::function<void(ImportSheetTest &)> makeBusy;
        // Reading an image leaves the URL import available, while the controller's own preparation
        // disables it.
        bool importButtonEnabled;
    };
    const QList<Case> cases{
        {"an image is being read",
         [](ImportSheetTest &t) {
             QMimeData first;
             first.setData("image/png", test::encoded(test::qrImage("tarvo-test:first"), "png"));
             EXPECT_TRUE(t.drop(first));
             // The drop returned before the image was read.
             EXPECT_TRUE(t.sheet->isDecodingImage());
             // Holds the drop to its promise: a sheet that read the image inside the event handler
             // would have a code by now.
             EXPECT_EQ(t.sheet->scannedCode(), std::nullopt);
         },
         true},
        // The "+" flow's preparation (empty clipboard: it ends on its own).
        {"the + flow prepares",
         [](ImportSheetTest &t) {
             t.vm().disconnectThenTryImportFromClipboardOrPresentSheet();
             EXPECT_TRUE(t.vm().isImportPrepInFlight());
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        sheet->setPalette(sheet->palette());
        c.makeBusy(*this);
        QMimeData second;
        second.setData("image/png", test::encoded(test::qrImage("tarvo-test:second"), "png"));
        // Refused on the spot, so the event comes back unaccepted and the second image is not
        // queued for later.
        EXPECT_FALSE(drop(second));
        EXPECT_FALSE(find("pasteQRImageButton")->isEnabled());
        EXPECT_FALSE(find("cameraPlaceholder")->isEnabled());
        EXPECT_EQ(find<QPushButton>("importURLButton")->isEnabled(), c.importButtonEnabled);
        // Typing stays possible in both cases; what is blocked is starting another image.
        EXPECT_TRUE(find<QLineEdit>("urlField")->isEnabled());
        setClipboard(imageData("tarvo-test:third", "png"));
        pasteCommand();
        // Either kind of work can be the one running, so both have to end before the outcome is
        // examined.
        ASSERT_TRUE(test::waitUntil([&] { return !sheet->isDecodingImage() && !controller->isImportPrepInFlight(); }));
        test::drainEvents(5);
        // The value itself depends on the case: the first may end with "tarvo-test:first", the
        // second without a code. What counts is that neither refused image got through.
        EXPECT_NE(sheet->scannedCode(), "tarvo-test:second");
        EXPECT_NE(sheet->scannedCode(), "tarvo-test:third");
        // In the first case the accepted code starts an import, which has to end before the next
        // sheet opens.
        ASSERT_TRUE(test::waitUntil([&] { return !controller->isImporting(); }));
    }
}

TEST_F(ImportSheetTest, EachCameraAccessStateGivesItsOutcome)
{
    struct Case {
        Status status;
        bool device;
        bool grants;
        std::optional<QString> message; // none: the camera goes live
        // How often the system is expected to be asked for access.
        int requests;
    };
    // Access is settled before a device is looked for: the last case asks once and then finds no
    // camera. Denied and restricted are final, so they lead to no request even though the fake
    // would grant one.
    const QList<Case> cases{
        {Status::authorized, true, true, std::nullopt, 0},
        {Status::authorized, false, true, noCamera, 0},
        {Status::denied, true, true, accessText, 0},
        {Status::restricted, true, true, accessText, 0},
        {Status::notDetermined, true, true, std::nullopt, 1},
        {Status::notDetermined, true, false, accessText, 1},
        {Status::notDetermined, false, true, noCamera, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.status));
        // Set anew for each case, because a request changes the fake's status from undecided to
        // granted or denied.
        access->status = c.status;
        access->device = c.device;
        access->grants = c.grants;
        access->requests = 0;
        open();
        // A failure from earlier is cleared by enabling the camera.
        QMimeData none;
        none.setUrls({QUrl::fromLocalFile(write("notes.txt", "x"))});
        // The drop leaves an error on the placeholder, so the checks after the click can tell
        // whether enabling the camera removes it.
        EXPECT_TRUE(drop(none));
        ASSERT_TRUE(settled());
        ASSERT_EQ(sheet->imageDecodeError(), readFailure);

        find("cameraPlaceholder")->click();
        // Waits for either outcome, so a case that ends the wrong way fails at the checks below
        // instead of running into the time limit.
        ASSERT_TRUE(test::waitUntil([&] { return sheet->isCameraPreviewActive() || sheet->cameraBlockedMessage(); }));
        EXPECT_EQ(sheet->imageDecodeError(), std::nullopt);
        EXPECT_EQ(sheet->cameraBlockedMessage(), c.message);
        EXPECT_EQ(sheet->placeholderMessage(), c.message);
        EXPECT_EQ(sheet->isCameraPreviewActive(), !c.message.has_value());
        EXPECT_EQ(access->requests, c.requests);
    }
}

TEST_F(ImportSheetTest, ACodeFromTheCameraImportsAndASetupErrorCoversTheArea)
{
    open();
    find("cameraPlaceholder")->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->isCameraPreviewActive(); }));
    // Checked before use, as the pointer is null when no source exists.
    ASSERT_TRUE(cameraLog->current);
    EXPECT_EQ(cameraLog->starts, 1);
    // A wide picture fills the area, cropped at its sides.
    QImage picture(640, 360, QImage::Format_RGB32);
    // The gradient makes cropping visible: red runs from 0 at the left to 254 at the right, so a
    // picture cut at its sides lacks the darkest and brightest columns. lumaFrame() keeps the
    // brightness alone.
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y)
            picture.setPixel(x, y, qRgb(x * 255 / 640, y * 255 / 360, 128));
    }
    cameraLog->current->feed(test::lumaFrame(picture));
    // The frame reaches the screen through the event loop, so it needs some turns before the
    // picture is taken.
    test::drainEvents(10);
    EXPECT_FALSE(test::saveScreenshot(sheet.get(), "import-sheet-camera-live").isEmpty());
    cameraLog->current->fail({CameraSetupFailure::Kind::cannotOpen, "Device or resource busy"});
    // Checked without waiting: the fake's signal reaches the sheet within the call.
    EXPECT_EQ(sheet->cameraSetupError(), "Could not open the camera: Device or resource busy");
    for (const bool dark : {false, true}) {
        // The theme is changed on the open sheet, so the same error is drawn in both palettes
        // without failing the camera again.
        sheet->setPalette(dark ? test::darkPalette() : test::lightPalette());
        EXPECT_FALSE(test::saveScreenshot(sheet.get(), dark ? "import-sheet-camera-error-dark"
                                                            : "import-sheet-camera-error-light")
                         .isEmpty());
    }

    // A fresh start clears the overlay; a code held up to the camera imports.
    sheet.reset();
    open();
    find("cameraPlaceholder")->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->isCameraPreviewActive(); }));
    EXPECT_EQ(sheet->cameraSetupError(), std::nullopt);
    // Fed until read: the gate drops frames while one is being read.
    const QVideoFrame code = test::lumaFrame(test::qrImage(" tarvo-test:camera\n"));
    ASSERT_TRUE(test::waitUntil([&] {
        // The source may be gone by the time this runs again, since the preview ends once it has a
        // code.
        if (cameraLog->current)
            cameraLog->current->feed(code);
        // The code was encoded with a space before it and a line break after it; what arrives is
        // trimmed.
        return controller->importURLText() == "tarvo-test:camera";
    }));
    EXPECT_EQ(sheet->scannedCode(), "tarvo-test:camera");
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->isVisible(); }));
    // Closing the sheet with the camera live stops the capture.
    const int stops = cameraLog->stops;
    sheet.reset();
    EXPECT_GT(cameraLog->stops, stops);
    // The import was started by the controller and goes on without the sheet.
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isImporting(); }));
}

TEST_F(ImportSheetTest, ClosingAndTheControllersFlag)
{
    // The close button and Escape lower the controller's flag and dismiss.
    for (const bool escape : {false, true}) {
        open();
        if (escape) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // Sent to the sheet itself, not to the field that has the focus, so this shows that
            // the sheet handles Escape.
            QApplication::sendEvent(sheet.get(), &key);
        } else {
            find<QToolButton>("closeButton")->click();
        }
        // Both ways act within the event, so the flag and the sheet are checked without a wait.
        EXPECT_FALSE(controller->isImportSheetPresented());
        EXPECT_FALSE(sheet->isVisible());
    }
    // The flag turning false elsewhere dismisses the sheet without a click.
    open();
    controller->setImportSheetPresented(false);
    // Here the sheet learns of the change from the controller, which may take a turn of the event
    // loop.
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->isVisible(); }));

    // The URL field edits the controller's text both ways; Import URL hands it over.
    open();
    auto *field = find<QLineEdit>("urlField");
    EXPECT_EQ(field->placeholderText(), "https://example.com/subscription");
    QTest::keyClicks(field, "ftp://x");
    EXPECT_EQ(controller->importURLText(), "ftp://x");
    // The way back, from controller to field. The text is not a web address, so the import started
    // below needs no network.
    controller->setImportURLText("tarvo-test:typed");
    EXPECT_EQ(field->text(), "tarvo-test:typed");
    find<QPushButton>("importURLButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isImportSheetPresented(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isImporting(); }));
    // The controller rejects the text with its alert.
    EXPECT_TRUE(controller->noticeAlert().has_value());
}

TEST_F(ImportSheetTest, TheURLFieldHasTheFirstFocusAndCtrlVPastesTextThere)
{
    open();
    // Without a window manager nothing activates a window on its own.
    sheet->activateWindow();
    // Without an active window there is no focus widget, and the checks and key events below would
    // have nothing to work on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    auto *field = find<QLineEdit>("urlField");
    ASSERT_EQ(QApplication::focusWidget(), field);

    // The key goes where the keyboard sends it, as a user's Ctrl+V does.
    QGuiApplication::clipboard()->setText(QStringLiteral("https://sub.example.test/s?t=1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "https://sub.example.test/s?t=1");
    EXPECT_EQ(vm().importURLText(), "https://sub.example.test/s?t=1");
    // The field handles the key itself: text pasted there must not start an image read or leave an
    // error.
    EXPECT_FALSE(sheet->isDecodingImage());
    EXPECT_EQ(sheet->imageDecodeError(), std::nullopt);
    // The characters land behind the pasted text, so the cursor is at its end and the field still
    // has the focus.
    QTest::keyClicks(QApplication::focusWidget(), "&x");
    EXPECT_EQ(vm().importURLText(), "https://sub.example.test/s?t=1&x");

    // Tab order follows the sheet from the top; the camera area shows when it
    // holds the keys, and Space there does what a click on it does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), area());
    // The same area is grabbed with and without focus, and one pixel next to its left border, at
    // half height, is compared.
    const QImage focused = area()->grab().toImage();
    area()->clearFocus();
    const QImage unfocused = area()->grab().toImage();
    const QPoint edge(1, area()->height() / 2);
    EXPECT_NE(focused.pixelColor(edge), unfocused.pixelColor(edge));
    // A difference alone could be a change of shade; blue exceeding red by more than 60 shows that
    // it is the ring's colour.
    EXPECT_GT(focused.pixelColor(edge).blue(), focused.pixelColor(edge).red() + 60) << "the accent-coloured ring";
    area()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(area(), Qt::Key_Backtab);
    // Going backwards from the URL field gives the camera area and then the close button, so
    // forwards the order is close button, area, field.
    EXPECT_EQ(QApplication::focusWidget(), find<QToolButton>("closeButton"));

    area()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(area(), Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return sheet->isCameraPreviewActive(); }));
}

TEST_F(ImportSheetTest, TheContentStartsAtThePaddingAndStaysWhenTheProgressRowAppears)
{
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    QLabel *title = nullptr;
    // The title is found by its text; the ASSERT below stops the test if the wording has changed.
    for (QLabel *label : sheet->findChildren<QLabel *>()) {
        if (label->text() == "Import Subscription")
            title = label;
    }
    ASSERT_NE(title, nullptr);
    // The top edge in the sheet's own coordinates, so widgets nested at different depths can be
    // compared.
    const auto top = [&](QWidget *w) { return w->mapTo(sheet.get(), QPoint()).y(); };
    // Applies a pending layout at once; without it the positions could be those from before the
    // last change.
    sheet->layout()->activate();
    const int titleTop = top(title);
    const int areaTop = top(area());
    const int fieldTop = top(find<QLineEdit>("urlField"));
    // The padding is 20 pixels, with up to 4 more allowed for where the label begins.
    EXPECT_GE(titleTop, 20);
    EXPECT_LE(titleTop, 24);

    // Raises the flag without an import, which brings in the progress row. Nothing else would
    // lower it, hence the reset at the end.
    core().setIsImporting(true);
    sheet->layout()->activate();
    EXPECT_EQ(top(title), titleTop);
    EXPECT_EQ(top(area()), areaTop);
    EXPECT_EQ(top(find<QLineEdit>("urlField")), fieldTop);
    core().setIsImporting(false);
}

TEST_F(ImportSheetTest, Screenshots)
{
    for (const bool dark : {false, true}) {
        const QString suffix = dark ? "-dark" : "-light";
        open();
        sheet->setPalette(dark ? test::darkPalette() : test::lightPalette());
        EXPECT_FALSE(test::saveScreenshot(sheet.get(), "import-sheet-placeholder" + suffix).isEmpty());

        // Denied access is a simple way to an error text. The status is restored afterwards, as
        // the fake is shared with the sheets that follow.
        access->status = Status::denied;
        find("cameraPlaceholder")->click();
        ASSERT_TRUE(test::waitUntil([&] { return sheet->cameraBlockedMessage().has_value(); }));
        EXPECT_FALSE(test::saveScreenshot(sheet.get(), "import-sheet-error" + suffix).isEmpty());
        access->status = Status::authorized;

        // While an image is read: the hourglass, the actions disabled.
        sheet.reset();
        open();
        sheet->setPalette(dark ? test::darkPalette() : test::lightPalette());
        QMimeData mime;
        mime.setData("image/png", test::encoded(test::qrImage("tarvo-test:shot"), "png"));
        // The two events are sent by hand instead of through drop(), because a picture is taken
        // between them while the area is highlighted.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &enter);
        EXPECT_FALSE(test::saveScreenshot(sheet.get(), "import-sheet-drop-target" + suffix).isEmpty());
        QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area(), &dropped);
        // Has to hold when the next picture is taken, or that picture would show the finished
        // state instead of the hourglass.
        ASSERT_TRUE(sheet->isDecodingImage());
        EXPECT_FALSE(test::saveScreenshot(sheet.get(), "import-sheet-decoding" + suffix).isEmpty());
        ASSERT_TRUE(settled());
        // The code goes to the controller on a later turn, and its import
        // refuses it (not a web address) with an alert: that import is over
        // before the next sheet takes a drop.
        ASSERT_TRUE(test::waitUntil([&] { return controller->noticeAlert().has_value(); }));
        ASSERT_TRUE(test::waitUntil([&] { return !controller->isImporting() && !controller->isImportPrepInFlight(); }));
        // An alert left standing would satisfy the wait above at once in the dark round, before
        // its own import had ended.
        controller->dismissNoticeAlert();
        sheet.reset();
    }
}

TEST_F(ImportSheetTest, TheWindowPresentsTheSheetThroughItsHook)
{
    make();
    ImportSubscriptionSheet::Options o;
    o.cameraAccess = access;
    o.makeCameraSource = [log = cameraLog] { return std::make_unique<test::FakeCameraFrameSource>(log); };
    ContentView::Options options;
    // Without animations the window is in its final state at once and the checks don't depend on
    // their duration.
    options.bannerAnimationMilliseconds = 0;
    options.switchAnimationMilliseconds = 0;
    // The window calls this hook to make a sheet for a presentation, so its sheets use the fakes
    // as well.
    options.makeImportSheet = ImportSubscriptionSheet::builder(o);
    // Declared in the test body, so the window is destroyed before the fixture's controller that
    // it points to.
    MainWindow window(controller.get(), options);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));

    // The clipboard was emptied by the fixture, so there is nothing to import from it and the flow
    // ends by presenting the sheet.
    controller->disconnectThenTryImportFromClipboardOrPresentSheet();
    ASSERT_TRUE(test::waitUntil([&] { return window.findChild<ImportSubscriptionSheet *>() != nullptr; }));
    // A guarded pointer, because the window deletes the sheet later on and the test waits for it
    // to turn null.
    QPointer<ImportSubscriptionSheet> shown = window.findChild<ImportSubscriptionSheet *>();
    EXPECT_EQ(shown->size(), QSize(520, 520));
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isImportPrepInFlight(); }));
    // Closed by the user: the flag goes down and the sheet goes away.
    shown->findChild<QToolButton *>("closeButton")->click();
    EXPECT_FALSE(controller->isImportSheetPresented());
    EXPECT_FALSE(shown->isVisible());
    // The window deletes it once control is back in an event loop (a test
    // runs outside any, so the deferred deletion is delivered by hand).
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown.isNull();
    }));

    // Each presentation starts afresh.
    controller->setImportSheetPresented(true);
    // The first sheet is known to be deleted by now, so the one found here must be new.
    ASSERT_TRUE(test::waitUntil([&] { return window.findChild<ImportSubscriptionSheet *>() != nullptr; }));
    EXPECT_EQ(window.findChild<ImportSubscriptionSheet *>()->imageDecodeError(), std::nullopt);
}
