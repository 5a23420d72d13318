#pragma once

#include "app/Models/NodeItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

#include <optional>

namespace tarvo {

// The nodes of the subscription as a list model. setNodes() compares the new
// list with the shown one and reports only the rows that changed, so latency
// results redraw their rows without resetting the view (scroll position and
// focus survive); a different set or order of nodes resets it.
class NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NodeRole = Qt::UserRole + 1, // the NodeItem
        SelectedRole,                // bool
        LastRowRole,                 // bool: no divider under it
    };

    explicit NodeListModel(QObject *parent = nullptr);

    void setNodes(const QList<NodeItem> &nodes, const std::optional<QUuid> &selectedNodeID);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const NodeItem &nodeAt(int row) const { return m_nodes.at(row); }
    std::optional<int> rowOf(const QUuid &id) const;
    std::optional<QUuid> selectedNodeID() const { return m_selected; }
    // The row of the selected node, if one matches.
    std::optional<int> selectedRow() const { return m_selectedRow; }
    // Read by screen readers after the name: the badge and the latency label.
    static QString accessibleDescription(const NodeItem &node);

private:
    void emitRowsChanged(const QList<int> &rows);

    QList<NodeItem> m_nodes;
    std::optional<QUuid> m_selected;
    std::optional<int> m_selectedRow;
};

// The latency label of one row: a third of the stored milliseconds (at
// least 1) in green, "Timeout" in red for a node tested without a result, or
// nothing for a node never tested.
struct NodeLatencyLabel {
    enum class Kind { measured, timeout };
    Kind kind;
    QString text;

    static std::optional<NodeLatencyLabel> forNode(const NodeItem &node);
};

} // namespace tarvo
