/*
 * Draws a node row by hand and answers for its height and tooltip. Painting works inward from both
 * edges: a fixed column for the selection mark on the left, the latency label and then the group
 * badge from the right, and the name elided into what remains. paint() and sizeHint() share the
 * padding constants, so a change to one has to be matched in the other or the text no longer fits
 * its row. Node data comes from NodeListModel, partly by direct reference and partly through its
 * roles.
 */
#include "app/Views/NodeListDelegate.h"

#include "app/Views/NodeListModel.h"
#include "app/Views/SymbolImage.h"
#include "app/Views/TarvoUI.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace tarvo {

namespace {

constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 5;
constexpr int kMarkWidth = 18;
constexpr int kSpacing = 8;
// Between the name (with its trailing 4) and the badge, and before the
// latency label (a spacer of at least 6 with the row spacing on each side).
constexpr int kNameGap = 4 + kSpacing;
// 22 pixels beside a drawn label, against 14 when there is none: the spacer and the spacing before
// it remain, and the spacing next to the label goes.
constexpr int kLatencyGap = kSpacing + 6 + kSpacing;
constexpr int kTrailingGap = kSpacing + 6;

} // namespace

NodeListDelegate::NodeListDelegate(QObject *parent)
    : QStyledItemDelegate(parent), m_groupText(localized("Group", "Group node badge"))
{
}

// The returned reference points into the cache and holds until a later call finds a different font
// and replaces the entry. The size leaves 5 pixels left and right of the text and 2 above and
// below it.
const NodeListDelegate::Badge &NodeListDelegate::badge() const
{
    // Measured again only when the fonts follow a new application font.
    const QFont font = TarvoUI::font(TarvoUI::TextStyle::caption2, TarvoUI::Weight::medium);
    if (!m_badge || !(m_badge->font == font)) {
        const QFontMetrics fm(font);
        m_badge = Badge{font, QSizeF(fm.horizontalAdvance(m_groupText) + 10, fm.height() + 4)};
    }
    return *m_badge;
}

QString NodeListDelegate::elidedName(const QString &name, const QFontMetrics &metrics, int width)
{
    // One line: line breaks inside a name would otherwise start a second one.
    QString flat = name;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // On a narrow row the label and badge can use up more than the row has, which makes the width
    // negative; it counts as zero.
    return metrics.elidedText(flat, Qt::ElideRight, qMax(0, width));
}

bool NodeListDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString name = index.data(Qt::DisplayRole).toString();
    // A tip from another row may still be open, so it is hidden before the event is declined.
    if (name.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // Passing the row's rectangle lets Qt close the tip once the pointer leaves the row.
    QToolTip::showText(event->globalPos(),
                       TarvoUI::plainTextToolTip(name, TarvoUI::toolTipLineWidth(event->globalPos())),
                       view->viewport(), view->visualRect(index));
    return true;
}

// The height does not depend on the index, so rows come out equally tall. A 16 pixel line gives 16
// + 10 + 1 = 27, the last pixel being the divider's.
QSize NodeListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics callout(TarvoUI::font(TarvoUI::TextStyle::callout));
    const QFontMetrics body(TarvoUI::font(TarvoUI::TextStyle::body, TarvoUI::Weight::semibold));
    const int line = qMax(callout.height(), body.height());
    return {option.rect.width(), line + 2 * kVerticalPadding + 1};
}

void NodeListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Read in place: the node role would copy the whole node for every row.
    Q_ASSERT(qobject_cast<const NodeListModel *>(index.model()));
    // The index must come straight from a NodeListModel: with a proxy model in between the cast
    // would be invalid, and the assertion checks this in debug builds only. The node is a
    // reference into the model's list, so it must not outlive a change of that list.
    const auto *model = static_cast<const NodeListModel *>(index.model());
    const NodeItem &node = model->nodeAt(index.row());
    const bool selected = index.data(NodeListModel::SelectedRole).toBool();
    const bool last = index.data(NodeListModel::LastRowRole).toBool();
    const QPalette &palette = option.palette;
    const QRect row = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The painter is shared with other rows, so opacity, font and pen are undone by restore().
    // setDimmed() only stores its flag; the view has to be repainted for a change to show.
    painter->setOpacity(m_dimmed ? 0.45 : 1.0);
    if (selected)
        painter->fillRect(row, TarvoUI::withAlpha(palette.color(QPalette::Active, QPalette::Highlight), 0.11));

    // The extra pixel at the bottom mirrors the one in sizeHint() and keeps the content clear of
    // the divider.
    const QRect content = row.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding - 1);
    int x = content.left();

    // The mark keeps its place when the row is not selected.
    if (selected) {
        const QFontMetrics body(TarvoUI::font(TarvoUI::TextStyle::body, TarvoUI::Weight::semibold));
        // The mark follows the font's ascent but never grows taller than the content area.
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
        // Only measured values take the fixed-width digits.
        const bool measured = latency->kind == NodeLatencyLabel::Kind::measured;
        const QFont caption = measured ? TarvoUI::monospaced(TarvoUI::TextStyle::caption)
                                       : TarvoUI::font(TarvoUI::TextStyle::caption);
        const QFontMetrics fm(caption);
        const int w = fm.horizontalAdvance(latency->text);
        painter->setFont(caption);
        painter->setPen(measured ? TarvoUI::systemGreen(palette) : TarvoUI::systemRed(palette));
        painter->drawText(QRect(right - w, content.top(), w, content.height()), Qt::AlignVCenter | Qt::AlignRight,
                          latency->text);
        // In a row 300 wide starting at 0, right begins at 288 and x is 38. A label 40 wide moves
        // right to 226, and without a badge the name gets 226 - 4 - 38 = 184 pixels.
        right -= w + kLatencyGap;
    } else {
        // The spacer before the (absent) label still stands, with the gap before it.
        right -= kTrailingGap;
    }
    if (node.source == NodeSource::selector) {
        const Badge &group = badge();
        const QRectF box(right - group.size.width(), content.center().y() - group.size.height() / 2.0,
                         group.size.width(), group.size.height());
        painter->setPen(Qt::NoPen);
        painter->setBrush(TarvoUI::withAlpha(TarvoUI::secondary(palette), 0.18));
        painter->drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter->setFont(group.font);
        painter->setPen(TarvoUI::secondary(palette));
        painter->drawText(box, Qt::AlignCenter, m_groupText);
        // kNameGap already holds the name's trailing 4, which is why nameWidth subtracts 4 only
        // for rows without a badge.
        right = int(box.left()) - kNameGap;
    }

    const QFont callout = TarvoUI::font(TarvoUI::TextStyle::callout);
    const QFontMetrics fm(callout);
    painter->setFont(callout);
    painter->setPen(TarvoUI::primary(palette));
    const int nameWidth = right - (node.source == NodeSource::selector ? 0 : 4) - x;
    painter->drawText(QRect(x, content.top(), qMax(0, nameWidth), content.height()),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elidedName(node.name, fm, nameWidth));

    if (!last) {
        // QRect::bottom() is the last pixel row inside the rectangle, so the added half puts a 1
        // pixel line at its centre instead of across two rows.
        painter->setPen(QPen(TarvoUI::separator(palette), 1));
        painter->drawLine(QPointF(row.left() + 12, row.bottom() + 0.5), QPointF(row.right(), row.bottom() + 0.5));
    }
    // The keyboard's row, while the list has focus.
    if (option.state & QStyle::State_HasFocus)
        TarvoUI::paintFocusRing(*painter, QRectF(row).adjusted(1, 0, -1, 0), 6, palette);
    painter->restore();
}

} // namespace tarvo
