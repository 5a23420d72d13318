#pragma once

#include "TarvoMacCore/DiagnosticLogEntry.h"

#include "app/Views/SidebarBlock.h"

class QAbstractScrollArea;

namespace tarvo {

class AppViewModel;
class StyledButton;
class TextBlock;

// The recent application log of the control panel: the 40 newest entries,
// each opening its detail, and a button for the whole log.
class LogSidebar : public SidebarBlock {
    Q_OBJECT
public:
    static constexpr int shownEntries = 40;
    static constexpr int listHeight = 220;
    // How far a row's focus ring reaches into the card's padding.
    static constexpr int rowRingOutset = 6;

    explicit LogSidebar(AppViewModel *viewModel, QWidget *parent = nullptr);

    StyledButton *expandButton() const { return m_expand; }
    // The rows' list. Its scroll bar counts rows: its value is the first row
    // in view.
    QAbstractScrollArea *list() const { return m_list; }
    TextBlock *emptyText() const { return m_empty; }
    // The rows shown, newest first.
    QList<QWidget *> rows() const;

    // The time of day the rows show ("3:07:45 PM" in English).
    static QString timeText(const DiagnosticLogEntry &entry);

signals:
    void expandRequested();
    void entryChosen(const tarvo::DiagnosticLogEntry &entry);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AppViewModel *m_vm;
    StyledButton *m_expand;
    QAbstractScrollArea *m_list;
    TextBlock *m_empty;
    QList<QUuid> m_shownIDs;
};

} // namespace tarvo
