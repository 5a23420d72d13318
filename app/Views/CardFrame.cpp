/*
 * Paints a filled rounded rectangle behind the frame's children from the current palette, inset by
 * half a pixel so the 1-wide outline is not clipped at the edges.
 */
#include "app/Views/CardFrame.h"

#include "app/Views/TarvoUI.h"

#include <QPainter>

namespace tarvo {

CardFrame::CardFrame(QWidget *parent, qreal cornerRadius) : QFrame(parent), m_radius(cornerRadius)
{
    setFrameShape(QFrame::NoFrame);
}

void CardFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(TarvoUI::separator(palette()), 1));
    p.setBrush(TarvoUI::cardBackground(palette()));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

} // namespace tarvo
