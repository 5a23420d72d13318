/*
 * Paints one symbol in a centred square, resolving its colour at paint time from a palette role or
 * a stored fixed colour, so the setters only record state and schedule a repaint.
 */
#include "app/Views/SymbolView.h"

#include <QPainter>

namespace tarvo {

SymbolView::SymbolView(Symbol symbol, int side, QWidget *parent) : QWidget(parent), m_symbol(symbol), m_side(side)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setColorRole(TarvoUI::ColorRole role)
{
    m_role = role;
    update();
}

void SymbolView::setColor(const QColor &color)
{
    m_color = color;
    m_role = TarvoUI::ColorRole::fixed;
    update();
}

QColor SymbolView::color() const
{
    return TarvoUI::resolve(m_role, palette(), m_color);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Side 24 in a 30 x 16 widget shrinks to 16, placed at x = 7, y = 0.
    const qreal side = qMin<qreal>(m_side, qMin(width(), height()));
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // A disabled symbol fades like the text beside it.
    SymbolImage::paint(p, m_symbol, box, isEnabled() ? color() : TarvoUI::withAlpha(color(), 0.45));
}

} // namespace tarvo
