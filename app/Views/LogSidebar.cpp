#include "app/Views/LogSidebar.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/StyledButton.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QApplication>

#include <algorithm>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QAbstractScrollArea>
#include <QWheelEvent>
#include <QVBoxLayout>

namespace tarvo {

namespace {

// One clickable row: the message on at most two lines, then the time and
// the hint. A click anywhere on it counts.
class LogRow : public QWidget {
public:
    LogRow(const DiagnosticLogEntry &entry, std::function<void()> onClick,
           std::function<void(QWidget *, bool)> onFocusChange, QWidget *parent)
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
        m_onFocusChange(this, true);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        m_onFocusChange(this, false);
    }
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && m_message)
            applyColours();
    }

private:
    // The green is computed from the current palette, so a colour set under one theme would stay
    // behind in the next without this call.
    void applyColours()
    {
        if (m_importSuccess)
            m_message->setColor(TarvoUI::systemGreen(palette()));
        else
            m_message->setColorRole(TarvoUI::ColorRole::primary);
    }

    std::function<void()> m_onClick;
    std::function<void(QWidget *, bool)> m_onFocusChange;
    bool m_importSuccess;
    TextBlock *m_message = nullptr;
};

// The rows, always whole. While they fit at the card's width there is no
// scroll bar: the list is as tall as they are. Otherwise the rows sit beside
// the bar, the list keeps the whole rows that fit from the top, and it
// scrolls by rows: the bar counts rows, and a row that would be cut is moved
// out of view. Whether the rows fit follows from the width alone, never from
// whether the bar is shown now, so a message that wraps only beside the bar
// cannot keep the bar it called for.
class LogRowList : public QAbstractScrollArea {
public:
    static constexpr int spacing = 8;

    LogRowList()
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setMaximumHeight(LogSidebar::listHeight);
        viewport()->setAutoFillBackground(false);
        verticalScrollBar()->setSingleStep(1);
    }

    const QList<QWidget *> &rows() const { return m_rows; }

    // Takes the rows, newest first; the old ones are deleted.
    void setRows(const QList<QWidget *> &rows)
    {
        qDeleteAll(m_rows);
        m_rows = rows;
        m_heights.clear();
        for (QWidget *row : m_rows) {
            row->setParent(viewport());
            row->installEventFilter(this);
            row->show();
        }
        verticalScrollBar()->setValue(0);
        relayout();
    }

    // Scrolls the least that shows `row` whole.
    void ensureRowVisible(QWidget *row)
    {
        const qsizetype index = m_rows.indexOf(row);
        if (index < 0 || !scrolls())
            return;
        QScrollBar *bar = verticalScrollBar();
        if (index < bar->value()) {
            bar->setValue(int(index));
            return;
        }
        const QList<int> heights = rowHeights(rowWidth());
        int first = int(index);
        int used = heights.at(index);
        while (first > 0 && used + spacing + heights.at(first - 1) <= viewport()->height()) {
            --first;
            used += spacing + heights.at(first);
        }
        if (first > bar->value())
            bar->setValue(first);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (m_rows.isEmpty())
            return 0;
        const int fullHeight = stackHeight(rowHeights(width));
        if (fullHeight <= LogSidebar::listHeight)
            return fullHeight;
        return firstPageHeight(rowHeights(rowWidthBesideBar(width)));
    }
    QSize sizeHint() const override
    {
        return {LogSidebar::listHeight, heightForWidth(width() > 0 ? width() : LogSidebar::listHeight)};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        relayout();
    }
    void scrollContentsBy(int, int) override { placeRows(); }
    void wheelEvent(QWheelEvent *event) override
    {
        if (!scrolls()) {
            event->ignore();
            return;
        }
        // A notch is a row; a touchpad's small steps add up to one.
        m_wheel += event->angleDelta().y();
        const int rows = m_wheel / QWheelEvent::DefaultDeltasPerStep;
        m_wheel -= rows * QWheelEvent::DefaultDeltasPerStep;
        verticalScrollBar()->setValue(verticalScrollBar()->value() - rows);
        event->accept();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A row's text or font changed: its height may have.
        if (event->type() == QEvent::LayoutRequest && m_rows.contains(static_cast<QWidget *>(watched))) {
            m_heights.clear();
            updateGeometry();
            relayout();
        }
        return QAbstractScrollArea::eventFilter(watched, event);
    }

private:
    bool scrolls() const { return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }

    // The bar's width and a gap as wide as a row's focus ring reaches, so the
    // ring ends where the bar begins.
    int rowWidthBesideBar(int width) const
    {
        return qMax(1, width - verticalScrollBar()->sizeHint().width() - LogSidebar::rowRingOutset);
    }
    int rowWidth() const
    {
        return scrolls() ? qMax(1, viewport()->width() - LogSidebar::rowRingOutset) : viewport()->width();
    }
    // The layout asks again and again, at the full width and beside the bar.
    QList<int> rowHeights(int width) const
    {
        auto known = m_heights.constFind(width);
        if (known != m_heights.cend())
            return *known;
        QList<int> heights;
        heights.reserve(m_rows.size());
        for (const QWidget *row : m_rows)
            heights.append(row->heightForWidth(width));
        if (m_heights.size() > 8)
            m_heights.clear();
        m_heights.insert(width, heights);
        return heights;
    }
    static int stackHeight(const QList<int> &heights)
    {
        int total = 0;
        for (int h : heights)
            total += h;
        return total + spacing * int(qMax<qsizetype>(0, heights.size() - 1));
    }
    // The whole rows from the top that the list height holds.
    static int firstPageHeight(const QList<int> &heights)
    {
        int used = 0;
        for (qsizetype i = 0; i < heights.size(); ++i) {
            const int next = used + (i > 0 ? spacing : 0) + heights.at(i);
            if (next > LogSidebar::listHeight)
                break;
            used = next;
        }
        // One row taller than the list: it shows as much as fits.
        return used > 0 ? used : LogSidebar::listHeight;
    }

    void relayout()
    {
        if (m_relayingOut)
            return;
        m_relayingOut = true;
        const int capacity = qMin(LogSidebar::listHeight, height());
        const bool overflow = !m_rows.isEmpty() && stackHeight(rowHeights(width())) > capacity;
        setVerticalScrollBarPolicy(overflow ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // The last first row is the one from which the rest fits.
        const QList<int> heights = rowHeights(rowWidth());
        int lastFirst = int(heights.size());
        int used = -spacing;
        while (lastFirst > 0 && used + spacing + heights.at(lastFirst - 1) <= viewport()->height()) {
            --lastFirst;
            used += spacing + heights.at(lastFirst);
        }
        lastFirst = overflow ? qMin(lastFirst, int(heights.size()) - 1) : 0;
        QScrollBar *bar = verticalScrollBar();
        bar->setRange(0, qMax(0, lastFirst));
        bar->setPageStep(qMax(1, int(heights.size()) - lastFirst));
        m_relayingOut = false;
        placeRows();
    }

    void placeRows()
    {
        const int width = rowWidth();
        const QList<int> heights = rowHeights(width);
        const int first = verticalScrollBar()->value();
        const int bottom = viewport()->height();
        int y = 0;
        bool below = false;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            QWidget *row = m_rows.at(i);
            const int h = heights.at(i);
            if (i < first) {
                row->setGeometry(0, -h - spacing, width, h);
                continue;
            }
            // The first row shown stays even when taller than the list.
            below = below || (i > first && y + h > bottom);
            row->setGeometry(0, below ? bottom + spacing : y, width, h);
            y += h + spacing;
        }
        // The card draws the focus ring around a row.
        if (QWidget *card = parentWidget())
            card->update();
    }

    QList<QWidget *> m_rows;
    mutable QHash<int, QList<int>> m_heights;
    int m_wheel = 0;
    bool m_relayingOut = false;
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

    m_list = new LogRowList;
    TarvoUI::useSlimScrollBar(m_list);
    content()->addWidget(m_list);

    m_empty = new TextBlock;
    m_empty->setText(localized("No app logs yet", "Empty app logs"));
    m_empty->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
    m_empty->setColorRole(TarvoUI::ColorRole::secondary);
    content()->addWidget(m_empty);

    // The focus ring of a row moves with the list.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
    connect(m_expand, &QAbstractButton::clicked, this, &LogSidebar::expandRequested);
    connect(m_vm, &AppViewModel::appLogsChanged, this, &LogSidebar::refresh);
    refresh();
}

QList<QWidget *> LogSidebar::rows() const
{
    return static_cast<LogRowList *>(m_list)->rows();
}

QString LogSidebar::timeText(const DiagnosticLogEntry &entry)
{
    const QLocale locale;
    // A long format such as "h:mm:ss AP t" loses its zone letter here and the space left at its
    // end when trimmed below.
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
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);

    QList<QUuid> ids;
    for (qsizetype i = 0; i < logs.size() && i < shownEntries; ++i)
        ids.append(logs.at(i).id);
    if (ids == m_shownIDs)
        return;
    // A row the keyboard is on keeps the focus through the rebuild: on the
    // same entry, or where it was when that entry left the card.
    const qsizetype focusedAt = rows().indexOf(QApplication::focusWidget());
    const QUuid focusedID = focusedAt >= 0 ? m_shownIDs.value(focusedAt) : QUuid();
    m_shownIDs = ids;
    auto *list = static_cast<LogRowList *>(m_list);
    QList<QWidget *> rows;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const DiagnosticLogEntry entry = logs.at(i);
        rows.append(new LogRow(
            entry, [this, entry] { emit entryChosen(entry); },
            [this, list](QWidget *row, bool focused) {
                // Tab reaches rows out of view: the list brings them in whole.
                if (focused)
                    list->ensureRowVisible(row);
                update();
            },
            nullptr));
    }
    list->setRows(rows);
    m_list->updateGeometry();
    if (focusedAt >= 0 && !rows.isEmpty()) {
        const qsizetype same = ids.indexOf(focusedID);
        rows.at(same >= 0 ? same : std::min(focusedAt, rows.size() - 1))->setFocus(Qt::OtherFocusReason);
    }
}

void LogSidebar::paintEvent(QPaintEvent *event)
{
    SidebarBlock::paintEvent(event);
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !m_list->isVisible() || !rows().contains(focused))
        return;
    // The ring sits in the card's padding and the rows' spacing, outside the
    // row, so the row's text keeps the card's leading edge. The list shows
    // rows whole, so the clip only keeps the ring of a row out of view away.
    const QRect row(focused->mapTo(this, QPoint(0, 0)), focused->size());
    const QRect viewport(m_list->viewport()->mapTo(this, QPoint(0, 0)), m_list->viewport()->size());
    QPainter p(this);
    p.setClipRect(viewport.adjusted(-rowRingOutset, -4, rowRingOutset, 4));
    TarvoUI::paintFocusRing(p, QRectF(row).adjusted(-rowRingOutset, -4, rowRingOutset, 4), 6, palette());
}

} // namespace tarvo
