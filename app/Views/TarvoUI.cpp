#include "app/Views/TarvoUI.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QToolTip>

#include <map>
#include <tuple>

namespace tarvo {

namespace {

struct StyleSize {
    TarvoUI::TextStyle style;
    qreal points; // at a 13-point body text
    TarvoUI::Weight defaultWeight;
};

// The text styles, relative to the body text.
constexpr StyleSize kStyles[] = {
    {TarvoUI::TextStyle::largeTitle, 26, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::title, 22, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::title2, 17, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::title3, 15, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::headline, 13, TarvoUI::Weight::bold},
    {TarvoUI::TextStyle::body, 13, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::callout, 12, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::subheadline, 11, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::footnote, 10, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::caption, 10, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::caption2, 10, TarvoUI::Weight::regular},
    {TarvoUI::TextStyle::smallControl, 11, TarvoUI::Weight::regular},
};

QFont::Weight qtWeight(TarvoUI::Weight w)
{
    switch (w) {
    case TarvoUI::Weight::regular:
        break;
    case TarvoUI::Weight::medium:
        return QFont::Medium;
    case TarvoUI::Weight::semibold:
        return QFont::DemiBold;
    case TarvoUI::Weight::bold:
        return QFont::Bold;
    }
    return QFont::Normal;
}

QFont scaled(QFont base, TarvoUI::TextStyle style, TarvoUI::Weight weight)
{
    // pointSizeF() is -1 for a font sized in pixels; 10 points then serve as the body size.
    const qreal body = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    for (const StyleSize &s : kStyles) {
        if (s.style != style)
            continue;
        // With a 10-point application font, title2 becomes 10 * 17 / 13, about 13.1 points, and
        // body stays at 10.
        base.setPointSizeF(body * s.points / 13.0);
        // Regular doubles as "not specified", so a headline asked for in regular still comes out
        // bold; any other weight overrides the style's own.
        const TarvoUI::Weight w = weight == TarvoUI::Weight::regular ? s.defaultWeight : weight;
        base.setWeight(qtWeight(w));
        break;
    }
    return base;
}

} // namespace

// Fonts are asked for on every row painted: each is made once per
// application font (a change of the desktop's font makes them anew).
struct FontCache {
    QFont base;
    std::map<std::tuple<int, int, bool>, QFont> fonts;

    // The reference points into the map and is valid only until the next clear(), so font() and
    // monospaced() return copies.
    const QFont &get(TarvoUI::TextStyle style, TarvoUI::Weight weight, bool mono)
    {
        const QFont application = QApplication::font();
        // Comparing two QFonts leaves out the resolve mask, which records the attributes that were
        // set explicitly, so it is checked separately.
        if (!(application == base) || application.resolveMask() != base.resolveMask()) {
            base = application;
            fonts.clear();
        }
        const auto key = std::make_tuple(int(style), int(weight), mono);
        auto it = fonts.find(key);
        if (it == fonts.end()) {
            QFont face = base;
            if (mono) {
                // The fixed-pitch face comes with a size of its own; taking over the application
                // font's size makes both families scale from the same body text.
                face = QFontDatabase::systemFont(QFontDatabase::FixedFont);
                face.setPointSizeF(base.pointSizeF());
            }
            it = fonts.emplace(key, scaled(face, style, weight)).first;
        }
        return it->second;
    }
};

FontCache &fontCache()
{
    // Built on first use: a global would create its QFont before main(), ahead of the application
    // object that Qt's fonts need.
    static FontCache cache;
    return cache;
}

QFont TarvoUI::font(TextStyle style, Weight weight)
{
    return fontCache().get(style, weight, false);
}

QFont TarvoUI::monospaced(TextStyle style, Weight weight)
{
    return fontCache().get(style, weight, true);
}

QColor TarvoUI::primary(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

QColor TarvoUI::secondary(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.55);
}

QColor TarvoUI::tertiary(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.3);
}

QColor TarvoUI::cardBackground(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    // Both calls scale the brightness, in opposite directions, so the card stands out from the
    // window: a dark value of 40 becomes 50, a white 255 about 245.
    return isDark(palette) ? window.lighter(125) : window.darker(104);
}

QColor TarvoUI::separator(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.15);
}

bool TarvoUI::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor TarvoUI::systemGreen(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x32, 0xD7, 0x4B) : QColor(0x28, 0xCD, 0x41);
}

QColor TarvoUI::systemRed(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor TarvoUI::systemOrange(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
}

QColor TarvoUI::resolve(ColorRole role, const QPalette &palette, const QColor &fixedColor)
{
    switch (role) {
    case ColorRole::primary:
        break;
    case ColorRole::secondary:
        return secondary(palette);
    case ColorRole::fixed:
        return fixedColor;
    }
    return primary(palette);
}

void TarvoUI::useSlimScrollBar(QAbstractScrollArea *area)
{
    // A half-transparent mid grey shows on light and dark alike, so the style needs no update when
    // the theme changes. Giving the line buttons no height removes the arrows.
    area->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 10px; background: transparent; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.55); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

void TarvoUI::scrollFocusIntoView(QScrollArea *area)
{
    // The area is the connection's context, so the connection ends with it. Without an earlier
    // followInputKind(), lastInputWasKeyboard() stays false and nothing scrolls.
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget *, QWidget *now) {
        // A click focuses what it clicked, already in view.
        if (now && area->widget() && area->widget()->isAncestorOf(now) && lastInputWasKeyboard())
            area->ensureWidgetVisible(now);
    });
}

QString TarvoUI::plainTextToolTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    // The paragraph tag makes the tooltip rich text, and escaping keeps markup in the text
    // literal: "a<b" shows as typed. The pre setting keeps the line breaks and stops Qt from
    // wrapping lines itself.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString TarvoUI::plainTextToolTip(const QString &text, int maxLineWidth)
{
    if (text.isEmpty() || maxLineWidth <= 0)
        return plainTextToolTip(text);
    QStringList lines;
    // Measured in the tooltip's own font, since the breaks chosen here are final.
    const QFont font = QToolTip::font();
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        const auto spans = wrappedLines(paragraph, font, maxLineWidth);
        // A line keeps the space it breaks at: the lines put together are the text.
        for (const auto &[start, length] : spans)
            lines << paragraph.mid(start, length);
        // Every paragraph must add at least one entry, or a blank line in the text would disappear
        // from the tooltip.
        if (spans.isEmpty())
            lines << QString();
    }
    return plainTextToolTip(lines.join(QLatin1Char('\n')));
}

// Returns the start and length of each line. If "one two" has room only for the first word, the
// spans are (0, 4) and (4, 3), the space staying with the first. A word wider than the whole line
// is broken inside.
QList<std::pair<qsizetype, qsizetype>> TarvoUI::wrappedLines(const QString &paragraph, const QFont &font, int width)
{
    QList<std::pair<qsizetype, qsizetype>> spans;
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text this line takes, and so where the next createLine()
        // starts.
        line.setLineWidth(width);
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return spans;
}

int TarvoUI::toolTipLineWidth(const QPoint &globalPos)
{
    const QScreen *screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Half the screen's usable width, so 960 of 1920. With no screen at all it is 0, which
    // plainTextToolTip() takes as "do not wrap".
    return screen ? qMax(1, screen->availableGeometry().width() / 2) : 0;
}

void TarvoUI::paintFocusRing(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The caller may have dimmed the painter for a disabled control; the ring is drawn at full
    // strength regardless, and restore() brings the caller's state back.
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.color(QPalette::Active, QPalette::Highlight), 2));
    // Inset by 1, the 2-wide pen covers the outermost 2 units of the bounds. The window-coloured
    // line, inset by 2.5, covers the next one and sets the ring off from the fill.
    painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius, radius);
    painter.setPen(QPen(palette.color(QPalette::Active, QPalette::Window), 1));
    const qreal inner = qMax<qreal>(0, radius - 2);
    painter.drawRoundedRect(bounds.adjusted(2.5, 2.5, -2.5, -2.5), inner, inner);
    painter.restore();
}

QColor TarvoUI::withAlpha(QColor color, qreal alpha)
{
    // Multiplies rather than replaces: a colour already at 0.5 given 0.4 ends at 0.2.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

} // namespace tarvo

namespace tarvo {

bool TarvoUI::isActivationKey(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return true;
    default:
        return false;
    }
}

// Returns true when it has taken the key; otherwise the caller passes the event on. Auto-repeat is
// refused, so holding Return does not click again and again from here.
bool TarvoUI::clickOnReturn(QAbstractButton &button, QKeyEvent &event)
{
    if ((event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) || event.isAutoRepeat())
        return false;
    // The button shows as pressed for a moment and emits clicked() afterwards, not within this
    // call.
    button.animateClick();
    event.accept();
    return true;
}

namespace {

// Gives Return handling to a button whose keyPressEvent() is not overridden here. It is the
// button's child, so it goes with it and the plain pointer suffices.
class ReturnClicks : public QObject {
public:
    explicit ReturnClicks(QAbstractButton *button) : QObject(button), m_button(button)
    {
        button->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::KeyPress && m_button->isEnabled())
            return TarvoUI::clickOnReturn(*m_button, *static_cast<QKeyEvent *>(event));
        return false;
    }

private:
    QAbstractButton *m_button;
};

constexpr char kStandInProperty[] = "tarvoFocusStandIn";

// Holds the focus for a control that is off for a moment. It has no size, no
// picture and no Tab stop; the keys that would act on the control do nothing.
class FocusStandIn : public QWidget {
public:
    explicit FocusStandIn(QWidget *control) : QWidget(control->parentWidget()), m_control(control)
    {
        setObjectName(QStringLiteral("tarvoFocusStandIn"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // A sibling of the control, as it would be disabled along with it if it were its child;
        // the control must therefore have a parent.
        setGeometry(QRect(control->geometry().topLeft(), QSize(0, 0)));
        // Tab and Shift+Tab go on from where the control is. Qt orders only
        // widgets that take the focus, so it takes none only once in place.
        setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(control, this);
        setFocusPolicy(Qt::NoFocus);
        control->setProperty(kStandInProperty, QVariant::fromValue(static_cast<QObject *>(this)));
        show();
    }

    ~FocusStandIn() override
    {
        // Clears the link so that standInOf() cannot return a deleted widget; the control may
        // already be gone, hence the check.
        if (m_control)
            m_control->setProperty(kStandInProperty, QVariant());
    }

    void takeFocus()
    {
        // The control may have been moved or renamed since the last time, so position and
        // accessible name are taken afresh. The control must still exist here.
        setGeometry(QRect(m_control->geometry().topLeft(), QSize(0, 0)));
        setAccessibleName(m_control->accessibleName());
        setFocus(Qt::OtherFocusReason);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepting the key stops it here; passed on, Return could reach a dialog's default
        // button.
        if (TarvoUI::isActivationKey(*event))
            event->accept();
        else
            QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        if (m_control)
            m_control->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        if (m_control)
            m_control->update();
    }

private:
    QPointer<QWidget> m_control;
};

FocusStandIn *standInOf(const QWidget *control)
{
    // The cast relies on FocusStandIn being the only writer of this property; when it is unset,
    // the result is null.
    return static_cast<FocusStandIn *>(control->property(kStandInProperty).value<QObject *>());
}

// Moving the focus ourselves keeps the window's way of showing it: rings
// after Tab, none after a click.
template <typename Move>
void keepingFocusLook(QWidget *window, Move move)
{
    // Read before the move and written back after it, so whatever the move does to the flag is
    // undone.
    const bool keyboard = window->testAttribute(Qt::WA_KeyboardFocusChange);
    move();
    window->setAttribute(Qt::WA_KeyboardFocusChange, keyboard);
}

class InputKind : public QObject {
public:
    using QObject::QObject;
    bool keyboard = false;

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            keyboard = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            keyboard = false;
            break;
        default:
            break;
        }
        // Only observes: each event goes on to its receiver. Types not listed, such as key
        // releases and wheel turns, leave the last answer as it was.
        return false;
    }
};

QPointer<InputKind> &inputKind()
{
    // The filter belongs to the application object; once that is destroyed the pointer turns null,
    // and followInputKind() can install a new one.
    static QPointer<InputKind> kind;
    return kind;
}

} // namespace

void TarvoUI::takeReturnAsClick(QAbstractButton *button)
{
    new ReturnClicks(button);
}

void TarvoUI::setEnabledKeepingFocus(QWidget *control, bool enabled)
{
    QWidget *window = control->window();
    if (!enabled) {
        if (control->isEnabled() && window->focusWidget() == control && control->parentWidget()) {
            FocusStandIn *standIn = standInOf(control);
            if (!standIn)
                standIn = new FocusStandIn(control);
            keepingFocusLook(window, [standIn] { standIn->takeFocus(); });
        }
        control->setEnabled(false);
        return;
    }
    control->setEnabled(true);
    FocusStandIn *standIn = standInOf(control);
    if (standIn && control->isEnabled() && window->focusWidget() == standIn)
        keepingFocusLook(window, [control] { control->setFocus(Qt::OtherFocusReason); });
}

bool TarvoUI::holdsFocus(const QWidget *control)
{
    const FocusStandIn *standIn = standInOf(control);
    return standIn && standIn->hasFocus();
}

bool TarvoUI::showsFocus(const QWidget *control)
{
    return control->hasFocus() || holdsFocus(control);
}

void TarvoUI::followInputKind()
{
    if (inputKind() || !QCoreApplication::instance())
        return;
    inputKind() = new InputKind(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(inputKind());
}

bool TarvoUI::lastInputWasKeyboard()
{
    // Also false until followInputKind() has run and a first key has been pressed.
    return inputKind() && inputKind()->keyboard;
}

} // namespace tarvo
