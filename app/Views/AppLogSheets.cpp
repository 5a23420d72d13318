#include "app/Views/AppLogSheets.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/SheetParts.h"
#include "app/Views/StyledButton.h"
#include "app/Views/TextBlock.h"
#include "app/Views/TarvoUI.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <optional>

namespace tarvo {

namespace {

QHBoxLayout *sheetHeader(QDialog *sheet, const QString &title, QPushButton *copy)
{
    // In a dialog the style draws this button as the default one whether or
    // not it has the focus: the ring tells them apart.
    addFocusRing(copy, 4);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(title);
    label->setFont(TarvoUI::font(TarvoUI::TextStyle::title2, TarvoUI::Weight::semibold));
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(copy);
    auto *close = new StyledButton(StyledButton::Look::plain, QColor());
    close->setObjectName(QStringLiteral("closeButton"));
    close->setSymbol(Symbol::xmark);
    close->setSymbolSide(16);
    close->setToolTip(localized("Close", "Close sheet button"));
    close->setAccessibleName(close->toolTip());
    // Escape closes the dialog as well (its reject()).
    QObject::connect(close, &QAbstractButton::clicked, sheet, &QDialog::reject);
    row->addWidget(close);
    return row;
}

// Read-only, selectable text on the sheet's own background.
template <typename Edit>
Edit *selectableText(TarvoUI::TextStyle style)
{
    auto *text = new Edit;
    text->viewport()->setAutoFillBackground(false);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(TarvoUI::monospaced(style));
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(Edit::WidgetWidth);
    // A long unbroken text (a URL, a key) wraps too: nothing scrolls sideways.
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The text starts at the title's edge; no margin of the document's own.
    text->document()->setDocumentMargin(0);
    TarvoUI::useSlimScrollBar(text);
    return text;
}

} // namespace

void copyPlainTextToClipboard(const QString &text)
{
    // Returning early keeps whatever the user already had on the clipboard.
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

AppLogDetailSheet::AppLogDetailSheet(const DiagnosticLogEntry &entry, QWidget *parent)
    : QDialog(parent), m_entry(entry)
{
    setWindowTitle(localized("App Log Detail", "Single app log sheet title"));
    setFixedSize(560, 360);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    m_copy = new QPushButton(localized("Copy", "Copy one log button"));
    column->addLayout(sheetHeader(this, localized("App Log Detail", "Single app log sheet title"), m_copy));
    m_time = new TextBlock;
    m_time->setMaximumLines(1);
    m_time->setText(preciseTime(entry));
    m_time->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
    m_time->setColorRole(TarvoUI::ColorRole::secondary);
    column->addWidget(m_time);
    // A rich-text view over plain text: its layout wraps an unbroken run
    // within the width, where the plain one lets a glyph hang over it.
    m_message = selectableText<QTextEdit>(TarvoUI::TextStyle::body);
    m_message->setAcceptRichText(false);
    m_message->setPlainText(entry.message);
    column->addWidget(m_message, 1);
    connect(m_copy, &QPushButton::clicked, this, [this] { copyPlainTextToClipboard(AppViewModel::coreLogLine(m_entry)); });
}

QString AppLogDetailSheet::preciseTime(const DiagnosticLogEntry &entry)
{
    // Hours are on the 24-hour clock and milliseconds have three digits: 9:05:03 and 7 ms ends in
    // "09:05:03.007".
    return QLocale().toString(entry.timestamp.toDateTime().toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

AppLogListSheet::AppLogListSheet(AppViewModel *viewModel, QWidget *parent) : QDialog(parent), m_vm(viewModel)
{
    setWindowTitle(localized("App Logs", "App logs sheet title"));
    setFixedSize(720, 520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    m_copyAll = new QPushButton(localized("Copy All", "Copy all app logs"));
    column->addLayout(sheetHeader(this, localized("App Logs", "App logs sheet title"), m_copyAll));
    m_body = new QStackedWidget;
    m_lines = selectableText<QTextEdit>(TarvoUI::TextStyle::callout);
    m_lines->setAcceptRichText(false);
    auto *empty = new TextBlock;
    empty->setText(localized("No app logs yet", "Empty app logs"));
    empty->setTextAlignment(Qt::AlignCenter);
    empty->setColorRole(TarvoUI::ColorRole::secondary);
    m_body->addWidget(m_lines);
    m_body->addWidget(empty);
    column->addWidget(m_body, 1);
    connect(m_copyAll, &QPushButton::clicked, this, [this] { copyPlainTextToClipboard(m_vm->appLogsPlainText()); });
    connect(m_vm, &AppViewModel::appLogsChanged, this, &AppLogListSheet::refresh);
    refresh();
}

bool AppLogListSheet::isShowingEmptyText() const
{
    return m_body->currentIndex() == 1;
}

void AppLogListSheet::refresh()
{
    const QList<DiagnosticLogEntry> logs = m_vm->appLogs();
    m_copyAll->setEnabled(!logs.isEmpty());
    m_body->setCurrentIndex(logs.isEmpty() ? 1 : 0);
    QStringList lines;
    for (const DiagnosticLogEntry &entry : logs)
        lines << AppViewModel::coreLogLine(entry);
    // Unchanged lines keep the reader's selection and scroll position.
    if (lines == m_shownLines)
        return;
    m_shownLines = lines;
    // The newest entry is at the top: a reader there stays there, one who
    // scrolled away keeps the place.
    QScrollBar *bar = m_lines->verticalScrollBar();
    const int keptPosition = std::max(bar->value(), 0);
    // One paragraph per entry, 6 apart; the text goes in as plain text.
    m_lines->clear();
    // The list's vertical padding of 4, above the first entry and below the last.
    QTextFrameFormat frame = m_lines->document()->rootFrame()->frameFormat();
    frame.setTopMargin(4);
    frame.setBottomMargin(4);
    m_lines->document()->rootFrame()->setFrameFormat(frame);
    QTextCursor cursor(m_lines->document());
    QTextBlockFormat entryFormat;
    entryFormat.setBottomMargin(6);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock(entryFormat);
        else
            cursor.setBlockFormat(entryFormat);
        QString line = lines.at(i);
        cursor.insertText(line.replace(QLatin1Char('\n'), QChar::LineSeparator));
    }
    // The view's own cursor went along to the end of the text, and the view
    // scrolls to show it when it is laid out: it goes back to the top.
    m_lines->moveCursor(QTextCursor::Start);
    bar->setValue(keptPosition);
}

void AppLogListSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Laid out at its final width only now: it opens at the newest entry.
    m_lines->moveCursor(QTextCursor::Start);
    m_lines->verticalScrollBar()->setValue(0);
}

} // namespace tarvo
