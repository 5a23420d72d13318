/*
 * Holds the nodes and the selected id, and turns each new list into the smallest set of view
 * updates. setNodes() is the one way in: it resets the model when the ids or their order differ,
 * and otherwise collects the changed rows and reports them in runs. Views and the delegate read
 * the result through data() and nodeAt(), and NodeLatencyLabel supplies the same wording for
 * painting and for screen readers.
 */
#include "app/Views/NodeListModel.h"

#include "app/Views/TarvoUI.h"
#include "TarvoMacCore/LocalizedText.h"

#include <cmath>

namespace tarvo {

NodeListModel::NodeListModel(QObject *parent) : QAbstractListModel(parent) {}

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_nodes.size());
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_nodes.size())
        return {};
    const NodeItem &node = m_nodes.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node.name;
    case Qt::ToolTipRole:
        // The name is data: never laid out as rich text.
        return TarvoUI::plainTextToolTip(node.name);
    case Qt::AccessibleDescriptionRole:
        return accessibleDescription(node);
    case NodeRole:
        return QVariant::fromValue(node);
    case SelectedRole:
        // If the selected id matches no node, this is false for every row and m_selectedRow stays
        // empty.
        return m_selected && *m_selected == node.id;
    case LastRowRole:
        return index.row() == m_nodes.size() - 1;
    default:
        return {};
    }
}

QString NodeListModel::accessibleDescription(const NodeItem &node)
{
    // What the row shows beside the name; the selection is the view's
    // selected state.
    QStringList parts;
    if (node.source == NodeSource::selector)
        parts << localized("Group", "Group node badge");
    if (const auto latency = NodeLatencyLabel::forNode(node))
        parts << latency->text;
    return parts.join(QStringLiteral(", "));
}

// A linear scan that returns the first match. Its result is kept in m_selectedRow, so the scan
// runs on a reset or a new selection, not on each latency update.
std::optional<int> NodeListModel::rowOf(const QUuid &id) const
{
    for (int i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes.at(i).id == id)
            return i;
    }
    return std::nullopt;
}

void NodeListModel::setNodes(const QList<NodeItem> &nodes, const std::optional<QUuid> &selectedNodeID)
{
    // Only ids are compared here; the loop stops at the first difference.
    bool sameRows = nodes.size() == m_nodes.size();
    for (qsizetype i = 0; sameRows && i < nodes.size(); ++i)
        sameRows = nodes.at(i).id == m_nodes.at(i).id;
    if (!sameRows) {
        beginResetModel();
        m_nodes = nodes;
        m_selected = selectedNodeID;
        m_selectedRow = selectedNodeID ? rowOf(*selectedNodeID) : std::nullopt;
        endResetModel();
        return;
    }

    QList<int> changed;
    // The same shared list (a redraw with nothing new) needs no comparison.
    if (nodes.constData() != m_nodes.constData()) {
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            const NodeItem &a = nodes.at(i);
            const NodeItem &b = m_nodes.at(i);
            // A further NodeItem field that the row shows must be compared here too, or its
            // changes are stored without a repaint.
            if (a.latencyMilliseconds != b.latencyMilliseconds || a.lastTestedAt != b.lastTestedAt ||
                a.source != b.source || a.name != b.name)
                changed.append(int(i));
        }
    }
    // The old row number is still right because the ids kept their order. Both the row losing the
    // mark and the one gaining it need a redraw.
    if (selectedNodeID != m_selected) {
        if (m_selectedRow)
            changed.append(*m_selectedRow);
        m_selectedRow = selectedNodeID ? rowOf(*selectedNodeID) : std::nullopt;
        if (m_selectedRow)
            changed.append(*m_selectedRow);
    }
    // The new state is stored before any signal, since views read the model back when dataChanged
    // arrives.
    m_nodes = nodes;
    m_selected = selectedNodeID;
    // A row can be listed twice: new latency on row 5 while the selection moves from 5 to 2 gives
    // 5, 5, 2, which becomes 2, 5.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    emitRowsChanged(changed);
}

// Needs rows sorted and without duplicates. Rows 2, 3, 4, 7 give two signals, 2 to 4 and 7 to 7;
// an empty list gives none.
void NodeListModel::emitRowsChanged(const QList<int> &rows)
{
    // One signal per run of adjacent rows.
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1)
            ++j;
        emit dataChanged(index(rows.at(i)), index(rows.at(j)));
        i = j + 1;
    }
}

std::optional<NodeLatencyLabel> NodeLatencyLabel::forNode(const NodeItem &node)
{
    // A stored latency wins over the test time. 200 is shown as 67, 100 as 33, and 1 rounds to 0
    // and is raised to 1.
    if (node.latencyMilliseconds) {
        // Halves away from zero; a third of an integer is never a half anyway.
        const qint64 shown = std::max<qint64>(std::llround(double(*node.latencyMilliseconds) / 3.0), 1);
        return NodeLatencyLabel{Kind::measured,
                                localizedFormat("%lld ms", "Node latency", {QString::number(shown)})};
    }
    if (node.lastTestedAt)
        return NodeLatencyLabel{Kind::timeout, localized("Timeout", "Node latency timeout")};
    return std::nullopt;
}

} // namespace tarvo
