/*
 * Takes in a subscription from a typed URL, a live camera or a QR image that is dropped or pasted,
 * and hands it to the controller. The URL goes there directly; camera and image both end in
 * setScannedCode(), which forwards a payload when it differs from the last. The decoding flag, the
 * preview flag and three optional messages are the shared state: methods change them and then call
 * sync(), which derives what is visible and enabled. Image reading and the camera permission
 * question run as coroutines, which must check their token after each wait before touching the
 * sheet.
 */
#include "app/Views/ImportSubscriptionSheet.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/SheetParts.h"
#include "app/Views/Spinner.h"
#include "app/Views/StyledButton.h"
#include "app/Views/SymbolImage.h"
#include "app/Views/TarvoUI.h"
#include "platform/CameraAccess.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/gui/CameraFrameSource.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvo {

namespace {

// Any status other than authorized ends in this text, a refusal given just now as well as an
// earlier one.
QString cameraAccessText()
{
    return localized("Camera access is required to scan QR codes. Enable it in System Settings → Privacy & "
                     "Security → Camera.",
                     "Camera permission denied with Settings guidance");
}

// Shared by the placeholder's fill, the corner mask, the stroke and the focus ring, which must
// follow the same curve to meet without gaps.
constexpr qreal cornerRadius = 12;

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Does the dragged data offer something the image road can take?
bool offersImage(const QMimeData *data)
{
    if (!data)
        return false;
    // Any URL passes here without a look at what it points to; whether there is an image behind it
    // turns out when it is read.
    if (data->hasUrls() || data->hasImage())
        return true;
    // Raw image bytes, such as image/png, can be on offer without hasImage() being true.
    for (const QString &type : data->formats()) {
        if (type.startsWith(QLatin1String("image/")))
            return true;
    }
    return false;
}

} // namespace

namespace importsheet {

// The camera area while the camera is off: one button over the whole area.
class Placeholder : public QAbstractButton {
public:
    // Takes no focus of its own: the camera area around it holds the focus and turns Space and
    // Enter into a click on this button.
    explicit Placeholder(ImportSubscriptionSheet *sheet, QWidget *parent) : QAbstractButton(parent), m_sheet(sheet)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Works in two passes: first it measures each part, then it draws them downwards from a start
    // that centres the whole block. Each text must be drawn with the font, width and flags it was
    // measured with, or its lines would break elsewhere and overlap the next part.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        const QColor secondary = TarvoUI::secondary(pal);
        // The control background: the field colour, as in a text field.
        p.fillPath(roundedPath(rect(), cornerRadius), pal.color(QPalette::Base));

        const QFont promptFont = TarvoUI::font(TarvoUI::TextStyle::title3);
        QFont actionFont = TarvoUI::font(TarvoUI::TextStyle::title3, TarvoUI::Weight::semibold);
        const QFont messageFont = TarvoUI::font(TarvoUI::TextStyle::body);
        QFont symbolFont = QApplication::font();
        // A point size, so the symbol's side, taken from the line height of this font, grows with
        // the screen's resolution setting.
        symbolFont.setPointSizeF(28);
        const int symbolSide = QFontMetrics(symbolFont).height();

        const QString prompt =
            localized("Drag a QR code into this area, or", "QR placeholder prefix before camera action");
        const QString action = localized("enable the camera", "QR placeholder camera action");
        const std::optional<QString> message = m_sheet->placeholderMessage();

        // Leaves 20 on each side, matching the x of 20 where the prompt is drawn. The message uses
        // 16 on each side instead, hence width minus 32.
        const int textWidth = width() - 40;
        // The height of 10000 is just more than wrapped text will need, so that the returned box
        // tells its real height.
        const QRect promptBox = QFontMetrics(promptFont).boundingRect(QRect(0, 0, textWidth, 10000),
                                                                       Qt::AlignHCenter | Qt::TextWordWrap, prompt);
        const QFontMetrics actionMetrics(actionFont);
        // Leaves 16 beside the text on each side and 8 above and below it.
        const QSize pill(actionMetrics.horizontalAdvance(action) + 32, actionMetrics.height() + 16);
        QRect messageBox;
        if (message)
            messageBox = QFontMetrics(messageFont).boundingRect(QRect(0, 0, width() - 32, 10000),
                                                                 Qt::AlignHCenter | Qt::TextWordWrap, *message);

        // With a symbol of 40, a prompt of 24 and a pill of 40, the total is 124 and an area 280
        // high starts drawing at 78. A message 20 high adds 30, for a total of 154 and a start at
        // 63.
        int total = symbolSide + 10 + promptBox.height() + 10 + pill.height();
        if (message)
            total += 10 + messageBox.height();
        int y = (height() - total) / 2;

        const QColor symbolColor = isEnabled() ? secondary : TarvoUI::withAlpha(secondary, 0.5);
        SymbolImage::paint(p, m_sheet->isDecodingImage() ? Symbol::hourglass : Symbol::qrcodeViewfinder,
                           QRectF((width() - symbolSide) / 2.0, y, symbolSide, symbolSide), symbolColor);
        y += symbolSide + 10;

        p.setFont(promptFont);
        p.setPen(secondary);
        p.drawText(QRect(20, y, textWidth, promptBox.height()), Qt::AlignHCenter | Qt::TextWordWrap, prompt);
        y += promptBox.height() + 10;

        const QRectF pillRect((width() - pill.width()) / 2.0, y, pill.width(), pill.height());
        // The shadow: the same shape one pixel lower in faint black. It is painted first, so the
        // pill then covers all but its lower edge.
        p.fillPath(roundedPath(pillRect.translated(0, 1), 8), QColor(0, 0, 0, int(0.12 * 255)));
        p.fillPath(roundedPath(pillRect, 8), pal.color(QPalette::Window));
        p.setPen(QPen(TarvoUI::withAlpha(isEnabled() ? TarvoUI::actionBlue() : TarvoUI::inactiveGray(), 0.4), 1));
        // Moved in by half the pen's width, so the one-pixel line lies within the pill's edge
        // instead of straddling it.
        p.drawPath(roundedPath(pillRect.adjusted(0.5, 0.5, -0.5, -0.5), 8));
        p.setFont(actionFont);
        p.setPen(isEnabled() ? TarvoUI::actionBlue() : TarvoUI::inactiveGray());
        p.drawText(pillRect, Qt::AlignCenter, action);
        y += pill.height();

        if (message) {
            y += 10;
            p.setFont(messageFont);
            p.setPen(TarvoUI::systemOrange(palette()));
            p.drawText(QRect(16, y, width() - 32, messageBox.height()), Qt::AlignHCenter | Qt::TextWordWrap,
                       *message);
        }
    }

private:
    ImportSubscriptionSheet *m_sheet;
};

// Over the live camera when it cannot be set up: all but hides the picture.
class CameraMessageOverlay : public QWidget {
public:
    using QWidget::QWidget;
    void setMessage(const QString &message)
    {
        m_message = message;
        update();
    }

protected:
    // Centres symbol and message as one block, in the same way as the placeholder. The fill is 92
    // percent opaque, which leaves a trace of the picture.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), TarvoUI::withAlpha(palette().color(QPalette::Window), 0.92));
        const QColor secondary = TarvoUI::secondary(palette());
        const QFont symbolFont = TarvoUI::font(TarvoUI::TextStyle::title2);
        const QFont messageFont = TarvoUI::font(TarvoUI::TextStyle::footnote);
        const int side = QFontMetrics(symbolFont).height();
        const QRect box = QFontMetrics(messageFont).boundingRect(QRect(0, 0, width() - 32, 10000),
                                                                  Qt::AlignHCenter | Qt::TextWordWrap, m_message);
        int y = (height() - (side + 10 + box.height())) / 2;
        SymbolImage::paint(p, Symbol::exclamationmarkTriangle, QRectF((width() - side) / 2.0, y, side, side), secondary);
        y += side + 10;
        p.setFont(messageFont);
        p.setPen(secondary);
        p.drawText(QRect(16, y, width() - 32, box.height()), Qt::AlignHCenter | Qt::TextWordWrap, m_message);
    }

private:
    QString m_message;
};

// The stroke around the camera area, drawn over whatever the area shows.
class AreaBorder : public QWidget {
public:
    // Covers the whole area on top of the other children, so without this attribute it would take
    // the clicks meant for the placeholder.
    AreaBorder(ImportSubscriptionSheet *sheet, QWidget *parent) : QWidget(parent), m_sheet(sheet)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Mask the corners of the live picture with the window colour.
        QPainterPath outside;
        // The full rectangle minus the rounded one leaves just the four corners, which the square
        // picture below would otherwise fill.
        outside.addRect(rect());
        outside = outside.subtracted(roundedPath(rect(), cornerRadius));
        p.fillPath(outside, palette().color(QPalette::Window));
        const bool targeted = m_sheet->isDropTargeted();
        const qreal w = targeted ? 2 : 1;
        const QColor color = targeted ? palette().color(QPalette::Highlight)
                                      : TarvoUI::withAlpha(TarvoUI::secondary(palette()), 0.25);
        p.setPen(QPen(color, w));
        // A stroke is centred on its path, so the path moves in by half the width: 1 for the drop
        // highlight of 2, 0.5 for the normal line of 1. Otherwise the outer half would be cut off
        // at the widget's edge.
        p.drawPath(roundedPath(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), cornerRadius));
        // Ctrl+V here reads an image, not text: the area shows when it has the keys.
        if (parentWidget()->hasFocus())
            TarvoUI::paintFocusRing(p, rect(), cornerRadius, palette());
    }

private:
    ImportSubscriptionSheet *m_sheet;
};

// The camera area: the placeholder or the live camera, a drop target that
// takes keyboard focus and answers the paste command.
class CameraArea : public QWidget {
public:
    // The children are stacked in the order they are made: placeholder, live picture, message,
    // border. The sheet starts with the camera off, so the two middle ones are hidden.
    explicit CameraArea(ImportSubscriptionSheet *sheet) : QWidget(sheet), m_sheet(sheet)
    {
        setObjectName(QStringLiteral("cameraArea"));
        setFocusPolicy(Qt::StrongFocus);
        setAcceptDrops(true);
        setFixedHeight(280);
        placeholder = new Placeholder(sheet, this);
        placeholder->setObjectName(QStringLiteral("cameraPlaceholder"));
        live = new QWidget(this);
        overlay = new CameraMessageOverlay(this);
        border = new AreaBorder(sheet, this);
        live->hide();
        overlay->hide();
    }

    // Gives the stacked children the full area. Besides resizes, sync() calls it, because a
    // preview can be added without the area changing size.
    void layoutChildren()
    {
        for (QWidget *w : {static_cast<QWidget *>(placeholder), live, static_cast<QWidget *>(overlay),
                           static_cast<QWidget *>(border)})
            w->setGeometry(rect());
        // The live widget has no layout, so a preview placed in it gets its size only here.
        for (QWidget *child : live->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            child->setGeometry(live->rect());
        // Keeps the stroke and the corner mask above the live picture.
        border->raise();
    }

    Placeholder *placeholder;
    QWidget *live;
    CameraMessageOverlay *overlay;
    AreaBorder *border;

protected:
    void resizeEvent(QResizeEvent *) override { layoutChildren(); }
    // The border draws the focus ring by asking whether this area has the focus, so it is
    // repainted on both focus changes.
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        border->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        border->update();
    }

    // A drag is judged by its contents alone. Whether the sheet is busy is asked at the drop,
    // since that can change while the drag hovers.
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (!offersImage(event->mimeData()))
            return event->ignore();
        event->acceptProposedAction();
        m_sheet->m_isDropTargeted = true;
        m_sheet->sync();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (offersImage(event->mimeData()))
            event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override
    {
        m_sheet->m_isDropTargeted = false;
        m_sheet->sync();
    }
    void dropEvent(QDropEvent *event) override
    {
        // A drop is not followed by a leave event, so the highlight has to end here as well.
        m_sheet->m_isDropTargeted = false;
        m_sheet->sync();
        if (m_sheet->isBusy()) {
            // Tells the source of the drag that nothing was taken, so a move does not remove the
            // original.
            event->setDropAction(Qt::IgnoreAction);
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        // The dropped data lives only as long as this event: take it now.
        m_sheet->handleDroppedData(QRImageIntake::dropSources(event->mimeData()));
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Paste)) {
            // The clipboard is read here with the same call as a drop, not with the paste button's
            // clipboardSources(). While busy the key is swallowed without effect rather than
            // passed to the dialog.
            if (!m_sheet->isBusy())
                m_sheet->handleDroppedData(QRImageIntake::dropSources(QGuiApplication::clipboard()->mimeData()));
            return event->accept();
        }
        // The keyboard's click on the placeholder.
        const bool activate = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
        // Enter on the numeric keypad arrives with KeypadModifier set, so that modifier alone
        // still counts as a plain key.
        const int key = event->key();
        // The key is accepted even when the placeholder is hidden or disabled. If it were passed
        // on, Enter would reach the dialog and press its default button, which starts the URL
        // import.
        if (activate && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            if (placeholder->isVisible() && placeholder->isEnabled())
                placeholder->click();
            return event->accept();
        }
        QWidget::keyPressEvent(event);
    }

private:
    ImportSubscriptionSheet *m_sheet;
};

} // namespace importsheet

using importsheet::CameraArea;

ImportSubscriptionSheet::ImportSubscriptionSheet(AppViewModel *viewModel, Options options, QWidget *parent)
    : QDialog(parent), m_vm(viewModel), m_options(std::move(options))
{
    // Done first, before this sheet can read an image.
    QRImageIntake::installAllocationLimit();
    setWindowTitle(localized("Import Subscription", "Import sheet title"));
    setFixedSize(520, 520);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(localized("Import Subscription", "Import sheet title"));
    title->setFont(TarvoUI::font(TarvoUI::TextStyle::title2, TarvoUI::Weight::semibold));
    header->addWidget(title);
    header->addStretch();
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    // Reachable with Tab, but a mouse click does not move the focus to it.
    close->setFocusPolicy(Qt::TabFocus);
    close->setAccessibleName(localized("Close", "Close sheet button"));
    m_closeButton = close;
    close->setIconSize(QSize(14, 14));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &ImportSubscriptionSheet::reject);
    header->addWidget(close);
    column->addLayout(header);

    m_cameraArea = new CameraArea(this);
    // The placeholder only paints its words, so the same two texts are joined here for screen
    // readers.
    m_cameraArea->setAccessibleName(
        localized("Drag a QR code into this area, or", "QR placeholder prefix before camera action") +
        QLatin1Char(' ') + localized("enable the camera", "QR placeholder camera action"));
    // Mouse clicks and the area's Space and Enter both arrive through this signal.
    connect(m_cameraArea->placeholder, &QAbstractButton::clicked, this, &ImportSubscriptionSheet::enableCameraPreview);
    column->addWidget(m_cameraArea);

    m_urlField = new QLineEdit;
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_urlField->setPlaceholderText(QStringLiteral("https://example.com/subscription"));
    m_urlField->setText(m_vm->importURLText());
    m_urlField->setAccessibleName(localized("Import URL", "Import URL button"));
    // textEdited fires for the user's edits and not for setText(), so the connection below, which
    // writes the controller's text back, cannot start a loop.
    connect(m_urlField, &QLineEdit::textEdited, m_vm, &AppViewModel::setImportURLText);
    // Equal text is left alone, because setText() would move the cursor to the end while the user
    // types in the middle.
    connect(m_vm, &AppViewModel::importURLTextChanged, this, [this] {
        if (m_urlField->text() != m_vm->importURLText())
            m_urlField->setText(m_vm->importURLText());
    });
    column->addWidget(m_urlField);

    auto *buttons = new QHBoxLayout;
    m_importButton = new QPushButton(localized("Import URL", "Import URL button"));
    m_importButton->setObjectName(QStringLiteral("importURLButton"));
    // Enter in the URL field presses this button.
    m_importButton->setDefault(true);
    // The style draws the default button alike with and without the focus.
    addFocusRing(m_importButton, 4);
    // Queued, so the import starts after the click has been dealt with. Its first signal makes
    // sync() disable this very button.
    connect(m_importButton, &QPushButton::clicked, m_vm, &AppViewModel::importFromManualURL, Qt::QueuedConnection);
    buttons->addWidget(m_importButton);
    buttons->addStretch();
    m_pasteButton = new StyledButton(StyledButton::Look::tintedBordered, TarvoUI::pasteAmber());
    m_pasteButton->setObjectName(QStringLiteral("pasteQRImageButton"));
    m_pasteButton->setText(localized("Paste QR Image", "Paste QR image from clipboard button"));
    m_pasteButton->setSymbol(Symbol::docOnClipboard);
    connect(m_pasteButton, &QAbstractButton::clicked, this, &ImportSubscriptionSheet::pasteQRImageFromClipboard);
    buttons->addWidget(m_pasteButton);
    column->addLayout(buttons);

    // One widget around spinner and text, so sync() shows or hides them together.
    m_progressRow = new QWidget;
    auto *progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->addWidget(new Spinner(14));
    auto *progressText = new QLabel(localized("Importing subscription...", "Importing progress"));
    progress->addWidget(progressText);
    progress->addStretch();
    column->addWidget(m_progressRow);

    auto *tip = new QLabel(localized("Tip: Clicking + at the top-right tries clipboard import first. Only one "
                                     "subscription is kept; importing a new one fully replaces the previous "
                                     "subscription and nodes.",
                                     "Import tip"));
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    tip->setFont(TarvoUI::font(TarvoUI::TextStyle::subheadline));
    m_tip = tip;
    column->addWidget(tip);
    // Keeps the rows at the top, so nothing moves when the progress row comes and goes.
    column->addStretch(1);

    // A pasted URL goes into the field at once; the camera area is one Tab away.
    setTabOrder(m_closeButton, m_cameraArea);
    setTabOrder(m_cameraArea, m_urlField);
    setTabOrder(m_urlField, m_importButton);
    setTabOrder(m_importButton, m_pasteButton);
    m_urlField->setFocus(Qt::OtherFocusReason);

    connect(m_vm, &AppViewModel::isImportingChanged, this, &ImportSubscriptionSheet::sync);
    connect(m_vm, &AppViewModel::isImportPrepInFlightChanged, this, &ImportSubscriptionSheet::sync);
    // The controller can close the sheet too. It happens on a later turn, when the controller's
    // own call has returned, and it goes straight to QDialog::reject(), since the flag is already
    // down and need not be cleared again. The timer has the sheet as its context, so it does
    // nothing once the sheet is deleted.
    connect(m_vm, &AppViewModel::isImportSheetPresentedChanged, this, [this] {
        if (!m_vm->isImportSheetPresented())
            QTimer::singleShot(0, this, [this] {
                m_closing = true;
                QDialog::reject();
            });
    });
    // Both calls use widgets made above, so they have to come last.
    applyPalette();
    sync();
}

// Sets the colours that do not follow a theme change by themselves: the icon is a finished image,
// and the style sheet and the tip's palette hold fixed values.
void ImportSubscriptionSheet::applyPalette()
{
    m_closeButton->setIcon(SymbolImage::icon(Symbol::xmark, TarvoUI::secondary(palette())));
    // The style's own frame is darker than the window, which a dark window
    // swallows: a rounded border in the secondary colour reads in both.
    const QColor border = TarvoUI::withAlpha(TarvoUI::secondary(palette()), 0.5);
    // Border plus padding is the same in both states, so the text does not jump on focus: 1 + 3
    // and 2 + 2 both make 4 vertically, 1 + 5 and 2 + 4 both make 6 horizontally. The border
    // colour is written with its alpha, which a plain name() would drop.
    m_urlField->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 3px 5px; background: %2; }"
                       "QLineEdit:focus { border: 2px solid %3; padding: 2px 4px; }")
            .arg(border.name(QColor::HexArgb), palette().color(QPalette::Base).name(),
                 palette().color(QPalette::Highlight).name()));
    // Starts from the sheet's palette and replaces one role, so the tip's other colours stay those
    // of the theme.
    QPalette tipPalette = palette();
    tipPalette.setColor(QPalette::WindowText, TarvoUI::secondary(palette()));
    m_tip->setPalette(tipPalette);
}

// The event can arrive during construction. Of the widgets applyPalette() uses, m_tip is made
// last, so once it is set the others exist as well. applyPalette() changes the tip's palette and
// not the sheet's, so it does not bring this event back.
void ImportSubscriptionSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_tip)
        applyPalette();
}

ImportSubscriptionSheet::~ImportSubscriptionSheet()
{
    // Runs still suspended end without touching the sheet.
    m_tasks.cancelAll();
}

// The returned function keeps its own copy of the options and copies them into each sheet, so it
// can be called again for every opening. Its signature fits makeImportSheet in
// ContentView::Options.
std::function<QDialog *(AppViewModel *, QWidget *)> ImportSubscriptionSheet::builder(Options options)
{
    return [options = std::move(options)](AppViewModel *vm, QWidget *parent) -> QDialog * {
        return new ImportSubscriptionSheet(vm, options, parent);
    };
}

QWidget *ImportSubscriptionSheet::cameraArea() const
{
    return m_cameraArea;
}

// An image error hides a camera message, and null means that the placeholder draws no message at
// all.
std::optional<QString> ImportSubscriptionSheet::placeholderMessage() const
{
    return m_imageDecodeError ? m_imageDecodeError : m_cameraBlockedMessage;
}

// Covers the controller's work and the sheet's own image reading, which the controller does not
// know of. Image and camera roads ask this before they start.
bool ImportSubscriptionSheet::isBusy() const
{
    return m_vm->isImporting() || m_vm->isImportPrepInFlight() || m_isDecodingImage;
}

void ImportSubscriptionSheet::reject()
{
    // Close button and Escape: the controller's flag first, then the sheet.
    if (!m_closing) {
        // Set before the controller is told, because that call can signal back into the sheet. A
        // second reject() finds it set and leaves the controller alone.
        m_closing = true;
        m_vm->setImportSheetPresented(false);
    }
    QDialog::reject();
}

// Can be called at any time and as often as needed, as it only derives the widgets' state from the
// flags.
void ImportSubscriptionSheet::sync()
{
    // Leaves out image decoding on purpose of the two rules below: a URL can still be imported
    // while an image is read, whereas pasting and the camera must wait.
    const bool importBusy = m_vm->isImporting() || m_vm->isImportPrepInFlight();
    m_importButton->setEnabled(!importBusy);
    m_pasteButton->setEnabled(!isBusy());
    m_cameraArea->placeholder->setEnabled(!isBusy());
    // Follows the import itself, not its preparation.
    m_progressRow->setVisible(m_vm->isImporting());

    // Placeholder and live picture exclude each other. The setup error is shown only over the live
    // picture, while the other two messages belong to the placeholder.
    m_cameraArea->placeholder->setVisible(!m_isCameraPreviewActive);
    m_cameraArea->live->setVisible(m_isCameraPreviewActive);
    m_cameraArea->overlay->setVisible(m_isCameraPreviewActive && m_cameraSetupError.has_value());
    if (m_cameraSetupError)
        m_cameraArea->overlay->setMessage(*m_cameraSetupError);
    // Comes after the visibility changes so that a preview made just before gets its size.
    m_cameraArea->layoutChildren();
    // Placeholder and border paint straight from the sheet's state, so they have to be told to
    // repaint when it changes.
    m_cameraArea->placeholder->update();
    m_cameraArea->border->update();
}

// Creates the preview when turned on and deletes it when turned off; a call that changes nothing
// returns at once, so there is never a second preview.
void ImportSubscriptionSheet::setCameraPreviewActive(bool active)
{
    if (active == m_isCameraPreviewActive)
        return;
    m_isCameraPreviewActive = active;
    if (active) {
        // A fresh source for each activation. The preview takes it over and is itself a child of
        // the live widget.
        std::unique_ptr<CameraFrameSource> source = m_options.makeCameraSource();
        m_preview = new InlineQRCameraPreview(std::move(source), *m_options.cameraAccess, m_cameraArea->live,
                                              m_options.recognizer);
        m_preview->setObjectName(QStringLiteral("cameraPreview"));
        // A scan does not turn the camera off. If the same code is reported again,
        // setScannedCode() drops it.
        connect(m_preview, &InlineQRCameraPreview::codeScanned, this,
                [this](const QString &payload) { setScannedCode(payload); });
        connect(m_preview, &InlineQRCameraPreview::setupErrorOccurred, this, [this](const QString &message) {
            m_cameraSetupError = message;
            sync();
        });
        m_preview->show();
    } else if (m_preview) {
        // Removing the view stops its capture.
        delete m_preview;
        m_preview = nullptr;
    }
    sync();
}

// Forwards a payload only when it differs from the last one: after A, another A is dropped and B
// goes through. runEnableCamera() forgets the last code, so A can be scanned again after the
// camera is enabled anew.
void ImportSubscriptionSheet::setScannedCode(const std::optional<QString> &code)
{
    if (code == m_scannedCode)
        return;
    m_scannedCode = code;
    // An empty payload is remembered but not imported.
    if (code && !code->isEmpty()) {
        AppViewModel *vm = m_vm;
        // Runs on a later turn with the controller as its context and a copy of the payload, so it
        // does not depend on the sheet still being there.
        QTimer::singleShot(0, vm, [vm, payload = *code] { vm->importFromScannedCode(payload); });
    }
}

// Does not check isBusy() itself; the drop and the paste key do so before they call it.
void ImportSubscriptionSheet::handleDroppedData(QList<QRImageIntake::Source> sources)
{
    // Data that holds no image is a failed read: the clipboard is not asked
    // in its place.
    startImageRoad(QStringLiteral("imageRoad"), std::move(sources),
                   localized("Could not read that image.", "QR image load failure"));
}

void ImportSubscriptionSheet::pasteQRImageFromClipboard()
{
    if (isBusy())
        return;
    // Here, finding no image most likely means that nothing was copied yet, so the message says
    // what to do instead of reporting a failed read.
    startImageRoad(QStringLiteral("pasteImage"),
                   QRImageIntake::clipboardSources(QGuiApplication::clipboard()->mimeData()),
                   localized("No image in the clipboard. Copy a QR image from WeChat first.",
                             "Paste QR button empty clipboard"));
}

// Raises the decoding flag before the task starts, so isBusy() is true at once and a second image
// is turned away. The old error goes at the same time, so the hourglass does not appear above an
// outdated message.
void ImportSubscriptionSheet::startImageRoad(const QString &taskName, QList<QRImageIntake::Source> sources,
                                             const QString &noImageText)
{
    m_imageDecodeError.reset();
    m_isDecodingImage = true;
    sync();
    m_tasks.start<void>(taskName,
                        [this, sources = std::move(sources), noImageText](CancellationToken token) -> QCoro::Task<> {
                            return runImageRoad(sources, noImageText, token);
                        });
}

// The parameters are taken by value because the coroutine keeps them across its wait, when the
// caller's objects may be gone.
QCoro::Task<> ImportSubscriptionSheet::runImageRoad(QList<QRImageIntake::Source> sources, QString noImageText,
                                                    CancellationToken token)
{
    const QRImageIntake::Limits limits = m_options.imageLimits;
    // The work holds copies of the sources and limits and no pointer to the sheet, so it can run
    // to its end even if the sheet is closed meanwhile.
    auto work = [sources = std::move(sources), limits] { return QRImageIntake::read(sources, limits); };
    auto reading = runDetached(std::move(work));
    const QRImageIntake::Result result = co_await reading;
    // The destructor cancels the tasks, so after the wait the sheet may no longer exist. Nothing
    // of it may be touched before this check.
    if (token.isCancelled())
        co_return;
    switch (result.outcome) {
    case QRImageIntake::Outcome::payload:
        // A readable code makes earlier camera complaints pointless. A live preview stays on in
        // this case.
        m_cameraBlockedMessage.reset();
        m_cameraSetupError.reset();
        setScannedCode(result.payload);
        break;
    case QRImageIntake::Outcome::noImage:
        m_imageDecodeError = noImageText;
        // The error is drawn by the placeholder, which is hidden while the camera runs, so the
        // camera has to go off for the message to be seen. The two failures below do the same for
        // that reason.
        setCameraPreviewActive(false);
        break;
    case QRImageIntake::Outcome::noCode:
        m_imageDecodeError = localized("Could not find a QR code in that image.", "QR image decode miss");
        setCameraPreviewActive(false);
        break;
    case QRImageIntake::Outcome::tooLarge:
        // There was an image, from the clipboard too: it could not be read.
        m_imageDecodeError = localized("Could not read that image.", "QR image load failure");
        setCameraPreviewActive(false);
        break;
    }
    // Reached by every outcome, so the controls always come back. The sync() calls made by
    // setCameraPreviewActive() above still saw the flag set, which is why another one follows. The
    // signal goes out last, when the state is final.
    m_isDecodingImage = false;
    sync();
    emit imageRunFinished();
}

void ImportSubscriptionSheet::enableCameraPreview()
{
    if (isBusy())
        return;
    m_tasks.start<void>(QStringLiteral("enableCamera"),
                        [this](CancellationToken token) -> QCoro::Task<> { return runEnableCamera(token); });
}

// Checks in a fixed order: permission, then a device, then the preview. A failure in the first two
// leaves a message on the placeholder and the camera off.
QCoro::Task<> ImportSubscriptionSheet::runEnableCamera(CancellationToken token)
{
    m_cameraSetupError.reset();
    m_cameraBlockedMessage.reset();
    m_imageDecodeError.reset();
    // Without this, a code scanned before would count as already seen and would not be imported
    // again.
    m_scannedCode.reset();
    sync();
    // Held for the length of the question, which may outlast the sheet.
    const std::shared_ptr<CameraAccess> access = m_options.cameraAccess;
    CameraAuthorizationStatus status = access->authorizationStatus();
    // The user is asked only while no answer exists; an earlier yes or no is used as it stands.
    if (status == CameraAuthorizationStatus::notDetermined) {
        auto asking = access->requestAccess();
        const bool granted = co_await asking;
        // The question can stay open after the sheet is closed, so the token is checked before any
        // member is used again.
        if (token.isCancelled())
            co_return;
        status = granted ? CameraAuthorizationStatus::authorized : CameraAuthorizationStatus::denied;
    }
    if (status != CameraAuthorizationStatus::authorized) {
        m_cameraBlockedMessage = cameraAccessText();
    } else if (!access->hasVideoDevice()) {
        m_cameraBlockedMessage = noCameraAvailableText();
    } else {
        setCameraPreviewActive(true);
    }
    // Needed for the two blocked cases; turning the preview on has already synced by itself.
    sync();
}

} // namespace tarvo
