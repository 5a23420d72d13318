/*
 * Paints a button of text, symbol or both by itself instead of leaving it to the widget style. The
 * look picks the padding, label font and fill opacity, and sizeHint() and paintEvent() share the
 * same helpers, so the space asked for matches what is drawn. Setters that can change the size
 * call updateGeometry() as well as update(); a new colour only needs a repaint. The pressed state
 * and mouse clicks come from QAbstractButton, while Return goes through TarvoUI first.
 */
#include "app/Views/StyledButton.h"

#include "app/Views/TarvoUI.h"

#include <QKeyEvent>
#include <QPainter>

namespace tarvo {

StyledButton::StyledButton(Look look, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_look(look), m_color(color)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reached with Tab; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
}

void StyledButton::keyPressEvent(QKeyEvent *event)
{
    if (TarvoUI::clickOnReturn(*this, *event))
        return;
    QAbstractButton::keyPressEvent(event);
}

void StyledButton::setSymbol(std::optional<Symbol> symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void StyledButton::setSymbolSide(int side)
{
    // Zero or less means no side of its own: symbolSide() then falls back to the label font's
    // height.
    m_symbolSide = qMax(0, side);
    updateGeometry();
    update();
}

void StyledButton::setColor(const QColor &color)
{
    m_color = color;
    update();
}

// The plain look keeps its colour while disabled because paintEvent() fades the whole label
// instead. An invalid colour stands for the palette's primary, looked up on each call so that it
// follows a theme change.
QColor StyledButton::effectiveColor() const
{
    if (m_look == Look::plain)
        return m_color.isValid() ? m_color : TarvoUI::primary(palette());
    return isEnabled() ? m_color : TarvoUI::inactiveGray();
}

qreal StyledButton::fillOpacity() const
{
    const bool pressed = isDown() && isEnabled();
    if (m_look == Look::prominentIcon)
        return pressed ? 0.85 : 1.0;
    if (m_look == Look::plain)
        return 0;
    return pressed ? 0.24 : 0.12;
}

QMargins StyledButton::padding() const
{
    switch (m_look) {
    case Look::prominentIcon:
        return {6, 6, 6, 6};
    case Look::tintedBordered:
        return {10, 5, 10, 5};
    case Look::plain:
        break;
    }
    return {2, 2, 2, 2};
}

QFont StyledButton::labelFont() const
{
    switch (m_look) {
    case Look::prominentIcon:
        return TarvoUI::font(TarvoUI::TextStyle::body, TarvoUI::Weight::semibold);
    case Look::tintedBordered:
        return TarvoUI::font(TarvoUI::TextStyle::body, TarvoUI::Weight::medium);
    case Look::plain:
        break;
    }
    return TarvoUI::font(TarvoUI::TextStyle::body);
}

int StyledButton::symbolSide(const QFontMetrics &fm) const
{
    return m_symbolSide > 0 ? m_symbolSide : fm.height();
}

int StyledButton::labelWidth(const QFontMetrics &fm) const
{
    // The gap of 5 counts only when symbol and text are both there: a symbol of 16 and a text 40
    // wide give 16 + 5 + 40 = 61. paintEvent() advances by the same 5, so change both together.
    return (m_symbol ? symbolSide(fm) : 0) + (text().isEmpty() ? 0 : (m_symbol ? 5 : 0) + fm.horizontalAdvance(text()));
}

QSize StyledButton::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    const QMargins m = padding();
    return {labelWidth(fm) + m.left() + m.right(),
            qMax(fm.height(), m_symbol ? symbolSide(fm) : 0) + m.top() + m.bottom()};
}

void StyledButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = effectiveColor();
    // Half a pixel in on each side puts the 1-wide outline on pixel centres and keeps it inside
    // the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 6;

    if (m_look == Look::plain) {
        // Pressed or disabled, the label alone tells it.
        p.setOpacity(!isEnabled() ? 0.35 : isDown() ? 0.6 : 1.0);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(TarvoUI::withAlpha(color, fillOpacity()));
        p.drawRoundedRect(bounds, radius, radius);
    }
    if (m_look == Look::tintedBordered) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(TarvoUI::withAlpha(color, 0.4), 1));
        p.drawRoundedRect(bounds, radius, radius);
    }

    const QColor labelColor = m_look == Look::prominentIcon ? QColor(Qt::white) : color;
    const QFont font = labelFont();
    const QFontMetrics fm(font);
    const QRect content = rect().marginsRemoved(padding());
    const int side = symbolSide(fm);
    // In a button narrower than its label, the label starts at the left padding instead of at a
    // negative offset.
    int x = content.left() + qMax(0, (content.width() - labelWidth(fm)) / 2);
    if (m_symbol) {
        const QRectF symbolRect(x, QRectF(content).center().y() - side / 2.0, side, side);
        SymbolImage::paint(p, *m_symbol, symbolRect, labelColor);
        x += side + 5;
    }
    if (!text().isEmpty()) {
        p.setFont(font);
        p.setPen(labelColor);
        // QRect::right() is left + width - 1, hence the + 1: content from 10, 61 wide, has right()
        // 70, and a text at x 31 gets its full 40.
        p.drawText(QRect(x, content.top(), content.right() - x + 1, content.height()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
    if (TarvoUI::showsFocus(this))
        TarvoUI::paintFocusRing(p, QRectF(rect()), radius, palette());
}

} // namespace tarvo
