/*
 * Draws a two-segment switch and turns mouse and keyboard input into modeChosen. The picker does
 * not change its own selection on input: the receiver of the signal has to call setSelection() for
 * the highlight to move. Three things are tracked apart: the chosen segment, the segment the
 * keyboard is on, and the one a mouse press began on. Painting and hit testing both take their
 * geometry from segmentRect(), so what is drawn and what is clickable stay the same.
 */
#include "app/Views/PersistentModePicker.h"

#include "app/Views/TarvoUI.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tarvo {

namespace {
constexpr int kPadding = 2;
constexpr int kSpacing = 2;
constexpr int kVerticalPadding = 4;
} // namespace

PersistentModePicker::PersistentModePicker(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a click does not take the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    // Needed here because setSelection() returns early when given the initial mode.
    updateAccessibleName();
}

void PersistentModePicker::setSelection(TunnelMode mode)
{
    if (mode == m_selection)
        return;
    m_selection = mode;
    // While the picker has focus, the keyboard's segment stays where the user moved it, even if
    // the selection changes.
    if (!hasFocus())
        m_focused = mode;
    updateAccessibleName();
    update();
}

void PersistentModePicker::updateAccessibleName()
{
    // Read as the segment the keyboard is on; the description tells the choice made.
    setAccessibleName(m_focused.displayTitle());
    setAccessibleDescription(m_selection.displayTitle());
}

void PersistentModePicker::focusSelection()
{
    m_focused = m_selection;
    updateAccessibleName();
    update();
}

void PersistentModePicker::focusInEvent(QFocusEvent *event)
{
    focusSelection();
    QWidget::focusInEvent(event);
}

// A segment reached with the arrows but not activated is dropped, so the keyboard is back on the
// selection when focus returns.
void PersistentModePicker::focusOutEvent(QFocusEvent *event)
{
    focusSelection();
    QWidget::focusOutEvent(event);
}

void PersistentModePicker::keyPressEvent(QKeyEvent *event)
{
    const auto moveTo = [this](TunnelMode mode) {
        if (mode == m_focused)
            return;
        m_focused = mode;
        updateAccessibleName();
        update();
    };
    if (TarvoUI::isActivationKey(*event)) {
        // Holding the key emits once; the repeats are still accepted, so they do not travel on to
        // a parent.
        if (!event->isAutoRepeat() && isEnabled())
            emit modeChosen(m_focused);
        event->accept();
        return;
    }
    // With two segments, each direction maps straight to one end and there is no wrapping. Moving
    // changes only the keyboard's segment; the activation key makes the choice.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Home:
        moveTo(TunnelMode::rule);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_End:
        moveTo(TunnelMode::global);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

QSize PersistentModePicker::sizeHint() const
{
    const QFontMetrics fm(TarvoUI::font(TarvoUI::TextStyle::body));
    int widest = 0;
    for (TunnelMode m : TunnelMode::allCases())
        widest = qMax(widest, fm.horizontalAdvance(m.displayTitle()));
    // Both segments get the width of the longest title plus 24. With a title of 40 and a font
    // height of 16 this is 4 + 2 + 128 = 134 by 4 + 8 + 16 = 28.
    return {2 * kPadding + kSpacing + 2 * (widest + 24), 2 * kPadding + 2 * kVerticalPadding + fm.height()};
}

QSize PersistentModePicker::minimumSizeHint() const
{
    return {sizeHint().width() / 2, sizeHint().height()};
}

QRect PersistentModePicker::segmentRect(TunnelMode mode) const
{
    const QRect inner = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int width = (inner.width() - kSpacing) / 2;
    if (mode == TunnelMode::rule)
        return {inner.left(), inner.top(), width, inner.height()};
    // The second segment takes the odd pixel. At a width of 201 the inner width is 197, so the
    // first gets 97 and the second 98, starting at 101.
    return {inner.left() + width + kSpacing, inner.top(), inner.width() - width - kSpacing, inner.height()};
}

// Empty for the outer padding and the gap between segments, so a press there starts nothing.
std::optional<TunnelMode> PersistentModePicker::segmentAt(const QPoint &pos) const
{
    for (TunnelMode m : TunnelMode::allCases()) {
        if (segmentRect(m).contains(pos))
            return m;
    }
    return std::nullopt;
}

void PersistentModePicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    p.setPen(Qt::NoPen);
    // The opacity alone marks a disabled picker: draw with the active colours.
    QPalette active = palette();
    active.setCurrentColorGroup(QPalette::Active);
    p.setBrush(TarvoUI::withAlpha(TarvoUI::secondary(active), 0.15));
    p.drawRoundedRect(QRectF(rect()), 7, 7);

    p.setFont(TarvoUI::font(TarvoUI::TextStyle::body));
    for (TunnelMode m : TunnelMode::allCases()) {
        const QRectF r = segmentRect(m);
        const bool selected = m == m_selection;
        if (selected) {
            // Only the selected segment shows a press, by a lighter fill, and only while the
            // pointer is over it.
            const bool pressed = isEnabled() && m_pressed == m && m_pressInside;
            p.setPen(Qt::NoPen);
            p.setBrush(TarvoUI::withAlpha(TarvoUI::actionBlue(), pressed ? 0.85 : 1.0));
            p.drawRoundedRect(r, 5, 5);
        }
        p.setPen(selected ? QColor(Qt::white) : TarvoUI::primary(active));
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, m.displayTitle());
    }
    if (TarvoUI::showsFocus(this)) {
        // Around the segment the keyboard is on, in the row's 2-point padding.
        const QRectF ring = QRectF(segmentRect(m_focused)).adjusted(-kPadding, -kPadding, kPadding, kPadding);
        TarvoUI::paintFocusRing(p, ring, 7, palette());
    }
}

void PersistentModePicker::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = segmentAt(event->position().toPoint());
    m_pressInside = m_pressed.has_value();
    update();
}

void PersistentModePicker::mouseMoveEvent(QMouseEvent *event)
{
    // Without a press begun on a segment there is nothing to track.
    if (!m_pressed)
        return;
    // Tested against the segment first pressed: dragging onto the other one cancels the press
    // instead of switching to it, and dragging back restores it.
    const bool inside = segmentRect(*m_pressed).contains(event->position().toPoint());
    if (inside != m_pressInside) {
        m_pressInside = inside;
        update();
    }
}

void PersistentModePicker::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    // Copied because the press is cleared before the signal goes out; a slot that changes the
    // picker then finds no press pending.
    const TunnelMode pressed = *m_pressed;
    const bool inside = segmentRect(pressed).contains(event->position().toPoint());
    m_pressed.reset();
    m_pressInside = false;
    update();
    if (inside && isEnabled())
        emit modeChosen(pressed);
}

void PersistentModePicker::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A press under way when the enabled state changes is forgotten, so its release chooses
        // nothing.
        m_pressed.reset();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace tarvo
