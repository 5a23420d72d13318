#include "app/Views/LogSidebar.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/StyledButton.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarvo {

namespace {

// One clickable row: the message on at most two lines, then the time and
// the hint. A click anywhere on it counts.
class LogRow : public QWidget {
public:
    LogRow(const DiagnosticLogEntry &entry, std::function<void()> onClick, std::function<void()> onFocusChange,
           QWidget *parent)
        : QWidget(parent), m_onClick(std::move(onClick)), m_onFocusChange(std::move(onFocusChange)),
          m_importSuccess(entry.category == QLatin1StringView("importSuccess"))
    {
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("logRow"));
        // Reached with Tab; its ring is drawn by the card, around the row.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(entry.message);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        m_message = new TextBlock;
        m_message->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
        m_message->setMaximumLines(2);
        m_message->setText(entry.message);
        applyColours();
        layout->addWidget(m_message);
        auto *hint = new TextBlock;
        hint->setMaximumLines(1);
        hint->setText(LogSidebar::timeText(entry) + QStringLiteral("  ") + localized("\u00b7", "") +
                      QStringLiteral("  ") + localized("Tap for full text", "App log row hint"));
        setAccessibleDescription(hint->text());
        hint->setFont(TarvoUI::font(TarvoUI::TextStyle::caption2));
        hint->setColorRole(TarvoUI::ColorRole::secondary);
        layout->addWidget(hint);
    }

    TextBlock *message() const { return m_message; }

protected:
    // Taking the press makes the release ours as well.
    void mousePressEvent(QMouseEvent *event) override { event->setAccepted(event->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!TarvoUI::isActivationKey(*event)) {
            QWidget::keyPressEvent(event);
            return;
        }
        if (!event->isAutoRepeat())
            m_onClick();
        event->accept();
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        m_onFocusChange();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        m_onFocusChange();
    }
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && m_message)
            applyColours();
    }

private:
    void applyColours()
    {
        if (m_importSuccess)
            m_message->setColor(TarvoUI::systemGreen(palette()));
        else
            m_message->setColorRole(TarvoUI::ColorRole::primary);
    }

    std::function<void()> m_onClick;
    std::function<void()> m_onFocusChange;
    bool m_importSuccess;
    TextBlock *m_message = nullptr;
};

// As tall as its rows at the width they are given, at most the list height;
// the rest scrolls. A wrapped message makes its row taller than its size
// hint says, so the rows are measured at the real width, each time the
// rows or the width change.
class BoundedScrollArea : public QScrollArea {
public:
    BoundedScrollArea()
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        const QWidget *rows = widget();
        if (!rows)
            return frame;
        const int inner = qMax(0, width - frame);
        const int needed = rows->hasHeightForWidth() ? rows->heightForWidth(inner) : rows->sizeHint().height();
        // Taller than the list: it scrolls, its rows beside the bar.
        return qMin(LogSidebar::listHeight, needed + frame);
    }
    QSize sizeHint() const override
    {
        const QSize rows = widget() ? widget()->sizeHint() : QSize();
        const int width = this->width() > 0 ? this->width() : rows.width() + 2 * frameWidth();
        return {rows.width() + 2 * frameWidth(), heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
};

} // namespace

LogSidebar::LogSidebar(AppViewModel *viewModel, QWidget *parent) : SidebarBlock(parent), m_vm(viewModel)
{
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *title = new QLabel(localized("App Logs", "App logs sidebar title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(TarvoUI::font(TarvoUI::TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    m_expand = new StyledButton(StyledButton::Look::plain, QColor());
    m_expand->setSymbol(Symbol::arrowUpLeftAndArrowDownRight);
    m_expand->setSymbolSide(QFontMetrics(TarvoUI::font(TarvoUI::TextStyle::caption)).height());
    m_expand->setToolTip(localized("Show all app logs", "Expand app logs sheet help"));
    m_expand->setAccessibleName(m_expand->toolTip());
    header->addWidget(m_expand);
    content()->addLayout(header);

    m_scroll = new BoundedScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    TarvoUI::useSlimScrollBar(m_scroll);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMaximumHeight(listHeight);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget;
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(8);
    m_scroll->setWidget(m_rows);
    // The scroll area paints its widget's background; the card shows through instead.
    m_rows->setAutoFillBackground(false);
    // Rows appear and resize after a turn of the loop: the list follows.
    m_rows->installEventFilter(this);
    content()->addWidget(m_scroll);

    m_empty = new TextBlock;
    m_empty->setText(localized("No app logs yet", "Empty app logs"));
    m_empty->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
    m_empty->setColorRole(TarvoUI::ColorRole::secondary);
    content()->addWidget(m_empty);

    // The focus ring of a row moves with the list.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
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
        m_rowLayout->addWidget(new LogRow(
            entry, [this, entry] { emit entryChosen(entry); }, [this] { update(); }, m_rows));
    }
    m_rowLayout->addStretch(1);
    m_scroll->updateGeometry();
}

void LogSidebar::paintEvent(QPaintEvent *event)
{
    SidebarBlock::paintEvent(event);
    QWidget *focused = QApplication::focusWidget();
    if (!focused || focused->parentWidget() != m_rows || !m_scroll->isVisible())
        return;
    // The ring sits in the card's padding and the rows' spacing, outside the
    // row, so the row's text keeps the card's leading edge; it is cut where
    // the list cuts the row.
    const QRect row(focused->mapTo(this, QPoint(0, 0)), focused->size());
    const QRect viewport(m_scroll->viewport()->mapTo(this, QPoint(0, 0)), m_scroll->viewport()->size());
    QPainter p(this);
    p.setClipRect(viewport.adjusted(-rowRingOutset, -4, rowRingOutset, 4));
    TarvoUI::paintFocusRing(p, QRectF(row).adjusted(-rowRingOutset, -4, rowRingOutset, 4), 6, palette());
}

bool LogSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_rows && event->type() == QEvent::LayoutRequest)
        m_scroll->updateGeometry();
    return SidebarBlock::eventFilter(watched, event);
}

} // namespace tarvo
