#include "app/Views/SheetParts.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <utility>

namespace tarvo {

// The primary tone leaves the switch for the return at the end, which also gives a value outside
// the enum a usable colour. Without a default label, the compiler can warn when a new tone has no
// case.
QColor toneColor(TextTone tone, const QPalette &palette)
{
    switch (tone) {
    case TextTone::primary:
        break;
    case TextTone::secondary:
        return TarvoUI::secondary(palette);
    case TextTone::accent:
        return palette.color(QPalette::Highlight);
    case TextTone::orange:
        return TarvoUI::systemOrange(palette);
    case TextTone::red:
        return TarvoUI::systemRed(palette);
    }
    return TarvoUI::primary(palette);
}

SheetText::SheetText(const QString &text, const QFont &font, TextTone tone, QWidget *parent)
    : TextBlock(parent), m_tone(tone)
{
    setFont(font);
    setText(text);
    recolor();
}

void SheetText::setTone(TextTone tone)
{
    m_tone = tone;
    recolor();
}

void SheetText::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    recolor();
}

QSize SheetText::sizeHint() const
{
    // Room for the rounding of fractional advances, so a short line that
    // fits is never elided.
    return TextBlock::sizeHint() + QSize(2, 0);
}

// Disabling a parent widget sends EnabledChange here too, so the text dims along with the row that
// holds it.
void SheetText::changeEvent(QEvent *event)
{
    TextBlock::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        recolor();
}

// The two factors multiply: a row at opacity 0.45 that is also disabled gets 0.45 * 0.45, about
// 0.2. The tone and opacity fields stay untouched, so enabling the text restores its earlier look.
void SheetText::recolor()
{
    setColor(TarvoUI::withAlpha(toneColor(m_tone, palette()), m_opacity * (isEnabled() ? 1.0 : 0.45)));
}

PlainButton::PlainButton(QWidget *parent) : QAbstractButton(parent), m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(0, 0, 0, 0);
    // Clicking does not leave a focus ring behind; Tab still reaches it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PlainButton::addLabelWidget(QWidget *widget, int stretch)
{
    // Without this the label would be the target of the press, and the button would depend on the
    // label passing it on.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->addWidget(widget, stretch);
}

void PlainButton::keyPressEvent(QKeyEvent *event)
{
    if (!TarvoUI::clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void PlainButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(TarvoUI::withAlpha(TarvoUI::primary(palette()), 0.08));
        p.drawRoundedRect(QRectF(rect()).adjusted(-2, 0, 2, 0), 5, 5);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

LinkButton::LinkButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The 2 extra pixels absorb rounding of the text width. With the fixed size policy this hint is
// also the clickable area.
QSize LinkButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2, fm.height()};
}

void LinkButton::keyPressEvent(QKeyEvent *event)
{
    if (!TarvoUI::clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor color = toneColor(TextTone::accent, palette());
    if (!isEnabled())
        color = TarvoUI::withAlpha(color, 0.45);
    else if (isDown())
        color = TarvoUI::withAlpha(color, 0.6);
    p.setPen(color);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), TarvoUI::separator(palette()));
}

QPushButton *addSheetHeader(QBoxLayout *column, QDialog *sheet, const QString &title, TarvoUI::TextStyle titleStyle,
                            const QString &doneText, const QMargins &margins)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(margins);
    auto *label = new SheetText(title, TarvoUI::font(titleStyle, TarvoUI::Weight::semibold));
    label->setMaximumLines(1);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(label, 1, Qt::AlignVCenter);
    auto *done = new QPushButton(doneText);
    // Return must not close a sheet by accident, from another control;
    // Escape rejects it already. On the button itself it is a press.
    done->setAutoDefault(false);
    TarvoUI::takeReturnAsClick(done);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::reject);
    row->addWidget(done, 0, Qt::AlignVCenter);
    column->addLayout(row);
    return done;
}

QScrollArea *sheetScrollArea(QWidget *content)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    area->setFocusPolicy(Qt::NoFocus);
    TarvoUI::followInputKind();
    TarvoUI::scrollFocusIntoView(area);
    TarvoUI::useSlimScrollBar(area);
    return area;
}

namespace {

// Paints the ring after the widget has painted itself.
class FocusRingPainter : public QObject {
public:
    FocusRingPainter(QWidget *widget, qreal radius) : QObject(widget), m_radius(radius)
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            widget->update();
            break;
        case QEvent::Paint:
            if (!widget->hasFocus() || m_painting)
                break;
            m_painting = true;
            // QObject::event is public: the widget's own painting first.
            static_cast<QObject *>(widget)->event(event);
            m_painting = false;
            {
                QPainter p(widget);
                TarvoUI::paintFocusRing(p, widget->rect(), m_radius, widget->palette());
            }
            return true;
        default:
            break;
        }
        return false;
    }

private:
    qreal m_radius;
    bool m_painting = false;
};

// The sheet's one-point outline, over its content at the very edge.
class SheetOutline : public QWidget {
public:
    explicit SheetOutline(QWidget *sheet) : QWidget(sheet)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(TarvoUI::isDark(palette()) ? QColor(255, 255, 255, 50) : QColor(0, 0, 0, 70));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// Where a sheet of size `sheet` hangs from a host whose client area is `host`.
QPoint hangingPoint(const QRect &host, const QSize &sheet, const QScreen *screen)
{
    // The host's client area: a sheet hangs below the title bar, centred.
    QPoint at(host.x() + (host.width() - sheet.width()) / 2, host.y());
    if (!screen)
        return at;
    // Moved in where it would leave the screen; a sheet larger than the
    // screen keeps its top-left corner on it.
    const QRect area = screen->availableGeometry();
    at.setX(qMax(area.left(), qMin(at.x(), area.right() + 1 - sheet.width())));
    at.setY(qMax(area.top(), qMin(at.y(), area.bottom() + 1 - sheet.height())));
    return at;
}

// Keeps a sheet hanging from the top of its host window, centred across it.
class SheetAttachment : public QObject {
public:
    SheetAttachment(QDialog *sheet, QWidget *host) : QObject(sheet), m_sheet(sheet), m_host(host)
    {
        m_outline = new SheetOutline(sheet);
        sheet->installEventFilter(this);
        if (host)
            host->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_sheet) {
            // Whether it had the keys when it went; its hiding takes them first.
            if (type == QEvent::WindowActivate)
                m_hadKeys = true;
            else if (type == QEvent::WindowDeactivate && !m_sheet->isHidden())
                m_hadKeys = false;
            if (type == QEvent::Show && TarvoUI::lastInputWasKeyboard())
                m_sheet->setAttribute(Qt::WA_KeyboardFocusChange);
            if (type == QEvent::Show || type == QEvent::Resize || type == QEvent::LayoutRequest) {
                m_outline->setGeometry(m_sheet->rect());
                m_outline->raise();
                if (type != QEvent::LayoutRequest)
                    place();
            } else if (type == QEvent::ChildAdded) {
                // Children added later would cover the outline.
                QMetaObject::invokeMethod(m_outline, &QWidget::raise, Qt::QueuedConnection);
            } else if (type == QEvent::Hide && m_host && std::exchange(m_hadKeys, false)) {
                // The keys go back to the window it hung from, as a window
                // manager would do; without one nothing else gives them back.
                // Once the sheet is gone: till then it blocks that window.
                QMetaObject::invokeMethod(
                    m_host,
                    [host = m_host] {
                        if (host && host->isVisible() && !QApplication::activeWindow())
                            host->activateWindow();
                    },
                    Qt::QueuedConnection);
            }
        } else if (watched == m_host && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
            place();
        }
        return false;
    }

private:
    void place()
    {
        if (!m_host)
            return;
        const QPoint at = hangingPoint(m_host->geometry(), m_sheet->size(), m_host->screen());
        if (m_sheet->pos() != at)
            m_sheet->move(at);
    }

    QDialog *m_sheet;
    QPointer<QWidget> m_host;
    SheetOutline *m_outline;
    bool m_hadKeys = false;
};

} // namespace

void addFocusRing(QWidget *widget, qreal radius)
{
    new FocusRingPainter(widget, radius);
}

void attachSheet(QDialog *dialog)
{
    QWidget *host = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    // A frameless dialog stays a dialog for the window manager: transient for
    // its host, kept above it, modal to it.
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setWindowModality(Qt::WindowModal);
    TarvoUI::followInputKind();
    new SheetAttachment(dialog, host);
}

namespace {

// The box builds its layout anew on every change of its texts or icon and
// sizes itself from it at once. Each new layout is fitted as it is set,
// before that sizing: a spacer under the texts gives the least width,
// and a box without an icon loses the indent that makes room for one, so
// its text has the same margin on both sides.
class AlertLayoutFitter : public QObject {
public:
    static constexpr int leastWidth = 320;

    explicit AlertLayoutFitter(QMessageBox *alert) : QObject(alert), m_alert(alert)
    {
        alert->installEventFilter(this);
        fit(alert->layout());
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_alert && event->type() == QEvent::ChildAdded)
            fit(qobject_cast<QLayout *>(static_cast<QChildEvent *>(event)->child()));
        return false;
    }

private:
    void fit(QLayout *layout)
    {
        auto *grid = qobject_cast<QGridLayout *>(layout);
        if (!grid)
            return;
        const auto *icon = m_alert->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
        if (!icon || icon->pixmap().isNull()) {
            for (int i = grid->count() - 1; i >= 0; --i) {
                QLayoutItem *item = grid->itemAt(i);
                int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
                if (item->spacerItem() && column == 0 && columnSpan == 1)
                    delete grid->takeAt(i);
            }
            // Nothing stands side by side now; the emptied column takes no gap.
            grid->setHorizontalSpacing(0);
        }
        // Under the texts' column, so that this column takes the width.
        int textColumn = grid->columnCount() - 1;
        if (auto *title = m_alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            const int index = grid->indexOf(title);
            int row = 0, rowSpan = 0, columnSpan = 0;
            if (index >= 0)
                grid->getItemPosition(index, &row, &textColumn, &rowSpan, &columnSpan);
        }
        grid->addItem(new QSpacerItem(leastWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                      textColumn);
    }

    QMessageBox *m_alert;
};

} // namespace

void attachAlert(QMessageBox *alert)
{
    new AlertLayoutFitter(alert);
    attachSheet(alert);
}

} // namespace tarvo
