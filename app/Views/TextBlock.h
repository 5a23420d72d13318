#pragma once

#include <QColor>
#include <QFont>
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
    void setFont(const QFont &font);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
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

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    int m_maxLines = 0;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
};

} // namespace tarvo
