#pragma once

#include "app/Views/SymbolImage.h"

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace tarvo {

// A push button drawn with its own colours, the same in active and inactive
// windows. Its label is a text, a symbol, or both (symbol first).
class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look {
        // White label on a filled rounded rectangle (the import button).
        prominentIcon,
        // Coloured label on a tinted, outlined rounded rectangle (the paste-image button).
        tintedBordered,
        // The label alone, in the palette's primary colour unless a colour is
        // given, faded while disabled (the refresh, expand and close buttons).
        plain,
    };

    StyledButton(Look look, const QColor &color, QWidget *parent = nullptr);

    void setSymbol(std::optional<Symbol> symbol);
    std::optional<Symbol> symbol() const { return m_symbol; }
    // Side of the symbol; 0 (the default) takes the label font's height.
    void setSymbolSide(int side);
    void setColor(const QColor &color);
    // The colour drawn now: the button's own while enabled, grey while disabled.
    QColor effectiveColor() const;
    // Opacity of the background fill in the current pressed and enabled state.
    qreal fillOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QMargins padding() const;
    QFont labelFont() const;
    int symbolSide(const QFontMetrics &fm) const;
    // The symbol and the text side by side, without the padding.
    int labelWidth(const QFontMetrics &fm) const;

    Look m_look;
    QColor m_color;
    std::optional<Symbol> m_symbol;
    int m_symbolSide = 0;
};

} // namespace tarvo
