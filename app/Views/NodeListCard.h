#pragma once

#include <QWidget>

class QListView;
class QPushButton;
class QStackedWidget;

namespace tarvo {

class AppViewModel;
class NodeListDelegate;
class NodeListModel;
class TextBlock;

// The left column: the node count, the settings and latency buttons, and the
// nodes as a list view (rows painted by a delegate, so 50,000 nodes cost only
// the visible rows), or the empty state.
class NodeListCard : public QWidget {
    Q_OBJECT
public:
    explicit NodeListCard(AppViewModel *viewModel, QWidget *parent = nullptr);

    TextBlock *countText() const { return m_count; }
    QPushButton *settingsButton() const { return m_settings; }
    QPushButton *latencyButton() const { return m_latency; }
    QListView *list() const { return m_list; }
    NodeListModel *model() const { return m_model; }
    NodeListDelegate *delegate() const { return m_delegate; }
    bool isShowingEmptyState() const;

signals:
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyIcons();
    void fitLatencyButton();
    void fitHeader();
    QString latencyTitle(bool testing) const;
    void refreshNodes();
    void refreshControls();

    AppViewModel *m_vm;
    TextBlock *m_count;
    QPushButton *m_settings;
    QPushButton *m_latency = nullptr;
    // Buttons showing their symbol only: the count would be cut beside
    // their titles (a large desktop font).
    bool m_compactSettings = false;
    bool m_compactLatency = false;
    QStackedWidget *m_content;
    QListView *m_list;
    NodeListModel *m_model;
    NodeListDelegate *m_delegate;
};

} // namespace tarvo
