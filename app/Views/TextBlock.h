#pragma once

#include "app/Views/TarvoUI.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

namespace tarvo {

// A block of plain text (never rich text) with a line limit: the last
// allowed line is elided, a one-line block elides where it is told to.
class TextBlock : public QWidget {
    Q_OBJECT
public:
    explicit TextBlock(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // The font is the widget's own (QWidget::setFont, font()).
    // A fixed colour, or a role read from the palette at each drawing so the
    // text follows a change of theme.
    void setColor(const QColor &color);
    void setColorRole(TarvoUI::ColorRole role);
    // The colour the text is drawn in now.
    QColor color() const;
    // 0: as many lines as the text needs.
    void setMaximumLines(int lines);
    void setElideMode(Qt::TextElideMode mode);
    void setTextAlignment(Qt::Alignment alignment);

    // The lines as drawn at `width`, after wrapping, limiting and eliding.
    QStringList visibleLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int naturalWidth(const QString &line) const;
    QStringList layOut(int width) const;
    // Text, font, line limit or elision changed: the lines are laid out anew.
    void relayout();

    QString m_text;
    QColor m_color;
    TarvoUI::ColorRole m_role = TarvoUI::ColorRole::primary;
    int m_maxLines = 0;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    // The lines at the last width asked for: painting and the layout's
    // height-for-width ask for the same width over and over.
    mutable int m_linesWidth = -1;
    mutable QStringList m_lines;
};

} // namespace tarvo
