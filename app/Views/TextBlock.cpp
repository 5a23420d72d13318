#include "app/Views/TextBlock.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace tarvo {

TextBlock::TextBlock(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    relayout();
}

void TextBlock::relayout()
{
    // No width stored after a layout request at a real size equals -1, so the next request lays
    // out again even at the old width.
    m_linesWidth = -1;
    m_lines.clear();
    updateGeometry();
    update();
}

void TextBlock::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        relayout();
    QWidget::changeEvent(event);
}

void TextBlock::setColor(const QColor &color)
{
    m_color = color;
    m_role = TarvoUI::ColorRole::fixed;
    update();
}

void TextBlock::setColorRole(TarvoUI::ColorRole role)
{
    m_role = role;
    update();
}

QColor TextBlock::color() const
{
    return TarvoUI::resolve(m_role, palette(), m_color);
}

void TextBlock::setMaximumLines(int lines)
{
    m_maxLines = qMax(0, lines);
    relayout();
}

void TextBlock::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    relayout();
}

void TextBlock::setTextAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QStringList TextBlock::visibleLines(int width) const
{
    if (width != m_linesWidth) {
        m_lines = layOut(width);
        m_linesWidth = width;
    }
    return m_lines;
}

QStringList TextBlock::layOut(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFont font = this->font();
    const QFontMetrics fm(font);
    if (m_maxLines == 1) {
        QString flat = m_text;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Only a text that does not fit is cut: eliding measures in
        // fractions, where the widths here are whole pixels.
        lines << (naturalWidth(flat) <= width ? flat : fm.elidedText(flat, m_elide, width));
        return lines;
    }
    // Wrap every paragraph; remember where each line starts in the text.
    QList<qsizetype> starts;
    qsizetype offset = 0;
    for (const QString &paragraph : m_text.split(QLatin1Char('\n'))) {
        const auto spans = TarvoUI::wrappedLines(paragraph, font, width);
        for (const auto &[start, length] : spans) {
            lines << paragraph.mid(start, length).trimmed();
            starts << offset + start;
        }
        if (spans.isEmpty()) {
            lines << QString();
            starts << offset;
        }
        offset += paragraph.size() + 1;
    }
    if (m_maxLines == 0 || lines.size() <= m_maxLines)
        return lines;
    // The last allowed line carries the rest of the text, elided.
    QString rest = m_text.mid(starts.at(m_maxLines - 1));
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines.resize(m_maxLines - 1);
    lines << fm.elidedText(rest + QStringLiteral(" …"), Qt::ElideRight, width);
    return lines;
}

int TextBlock::heightForWidth(int width) const
{
    const QFontMetrics fm(font());
    // An empty text still takes the height of one line. Leading counts only between lines, so the
    // last one's is taken off.
    const int count = qMax<int>(1, int(visibleLines(width).size()));
    return count * fm.lineSpacing() - fm.leading();
}

int TextBlock::naturalWidth(const QString &line) const
{
    // Rounded up, 80.2 to 81, so a line given its natural width is not cut for a fraction of a
    // pixel.
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(line)));
}

QSize TextBlock::sizeHint() const
{
    int natural = 0;
    if (m_maxLines == 1) {
        QString flat = m_text;
        natural = naturalWidth(flat.replace(QLatin1Char('\n'), QLatin1Char(' ')));
    } else {
        for (const QString &line : m_text.split(QLatin1Char('\n')))
            natural = qMax(natural, naturalWidth(line));
    }
    // A single line asks for its whole width and elides when given less.
    const int width = m_maxLines == 1 ? natural : qMin(natural, 400);
    // Wrapping text asks for at most 400 pixels and the height that goes with that width.
    return {width, heightForWidth(qMax(width, 1))};
}

QSize TextBlock::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {m_maxLines == 1 ? fm.horizontalAdvance(QStringLiteral("…")) * 3 : 0, fm.height()};
}

void TextBlock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(color());
    const QFontMetrics fm(font());
    const QStringList lines = visibleLines(width());
    const int total = int(lines.size()) * fm.lineSpacing() - fm.leading();
    int y = 0;
    if (m_alignment & Qt::AlignVCenter)
        y = (height() - total) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - total;
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), m_alignment & Qt::AlignHorizontal_Mask);
    for (const QString &line : lines) {
        // On the baseline of the block's own font: a line that falls back to
        // another font (Chinese in a Latin face) would otherwise be laid on
        // that font's taller ascent, pushed down and cut off at the bottom.
        const int advance = naturalWidth(line);
        int x = 0;
        if (horizontal & Qt::AlignHCenter)
            x = (width() - advance) / 2;
        else if (horizontal & Qt::AlignRight)
            x = width() - advance;
        p.drawText(QPointF(x, y + fm.ascent()), line);
        y += fm.lineSpacing();
    }
}

} // namespace tarvo
