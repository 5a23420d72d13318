#pragma once

#include "TarvoMacCore/DiagnosticLogEntry.h"

#include <QDialog>

class QTextEdit;
class QPushButton;
class QStackedWidget;

namespace tarvo {

class AppViewModel;
class TextBlock;

// One log entry in full, with its precise time, and a button that copies its
// log line. Shows the entry it was made with.
class AppLogDetailSheet : public QDialog {
    Q_OBJECT
public:
    AppLogDetailSheet(const DiagnosticLogEntry &entry, QWidget *parent = nullptr);

    const DiagnosticLogEntry &entry() const { return m_entry; }
    QPushButton *copyButton() const { return m_copy; }
    TextBlock *timeText() const { return m_time; }
    QTextEdit *messageText() const { return m_message; }

    // "yyyy-MM-dd HH:mm:ss.SSS" in local time.
    static QString preciseTime(const DiagnosticLogEntry &entry);

private:
    DiagnosticLogEntry m_entry;
    QPushButton *m_copy;
    TextBlock *m_time;
    QTextEdit *m_message;
};

// The whole application log, live, with a button that copies all of it.
class AppLogListSheet : public QDialog {
    Q_OBJECT
public:
    AppLogListSheet(AppViewModel *viewModel, QWidget *parent = nullptr);

    QPushButton *copyAllButton() const { return m_copyAll; }
    QTextEdit *lines() const { return m_lines; }
    bool isShowingEmptyText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    AppViewModel *m_vm;
    QPushButton *m_copyAll;
    QStackedWidget *m_body;
    QTextEdit *m_lines;
    QStringList m_shownLines;
};

// Puts a text on the clipboard as plain text; an empty text changes nothing.
void copyPlainTextToClipboard(const QString &text);

} // namespace tarvo
