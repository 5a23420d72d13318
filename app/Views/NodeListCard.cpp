#include "app/Views/NodeListCard.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/NodeListDelegate.h"
#include "app/Views/NodeListModel.h"
#include "app/Views/SymbolImage.h"
#include "app/Views/SymbolView.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarvo {

namespace {

constexpr qreal kListRadius = 10;

// The rows on the viewport's own opaque Base fill (the card's colour, so
// its square corners do not show), with a rounded outline drawn over them.
// From the keyboard the list is one Tab stop: the arrow keys move a focus
// ring over the rows and Return or Space chooses the row it is on.
class RoundedListView : public QListView {
public:
    using QListView::QListView;

    std::function<void(const QModelIndex &)> onChoose;
    // The row the focus ring starts on.
    std::function<int()> selectedRow;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!TarvoUI::isActivationKey(*event)) {
            QListView::keyPressEvent(event);
            return;
        }
        if (!event->isAutoRepeat() && currentIndex().isValid() && onChoose)
            onChoose(currentIndex());
        event->accept();
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QListView::focusInEvent(event);
        // The ring starts on the selected node when it is in view, else on
        // the row it was on or the first row in view: taking the focus
        // never scrolls, so the place the user scrolled to is kept.
        if (!model() || model()->rowCount() == 0)
            return;
        const auto inView = [this](const QModelIndex &index) {
            return index.isValid() && viewport()->rect().intersects(visualRect(index));
        };
        const int row = selectedRow ? selectedRow() : -1;
        const QModelIndex selected = row >= 0 ? model()->index(row, 0) : QModelIndex();
        const bool fromTab = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QModelIndex start = currentIndex();
        if (inView(selected) && (fromTab || !start.isValid()))
            start = selected;
        else if (!inView(start))
            start = indexAt(QPoint(viewport()->width() / 2, 1));
        if (start.isValid() && start != currentIndex()) {
            const bool scrolls = hasAutoScroll();
            setAutoScroll(false);
            selectionModel()->setCurrentIndex(start, QItemSelectionModel::NoUpdate);
            setAutoScroll(scrolls);
        }
    }

    void paintEvent(QPaintEvent *event) override
    {
        // The rows go first, since the outline has to lie over them. The painter opens on the
        // viewport because that is the widget this event belongs to.
        QListView::paintEvent(event);
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(TarvoUI::withAlpha(TarvoUI::primary(palette()), 0.08), 1));
        p.setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path, so the half-pixel inset puts it on whole pixels
        // inside the viewport: at 200 wide the path runs from 0.5 to 199.5 and the stroke fills 0
        // to 1 and 199 to 200.
        p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), kListRadius, kListRadius);
    }

    void scrollContentsBy(int dx, int dy) override
    {
        QListView::scrollContentsBy(dx, dy);
        // The opaque viewport scrolls by moving its pixels, the outline's top
        // and bottom edges with them: those are drawn again where they were
        // carried to and where they belong. The sides move along themselves.
        if (dx != 0) {
            // A sideways move carries the side edges along too, so the bands below would not be
            // enough.
            viewport()->update();
            return;
        }
        const QRect area = viewport()->rect();
        // 10 + 2 = 12 pixels: the height of a rounded corner plus room for the line and its
        // smoothing.
        const int band = int(kListRadius) + 2;
        QRegion stale;
        // With a viewport 300 high and dy = -30, the bottom band covers 288 to 299 and its carried
        // copy 258 to 269. The top band's copy falls outside the viewport and costs nothing.
        for (const QRect &edge : {QRect(area.left(), area.top(), area.width(), band),
                                  QRect(area.left(), area.bottom() - band + 1, area.width(), band)})
            stale += QRegion(edge) + QRegion(edge.translated(0, dy));
        viewport()->update(stale);
    }
};

QWidget *emptyState()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(8);
    const int side = QFontMetrics(TarvoUI::font(TarvoUI::TextStyle::title2)).height() + 6;
    auto *image = new SymbolView(Symbol::listBulletRectangle, side);
    image->setColorRole(TarvoUI::ColorRole::secondary);
    auto *title = new TextBlock;
    title->setFont(TarvoUI::font(TarvoUI::TextStyle::headline));
    title->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title->setText(localized("Import subscription from the plus button at the top-right.", "Empty import hint"));
    auto *description = new TextBlock;
    description->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
    description->setColorRole(TarvoUI::ColorRole::secondary);
    description->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    description->setText(localized("No subscription imported yet", "Empty import status") + QLatin1Char('\n') +
                         localized("If subscription import times out, try switching Wi\u2011" "Fi or cellular (5G).",
                                   "Empty import network hint"));
    layout->addWidget(image, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch(1);
    return box;
}

// The bordered button at the small control size: the small system font and
// a padding of its own instead of the style's minimum width, so that the
// header's two buttons and the count share the card's width.
class SmallBorderedButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override { return {widthFor(text()), QPushButton::sizeHint().height()}; }
    // The width it wants with `title` shown (measured, nothing changed).
    int widthFor(const QString &title) const
    {
        int width = QFontMetrics(font()).horizontalAdvance(title) + 2 * kPadding + 2 * kFrame;
        if (!icon().isNull())
            width += iconSize().width() + (title.isEmpty() ? 0 : kIconSpacing);
        return width;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Outside a dialog Qt's button takes only Space; Return works as well.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!TarvoUI::clickOnReturn(*this, *event))
            QPushButton::keyPressEvent(event);
    }
    // While off for a moment with the focus waiting for it, the ring stays
    // (the style draws none on a disabled button).
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        if (!TarvoUI::holdsFocus(this))
            return;
        QPainter p(this);
        TarvoUI::paintFocusRing(p, QRectF(rect()), 4, palette());
    }

private:
    static constexpr int kPadding = 4;
    static constexpr int kFrame = 2;
    static constexpr int kIconSpacing = 4;
};

QPushButton *smallBorderedButton(const QString &text)
{
    auto *button = new SmallBorderedButton(text);
    button->setFont(TarvoUI::font(TarvoUI::TextStyle::smallControl));
    const int side = QFontMetrics(button->font()).height() - 2;
    button->setIconSize(QSize(side, side));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The width the button (one of smallBorderedButton's) wants for the widest
// of `titles`.
int widthForTitles(QPushButton *button, const QStringList &titles)
{
    const auto *small = static_cast<const SmallBorderedButton *>(button);
    int widest = 0;
    for (const QString &title : titles)
        widest = qMax(widest, small->widthFor(title));
    return widest;
}

// A button as wide as the widest of its titles, so that a change of title
// moves nothing beside it.
void fixWidthForTitles(QPushButton *button, const QStringList &titles)
{
    button->setFixedWidth(widthForTitles(button, titles));
}

} // namespace

NodeListCard::NodeListCard(AppViewModel *viewModel, QWidget *parent)
    : QWidget(parent), m_vm(viewModel), m_model(new NodeListModel(this)), m_delegate(new NodeListDelegate(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    // The count stays whole: when a large desktop font leaves it too little
    // room, the buttons show their symbols only (Settings first), and only
    // beyond that is the count elided.
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    m_count = new TextBlock;
    m_count->setFont(TarvoUI::font(TarvoUI::TextStyle::headline));
    m_count->setMaximumLines(1);
    m_count->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_count->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_count->setMinimumWidth(1);
    // The count takes the free width itself: a spacer would add two gaps.
    header->addWidget(m_count, 1, Qt::AlignVCenter);
    m_settings = smallBorderedButton(localized("Settings", "Settings button"));
    m_settings->setToolTip(localized("Settings", "Settings button"));
    m_settings->setAccessibleName(localized("Settings", "Settings button"));
    m_latency = smallBorderedButton(localized("Latency Test", "Latency test button"));
    // Like every control of the window: reached with Tab, and a click
    // leaves no focus (nor its ring) behind.
    m_settings->setFocusPolicy(Qt::TabFocus);
    m_latency->setFocusPolicy(Qt::TabFocus);
    header->addWidget(m_settings);
    header->addWidget(m_latency);
    column->addLayout(header);

    m_content = new QStackedWidget;
    auto *list = new RoundedListView;
    m_list = list;
    m_list->setModel(m_model);
    m_list->setFocusPolicy(Qt::TabFocus);
    m_list->setItemDelegate(m_delegate);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setFrameShape(QFrame::NoFrame);
    TarvoUI::useSlimScrollBar(m_list);
    m_list->setMouseTracking(false);
    m_content->addWidget(m_list);
    m_content->addWidget(emptyState());
    column->addWidget(m_content, 1);

    connect(m_settings, &QPushButton::clicked, this, &NodeListCard::settingsRequested);
    connect(m_latency, &QPushButton::clicked, this, [this] { m_vm->testAllLatency(); });
    const auto choose = [this](const QModelIndex &index) {
        // A locked list ignores clicks and keys; the controller guards as well.
        if (!index.isValid() || m_vm->isSessionInteractionLocked())
            return;
        m_vm->selectNode(m_model->nodeAt(index.row()).id);
    };
    connect(m_list, &QListView::clicked, this, choose);
    list->onChoose = choose;
    list->selectedRow = [this] { return m_model->selectedRow().value_or(-1); };
    connect(m_vm, &AppViewModel::subscriptionChanged, this, &NodeListCard::refreshNodes);
    for (auto signal : {&AppViewModel::isTestingLatencyChanged, &AppViewModel::sessionDisplayPhaseChanged,
                        &AppViewModel::isSessionInteractionLockedChanged, &AppViewModel::subscriptionChanged})
        connect(m_vm, signal, this, &NodeListCard::refreshControls);
    refreshNodes();
    refreshControls();
    applyIcons();
}

QString NodeListCard::latencyTitle(bool testing) const
{
    return testing ? localized("Testing...", "Latency test running") : localized("Latency Test", "Latency test button");
}

void NodeListCard::fitLatencyButton()
{
    if (m_compactLatency)
        fixWidthForTitles(m_latency, {QString()});
    else
        fixWidthForTitles(m_latency, {latencyTitle(false), latencyTitle(true)});
}

void NodeListCard::fitHeader()
{
    if (!m_latency)
        return;
    const QMargins margins = layout()->contentsMargins();
    const int available = width() - margins.left() - margins.right();
    const int spacing = 6;
    const int count = QFontMetrics(m_count->font()).horizontalAdvance(m_count->text()) + 1;
    const int settingsFull = widthForTitles(m_settings, {localized("Settings", "Settings button")});
    const int settingsCompact = widthForTitles(m_settings, {QString()});
    const int latencyFull = widthForTitles(m_latency, {latencyTitle(false), latencyTitle(true)});
    const bool compactSettings = count + 2 * spacing + settingsFull + latencyFull > available;
    const bool compactLatency = compactSettings && count + 2 * spacing + settingsCompact + latencyFull > available;
    if (compactSettings == m_compactSettings && compactLatency == m_compactLatency)
        return;
    m_compactSettings = compactSettings;
    m_compactLatency = compactLatency;
    m_settings->setText(compactSettings ? QString() : localized("Settings", "Settings button"));
    m_latency->setText(compactLatency ? QString() : latencyTitle(m_vm->isTestingLatency()));
    // Its title stays reachable where it is not shown.
    m_latency->setToolTip(compactLatency ? latencyTitle(m_vm->isTestingLatency()) : QString());
    m_latency->setAccessibleName(latencyTitle(m_vm->isTestingLatency()));
    fitLatencyButton();
}

void NodeListCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHeader();
}

void NodeListCard::applyIcons()
{
    // Icons are pictures in one colour: drawn again for the theme in use.
    // Our own palette: the buttons receive theirs after this card.
    const QColor ink = palette().color(QPalette::ButtonText);
    m_settings->setIcon(SymbolImage::icon(Symbol::gearshape, ink));
    m_latency->setIcon(SymbolImage::icon(Symbol::speedometer, ink));
    fitLatencyButton();
}

void NodeListCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_latency)
        applyIcons();
    else if (event->type() == QEvent::FontChange && m_latency) {
        fitLatencyButton();
        fitHeader();
    }
}

bool NodeListCard::isShowingEmptyState() const
{
    return m_content->currentIndex() == 1;
}

void NodeListCard::refreshNodes()
{
    const auto &subscription = m_vm->subscription();
    static const QList<NodeItem> none;
    const QList<NodeItem> &nodes = subscription ? subscription->nodes : none;
    m_model->setNodes(nodes, subscription ? subscription->selectedNodeID : std::nullopt);
    // Screen readers read the chosen node as the list's selected item; the
    // rows draw their own mark, and the user selects through the controller.
    const QModelIndex selected = m_model->selectedRow() ? m_model->index(*m_model->selectedRow()) : QModelIndex();
    QItemSelectionModel *selection = m_list->selectionModel();
    if (!selected.isValid())
        selection->clearSelection();
    else if (!selection->isSelected(selected) || selection->selectedIndexes().size() != 1)
        selection->select(selected, QItemSelectionModel::ClearAndSelect);
    m_content->setCurrentIndex(nodes.isEmpty() ? 1 : 0);
    m_count->setText(localizedFormat("%d nodes", "Node count", {QLocale().toString(nodes.size())}));
    fitHeader();
}

void NodeListCard::refreshControls()
{
    const auto &subscription = m_vm->subscription();
    const bool testing = m_vm->isTestingLatency();
    const bool locked = m_vm->isSessionInteractionLocked();
    m_latency->setText(m_compactLatency ? QString() : latencyTitle(testing));
    if (m_compactLatency)
        m_latency->setToolTip(latencyTitle(testing));
    m_latency->setAccessibleName(latencyTitle(testing));
    // Pressed from the keyboard, the button keeps the focus through the test:
    // it would otherwise fall to the list.
    TarvoUI::setEnabledKeepingFocus(
        m_latency, subscription && !subscription->nodes.isEmpty() && !testing && !locked &&
                       m_vm->sessionDisplayPhase().kind() == TunnelSessionDisplayPhase::Kind::proxyActive);
    if (m_delegate->isDimmed() != locked) {
        m_delegate->setDimmed(locked);
        m_list->viewport()->update();
    }
}

void NodeListCard::paintEvent(QPaintEvent *)
{
    // The shadow is the column's to draw, around this card.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Base is also the fill of the list's viewport, so the list blends into the card.
    p.setBrush(palette().color(QPalette::Base));
    // The area outside the rounded corners stays unpainted and shows what lies behind; the
    // layout's margins of 14 match the radius and keep the children clear of the corners.
    p.drawRoundedRect(QRectF(rect()), 14, 14);
}

} // namespace tarvo
