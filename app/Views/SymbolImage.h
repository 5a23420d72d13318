#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace tarvo {

// The symbol images of the window and its sheets, drawn as vector paths so
// they stay crisp at any size and device pixel ratio.
enum class Symbol {
    plus,
    arrowClockwise,
    gearshape,
    speedometer,
    checkmarkCircleFill,
    xmark,
    chevronRight,
    arrowUpLeftAndArrowDownRight,
    arrowUpRightSquare,
    docOnClipboard,
    exclamationmarkTriangle,
    hourglass,
    qrcodeViewfinder,
    listBulletRectangle,
};

class SymbolImage {
public:
    SymbolImage() = delete;

    // Draws the symbol centred in `rect`, fitted to its shorter side.
    static void paint(QPainter &painter, Symbol symbol, const QRectF &rect, const QColor &color);
    // An icon that draws the symbol afresh at whatever size and scale it is asked for.
    static QIcon icon(Symbol symbol, const QColor &color);
};

} // namespace tarvo
