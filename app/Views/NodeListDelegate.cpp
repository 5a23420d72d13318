#include "app/Views/NodeListDelegate.h"

#include "app/Views/NodeListModel.h"
#include "app/Views/SymbolImage.h"
#include "app/Views/TarvoUI.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QPainter>
#include <QPainterPath>

namespace tarvo {

namespace {

constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 5;
constexpr int kMarkWidth = 18;
constexpr int kSpacing = 8;
// Between the name (with its trailing 4) and the badge, and before the
// latency label (a spacer of at least 6 with the row spacing on each side).
constexpr int kNameGap = 4 + kSpacing;
constexpr int kLatencyGap = kSpacing + 6 + kSpacing;

} // namespace

NodeListDelegate::NodeListDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QString NodeListDelegate::elidedName(const QString &name, const QFontMetrics &metrics, int width)
{
    // One line: line breaks inside a name would otherwise start a second one.
    QString flat = name;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return metrics.elidedText(flat, Qt::ElideRight, qMax(0, width));
}

QSize NodeListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics callout(TarvoUI::font(TarvoUI::TextStyle::callout));
    const QFontMetrics body(TarvoUI::font(TarvoUI::TextStyle::body, TarvoUI::Weight::semibold));
    const int line = qMax(callout.height(), body.height());
    return {option.rect.width(), line + 2 * kVerticalPadding + 1};
}

void NodeListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NodeItem node = index.data(NodeListModel::NodeRole).value<NodeItem>();
    const bool selected = index.data(NodeListModel::SelectedRole).toBool();
    const bool last = index.data(NodeListModel::LastRowRole).toBool();
    const QPalette &palette = option.palette;
    const QRect row = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(m_dimmed ? 0.45 : 1.0);
    if (selected)
        painter->fillRect(row, TarvoUI::withAlpha(palette.color(QPalette::Active, QPalette::Highlight), 0.11));

    const QRect content = row.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding - 1);
    int x = content.left();

    // The mark keeps its place when the row is not selected.
    if (selected) {
        const QFontMetrics body(TarvoUI::font(TarvoUI::TextStyle::body, TarvoUI::Weight::semibold));
        const int side = qMin(body.ascent(), content.height());
        SymbolImage::paint(*painter, Symbol::checkmarkCircleFill,
                           QRectF(x + (kMarkWidth - side) / 2.0, content.center().y() - side / 2.0 + 0.5, side, side),
                           TarvoUI::systemGreen(palette));
    }
    x += kMarkWidth + kSpacing;

    // Right side first: the latency label, then the badge; the name gets the rest.
    int right = content.right() + 1;
    const auto latency = NodeLatencyLabel::forNode(node);
    if (latency) {
        const QFont caption = TarvoUI::monospaced(TarvoUI::TextStyle::caption);
        const QFontMetrics fm(caption);
        const int w = fm.horizontalAdvance(latency->text);
        painter->setFont(caption);
        painter->setPen(latency->kind == NodeLatencyLabel::Kind::measured ? TarvoUI::systemGreen(palette)
                                                                          : TarvoUI::systemRed(palette));
        painter->drawText(QRect(right - w, content.top(), w, content.height()), Qt::AlignVCenter | Qt::AlignRight,
                          latency->text);
        right -= w + kLatencyGap;
    }
    if (node.source == NodeSource::selector) {
        const QFont badgeFont = TarvoUI::font(TarvoUI::TextStyle::caption2, TarvoUI::Weight::medium);
        const QFontMetrics fm(badgeFont);
        const QString text = localized("Group", "Group node badge");
        const QRectF badge(right - (fm.horizontalAdvance(text) + 10), content.center().y() - (fm.height() + 4) / 2.0,
                           fm.horizontalAdvance(text) + 10, fm.height() + 4);
        painter->setPen(Qt::NoPen);
        painter->setBrush(TarvoUI::withAlpha(TarvoUI::secondary(palette), 0.18));
        painter->drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        painter->setFont(badgeFont);
        painter->setPen(TarvoUI::secondary(palette));
        painter->drawText(badge, Qt::AlignCenter, text);
        right = int(badge.left()) - kNameGap;
    }

    const QFont callout = TarvoUI::font(TarvoUI::TextStyle::callout);
    const QFontMetrics fm(callout);
    painter->setFont(callout);
    painter->setPen(TarvoUI::primary(palette));
    const int nameWidth = right - (node.source == NodeSource::selector ? 0 : 4) - x;
    painter->drawText(QRect(x, content.top(), qMax(0, nameWidth), content.height()),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elidedName(node.name, fm, nameWidth));

    if (!last) {
        painter->setPen(QPen(TarvoUI::separator(palette), 1));
        painter->drawLine(QPointF(row.left() + 12, row.bottom() + 0.5), QPointF(row.right(), row.bottom() + 0.5));
    }
    painter->restore();
}

} // namespace tarvo
