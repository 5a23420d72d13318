/*
 * Draws the symbols as vector shapes on a fixed grid, scaled to whatever rectangle is asked for.
 * SymbolImage::paint() sets up the mapping from grid to rectangle, and drawSymbol() then works
 * purely in grid units. SymbolImage::icon() wraps a symbol and colour in an icon engine whose
 * paint leads back to the same function, so icons and directly painted symbols share their shapes.
 * The colour is fixed when the icon is made, so a palette change needs a new icon.
 */
#include "app/Views/SymbolImage.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace tarvo {

namespace {

// Symbols are designed on a 24 x 24 grid with 2-unit strokes.
constexpr qreal kGrid = 24.0;

// Round caps give open lines soft ends and also turn a single point into a dot as wide as the pen.
QPen strokePen(const QColor &color, qreal width = 2.0)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Walks 16 arcs of 22.5 degrees, alternating between radius 10 for a tooth and 7.8 for a gap. Arc
// 0 runs from -11.25 to 11.25 degrees and arc 1 starts at that same 11.25, so the line between
// them is the straight flank of the tooth.
void drawGear(QPainter &p, const QColor &c)
{
    QPainterPath gear;
    const QPointF centre(12, 12);
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth;
        const qreal a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = i % 2 == 0 ? 10.0 : 7.8;
        const QPointF p0 = centre + QPointF(r * qCos(a0), r * qSin(a0));
        const QPointF p1 = centre + QPointF(r * qCos(a1), r * qSin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 3.2, 3.2);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Subtracting the hole leaves it transparent, so the background shows through instead of a
    // painted centre.
    p.drawPath(gear.subtracted(hole));
}

// Starts with an outline pen and no brush; cases with solid parts swap these for a brush and no
// pen, after drawing their strokes. The changed state is left as it is, because
// SymbolImage::paint() restores the painter.
void drawSymbol(QPainter &p, Symbol symbol, const QColor &c)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c));
    switch (symbol) {
    case Symbol::plus:
        p.drawLine(QPointF(12, 4), QPointF(12, 20));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    case Symbol::arrowClockwise: {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(4, 4, 16, 16), 60);
        // Qt measures angles counterclockwise from three o'clock. The arc starts at 60 degrees,
        // near (16, 5), and sweeps 300 degrees to three o'clock, leaving the upper right open.
        arc.arcTo(QRectF(4, 4, 16, 16), 60, 300);
        p.drawPath(arc);
        // Arrow head at the arc's open end, pointing along the clockwise turn.
        QPainterPath head;
        head.moveTo(12.2, 2.0);
        head.lineTo(17.2, 5.2);
        head.lineTo(12.6, 8.6);
        p.drawPath(head);
        break;
    }
    case Symbol::gearshape:
        drawGear(p, c);
        break;
    case Symbol::speedometer: {
        QPainterPath dial;
        dial.arcMoveTo(QRectF(3, 4, 18, 18), 200);
        // The negative sweep runs clockwise over the top, from 200 to -20 degrees, leaving the
        // bottom open. The needle starts at (12, 13), the centre of this circle.
        dial.arcTo(QRectF(3, 4, 18, 18), 200, -220);
        p.drawPath(dial);
        p.drawLine(QPointF(12, 13), QPointF(16.5, 8.5));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(12, 13), 2, 2);
        break;
    }
    case Symbol::checkmarkCircleFill: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath tick;
        tick.moveTo(7.5, 12.5);
        tick.lineTo(10.7, 15.6);
        tick.lineTo(16.5, 8.8);
        // The stroker turns the tick into a closed outline 2.2 wide, which can then be cut out of
        // the disc. Subtracting the bare line would not leave a visible tick.
        QPainterPathStroker stroker(strokePen(c, 2.2));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(disc.subtracted(stroker.createStroke(tick)));
        break;
    }
    case Symbol::xmark:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Symbol::chevronRight: {
        QPainterPath chevron;
        chevron.moveTo(9, 5);
        chevron.lineTo(16, 12);
        chevron.lineTo(9, 19);
        p.drawPath(chevron);
        break;
    }
    case Symbol::arrowUpLeftAndArrowDownRight: {
        p.drawLine(QPointF(5, 5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(13.5, 13.5), QPointF(19, 19));
        QPainterPath heads;
        heads.moveTo(5, 11);
        heads.lineTo(5, 5);
        heads.lineTo(11, 5);
        // A second moveTo starts a separate piece, so the two arrow heads are not joined by a
        // line.
        heads.moveTo(13, 19);
        heads.lineTo(19, 19);
        heads.lineTo(19, 13);
        p.drawPath(heads);
        break;
    }
    case Symbol::arrowUpRightSquare: {
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 3.5, 3.5);
        p.drawLine(QPointF(9, 15), QPointF(15.5, 8.5));
        QPainterPath head;
        head.moveTo(10.5, 8.5);
        head.lineTo(15.5, 8.5);
        head.lineTo(15.5, 13.5);
        p.drawPath(head);
        break;
    }
    case Symbol::docOnClipboard:
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 2.5, 2.5);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1.2, 1.2);
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        p.drawLine(QPointF(9, 16), QPointF(13, 16));
        break;
    case Symbol::exclamationmarkTriangle: {
        QPainterPath triangle;
        triangle.moveTo(12, 3.5);
        triangle.lineTo(21.5, 20);
        triangle.lineTo(2.5, 20);
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(12, 17), 1.2, 1.2);
        break;
    }
    case Symbol::hourglass: {
        p.drawLine(QPointF(6, 3.5), QPointF(18, 3.5));
        p.drawLine(QPointF(6, 20.5), QPointF(18, 20.5));
        QPainterPath glass;
        glass.moveTo(7.5, 3.5);
        // The upper and lower halves mirror each other about y = 12 and meet at (12, 12), the neck
        // of the glass.
        glass.cubicTo(7.5, 9, 11, 10, 12, 12);
        glass.cubicTo(13, 10, 16.5, 9, 16.5, 3.5);
        glass.moveTo(7.5, 20.5);
        glass.cubicTo(7.5, 15, 11, 14, 12, 12);
        glass.cubicTo(13, 14, 16.5, 15, 16.5, 20.5);
        p.drawPath(glass);
        break;
    }
    case Symbol::qrcodeViewfinder: {
        QPainterPath corners;
        corners.moveTo(3, 8);
        corners.lineTo(3, 3);
        corners.lineTo(8, 3);
        corners.moveTo(16, 3);
        corners.lineTo(21, 3);
        corners.lineTo(21, 8);
        corners.moveTo(21, 16);
        corners.lineTo(21, 21);
        corners.lineTo(16, 21);
        corners.moveTo(8, 21);
        corners.lineTo(3, 21);
        corners.lineTo(3, 16);
        p.drawPath(corners);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Three solid squares fill three quadrants; the fourth gets the two small ones below, as
        // in a QR code.
        for (const QPointF &o : {QPointF(7, 7), QPointF(13, 7), QPointF(7, 13)}) {
            QPainterPath finder;
            finder.addRect(QRectF(o, QSizeF(4, 4)));
            p.drawPath(finder);
        }
        p.drawRect(QRectF(13, 13, 1.8, 1.8));
        p.drawRect(QRectF(15.2, 15.2, 1.8, 1.8));
        break;
    }
    case Symbol::listBulletRectangle:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 3, 3);
        for (qreal y : {9.0, 12.0, 15.0}) {
            p.drawLine(QPointF(10, y), QPointF(17, y));
            // A point has no length, so the round cap of the pen makes it a bullet 2 units wide.
            p.drawPoint(QPointF(7, y));
        }
        break;
    }
}

// Redraws the symbol at each requested size instead of scaling a stored bitmap, so it stays sharp
// on high-density screens.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(Symbol symbol, QColor color) : m_symbol(symbol), m_color(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor c = m_color;
        // Scales the alpha rather than replacing it, so a colour at 0.5 ends at 0.2. The other
        // modes look the same as the normal one.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.4f);
        SymbolImage::paint(*painter, m_symbol, rect, c);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Qt hands over the size in device pixels already.
        QPixmap pm(size);
        // A new pixmap has undefined contents, and the symbol covers just part of it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        p.end();
        // Set after painting: with a ratio of 2 already in place, the painter would treat a
        // 32-pixel pixmap as 16 units wide and the symbol would overflow it.
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QIconEngine *clone() const override { return new SymbolIconEngine(m_symbol, m_color); }

private:
    Symbol m_symbol;
    QColor m_color;
};

} // namespace

// Fits the largest centred square into `rect`. A 40 x 20 rectangle gives side 20, shifted 10 to
// the right and scaled by 20 / 24, so a 2-unit stroke becomes about 1.7 wide. An empty rectangle
// draws nothing.
void SymbolImage::paint(QPainter &painter, Symbol symbol, const QRectF &rect, const QColor &color)
{
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / kGrid, side / kGrid);
    drawSymbol(painter, symbol, color);
    painter.restore();
}

QIcon SymbolImage::icon(Symbol symbol, const QColor &color)
{
    // QIcon takes ownership of the engine, so it must not be deleted here.
    return QIcon(new SymbolIconEngine(symbol, color));
}

} // namespace tarvo
