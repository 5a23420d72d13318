#pragma once

#include "app/Views/SymbolImage.h"
#include "app/Views/TarvoUI.h"

#include <QWidget>

namespace tarvo {

// A symbol image as a widget. It draws with the palette's colour of its role
// at each paint, so it follows a change between light and dark themes.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(Symbol symbol, int side, QWidget *parent = nullptr);

    Symbol symbol() const { return m_symbol; }
    void setColorRole(TarvoUI::ColorRole role);
    void setColor(const QColor &color);
    // The colour drawn now.
    QColor color() const;

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Symbol m_symbol;
    int m_side;
    TarvoUI::ColorRole m_role = TarvoUI::ColorRole::primary;
    QColor m_color;
};

} // namespace tarvo
