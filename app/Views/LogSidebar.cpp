#include "app/Views/LogSidebar.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/SymbolImage.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvo {

namespace {

QColor systemGreen()
{
    return QColor(0x28, 0xCD, 0x41);
}

// One clickable row: the message on at most two lines, then the time and
// the hint. A click anywhere on it counts.
class LogRow : public QWidget {
public:
    LogRow(const DiagnosticLogEntry &entry, std::function<void()> onClick, QWidget *parent)
        : QWidget(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("logRow"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        auto *message = new TextBlock;
        message->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
        message->setMaximumLines(2);
        message->setText(entry.message);
        message->setColor(entry.category == QLatin1StringView("importSuccess") ? systemGreen()
                                                                               : TarvoUI::primary(palette()));
        layout->addWidget(message);
        auto *hint = new QLabel(LogSidebar::timeText(entry) + QStringLiteral("  ") + localized("\u00b7", "") +
                                QStringLiteral("  ") + localized("Tap for full text", "App log row hint"));
        hint->setTextFormat(Qt::PlainText);
        hint->setFont(TarvoUI::font(TarvoUI::TextStyle::caption2));
        QPalette p = hint->palette();
        p.setColor(QPalette::WindowText, TarvoUI::secondary(palette()));
        hint->setPalette(p);
        layout->addWidget(hint);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

LogSidebar::LogSidebar(AppViewModel *viewModel, QWidget *parent) : SidebarBlock(parent), m_vm(viewModel)
{
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *title = new QLabel(localized("App Logs", "App logs sidebar title"));
    title->setFont(TarvoUI::font(TarvoUI::TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    m_expand = new QToolButton;
    m_expand->setAutoRaise(true);
    const int side = QFontMetrics(TarvoUI::font(TarvoUI::TextStyle::caption)).height();
    m_expand->setIcon(SymbolImage::icon(Symbol::arrowUpLeftAndArrowDownRight, TarvoUI::primary(palette())));
    m_expand->setIconSize(QSize(side, side));
    m_expand->setToolTip(localized("Show all app logs", "Expand app logs sheet help"));
    header->addWidget(m_expand);
    content()->addLayout(header);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMaximumHeight(listHeight);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget;
    m_rows->setAutoFillBackground(false);
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(8);
    m_scroll->setWidget(m_rows);
    content()->addWidget(m_scroll);

    m_empty = new QLabel(localized("No app logs yet", "Empty app logs"));
    m_empty->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
    QPalette p = m_empty->palette();
    p.setColor(QPalette::WindowText, TarvoUI::secondary(palette()));
    m_empty->setPalette(p);
    content()->addWidget(m_empty);

    connect(m_expand, &QAbstractButton::clicked, this, &LogSidebar::expandRequested);
    connect(m_vm, &AppViewModel::appLogsChanged, this, &LogSidebar::refresh);
    refresh();
}

QList<QWidget *> LogSidebar::rows() const
{
    return m_rows->findChildren<QWidget *>(QStringLiteral("logRow"), Qt::FindDirectChildrenOnly);
}

QString LogSidebar::timeText(const DiagnosticLogEntry &entry)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The medium style: the long one without its zone.
    format.remove(QLatin1Char('t'));
    return locale.toString(entry.timestamp.toDateTime().toLocalTime().time(), format.trimmed());
}

void LogSidebar::refresh()
{
    const QList<DiagnosticLogEntry> logs = m_vm->appLogs();
    const bool empty = logs.isEmpty();
    m_expand->setVisible(!empty);
    m_scroll->setVisible(!empty);
    m_empty->setVisible(empty);

    QList<QUuid> ids;
    for (qsizetype i = 0; i < logs.size() && i < shownEntries; ++i)
        ids.append(logs.at(i).id);
    if (ids == m_shownIDs)
        return;
    m_shownIDs = ids;
    for (QWidget *row : rows())
        delete row;
    while (m_rowLayout->count() > 0)
        delete m_rowLayout->takeAt(0);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const DiagnosticLogEntry entry = logs.at(i);
        m_rowLayout->addWidget(new LogRow(entry, [this, entry] { emit entryChosen(entry); }, m_rows));
    }
    m_rowLayout->addStretch(1);
    // As tall as the rows, at most the list height.
    m_rows->adjustSize();
    m_scroll->setFixedHeight(qMin(listHeight, m_rows->sizeHint().height()));
}

} // namespace tarvo
