#pragma once

#include <QFont>
#include <QSizeF>
#include <QStyledItemDelegate>

#include <optional>

namespace tarvo {

// Paints one node row: the selection mark, the name on one line, the group
// badge, the latency label and the divider under every row but the last.
// Every text is drawn as plain text. It serves views of a NodeListModel.
class NodeListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NodeListDelegate(QObject *parent = nullptr);

    // Rows of a locked list are drawn faded.
    void setDimmed(bool dimmed) { m_dimmed = dimmed; }
    bool isDimmed() const { return m_dimmed; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The row's tip: its whole name as plain text, wrapped within the screen.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The name as the row shows it in `width` pixels of name space.
    static QString elidedName(const QString &name, const QFontMetrics &metrics, int width);

private:
    // The group badge's font and size, kept until the font changes.
    struct Badge {
        QFont font;
        QSizeF size;
    };
    const Badge &badge() const;

    bool m_dimmed = false;
    QString m_groupText;
    mutable std::optional<Badge> m_badge;
};

} // namespace tarvo
