/*
 * Paints a card as a faint tint of the palette's secondary colour, read at each paint, behind a
 * column layout that users fill through content().
 */
#include "app/Views/SidebarBlock.h"

#include "app/Views/TarvoUI.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tarvo {

SidebarBlock::SidebarBlock(QWidget *parent) : QFrame(parent), m_layout(new QVBoxLayout(this))
{
    // Equals the corner radius in paintEvent, which keeps content clear of the rounding.
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SidebarBlock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(TarvoUI::withAlpha(TarvoUI::secondary(palette()), 0.08));
    p.drawRoundedRect(QRectF(rect()), 16, 16);
}

} // namespace tarvo
