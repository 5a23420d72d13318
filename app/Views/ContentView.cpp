#include "app/Views/ContentView.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/AppLogSheets.h"
#include "app/Views/ControlPanel.h"
#include "app/Views/LogSidebar.h"
#include "app/Views/NodeListCard.h"
#include "app/Views/SheetParts.h"
#include "app/Views/Spinner.h"
#include "app/Views/StyledButton.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QPixmap>
#include <QTextDocument>
#include <QVariantAnimation>

namespace tarvo {

namespace {

constexpr int kMinimumHeight = 640;

// The banner's rounded surface with a faint shadow under it. Without the
// blur of a system material a translucent fill would let the controls under
// it read through, so the surface is opaque: a shade lifted off the window.
class BannerSurface : public QWidget {
public:
    using QWidget::QWidget;

    static QColor material(const QPalette &palette)
    {
        const QColor window = palette.color(QPalette::Window);
        if (TarvoUI::isDark(palette))
            return window.lighter(135);
        // Two thirds of the way from the window colour to white.
        return QColor::fromRgbF((window.redF() + 2) / 3, (window.greenF() + 2) / 3, (window.blueF() + 2) / 3);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF body = QRectF(rect()).adjusted(3, 1, -3, -5);
        p.setPen(Qt::NoPen);
        for (int i = 3; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, 8));
            p.drawRoundedRect(body.adjusted(-i, -i + 2, i, i + 2), 10 + i, 10 + i);
        }
        p.setBrush(material(palette()));
        p.drawRoundedRect(body, 10, 10);
        p.setPen(QPen(TarvoUI::separator(palette()), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// The thin vertical line between the columns, in the theme's separator colour.
class ColumnDivider : public QWidget {
public:
    ColumnDivider()
    {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), TarvoUI::separator(palette()));
    }
};

// The node list column: the card with a margin of 12, its soft shadow drawn
// here, around the card, where there is room for it.
class NodeColumn : public QWidget {
public:
    // Adding the card to the layout makes this column its parent, so m_card lives as long as the
    // column.
    explicit NodeColumn(QWidget *card) : m_card(card)
    {
        setFixedWidth(320);
        auto *layout = new QVBoxLayout(this);
        // The margin is also the shadow's room: its largest layer reaches 4 past the card at the
        // sides and, being moved 2 down, 6 below it.
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
        layout->addWidget(card);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect card = m_card->geometry();
        const QBrush background = palette().brush(QPalette::Window);
        if (devicePixelRatioF() == 1.0 && background.style() == Qt::SolidPattern && card.width() > 2 * kCorner &&
            card.height() > 2 * kCorner) {
            paintSliced(p, card, background.color());
            return;
        }
        paintShadow(p, card);
    }

private:
    // The part of a corner, from the card's edge, that the layers' largest
    // radius (18) curves in, and the room they take outside the card.
    static constexpr int kCorner = 24;
    static constexpr int kOutside = 8;

    static void paintShadow(QPainter &p, const QRect &cardGeometry)
    {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Black at 0.06 overall, blurred over about 8 and moved 2 down. Each
        // layer is filled only outside the card, which covers the rest: the
        // first frame of a tall window then blends a band, not the card's area.
        const QRectF shadow = QRectF(cardGeometry).translated(0, 2);
        QPainterPath cardShape;
        cardShape.addRoundedRect(QRectF(cardGeometry).adjusted(1, 1, -1, -1), 13, 13);
        p.setBrush(QColor(0, 0, 0, 3));
        for (int i = 8; i >= 1; i -= 1) {
            QPainterPath layer;
            layer.setFillRule(Qt::OddEvenFill);
            layer.addRoundedRect(shadow.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 14 + i / 2.0, 14 + i / 2.0);
            layer.addPath(cardShape);
            p.drawPath(layer);
        }
    }

    // Filling the layers' antialiased paths around a tall card is most of the
    // window's first paint. Along the straight edges every layer is the same
    // across, so the shadow of a small card, painted once over the same
    // background, is stretched there: the same pixels at a fraction of the cost.
    void paintSliced(QPainter &p, const QRect &card, const QColor &background)
    {
        constexpr int side = 2 * kOutside + 2 * kCorner + 1;
        if (m_slices.isNull() || m_slicesBackground != background) {
            m_slices = QPixmap(side, side);
            m_slices.fill(background);
            QPainter sp(&m_slices);
            paintShadow(sp, QRect(kOutside, kOutside, 2 * kCorner + 1, 2 * kCorner + 1));
            m_slicesBackground = background;
        }
        const int columns[3][2] = {{card.x() - kOutside, kOutside + kCorner},
                                   {card.x() + kCorner, card.width() - 2 * kCorner},
                                   {card.right() + 1 - kCorner, kCorner + kOutside}};
        const int rows[3][2] = {{card.y() - kOutside, kOutside + kCorner},
                                {card.y() + kCorner, card.height() - 2 * kCorner},
                                {card.bottom() + 1 - kCorner, kCorner + kOutside}};
        const int from[3][2] = {{0, kOutside + kCorner}, {kOutside + kCorner, 1}, {kOutside + kCorner + 1, kCorner + kOutside}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // The middle lies under the card, which paints it.
                if (r == 1 && c == 1)
                    continue;
                p.drawPixmap(QRect(columns[c][0], rows[r][0], columns[c][1], rows[r][1]), m_slices,
                             QRect(from[c][0], from[r][0], from[c][1], from[r][1]));
            }
    }

    QWidget *m_card;
    QPixmap m_slices;
    QColor m_slicesBackground;
};

// The import box's surface: filled with the opaque window colour, unlike the banner, so the
// controls under it do not show through.
class ProgressSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(TarvoUI::withAlpha(TarvoUI::secondary(palette()), 0.25), 1));
        p.setBrush(palette().color(QPalette::Window));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

ContentView::ContentView(AppViewModel *viewModel, Options options, QWidget *parent)
    : QWidget(parent), m_vm(viewModel), m_options(std::move(options)), m_bannerAnimation(new QVariantAnimation(this))
{
    setFixedWidth(contentWidth);
    setMinimumHeight(kMinimumHeight);
    setAutoFillBackground(true);
    // A sheet opened from the keyboard shows its focus ring at once.
    TarvoUI::followInputKind();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_nodes = new NodeListCard(viewModel);
    row->addWidget(new NodeColumn(m_nodes));
    row->addWidget(new ColumnDivider);
    m_panel = new ControlPanel(viewModel);
    m_panel->setSwitchAnimationDuration(m_options.switchAnimationMilliseconds);
    row->addWidget(m_panel);

    // The banner lets every click through to the controls under it.
    m_banner = new BannerSurface(this);
    m_banner->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *bannerLayout = new QVBoxLayout(m_banner);
    bannerLayout->setContentsMargins(16 + 3, 10 + 1, 16 + 3, 10 + 5);
    m_bannerText = new TextBlock;
    m_bannerText->setFont(TarvoUI::font(TarvoUI::TextStyle::subheadline));
    m_bannerText->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_bannerText->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centred in a banner drawn taller to cover the controls it reaches.
    bannerLayout->addWidget(m_bannerText, 0, Qt::AlignVCenter);
    m_banner->hide();
    for (QWidget *control : headerControls()) {
        if (control)
            control->installEventFilter(this);
    }

    m_progress = new ProgressSurface(this);
    auto *progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(16, 16, 16, 16);
    progressLayout->setSpacing(8);
    progressLayout->addWidget(new Spinner(16));
    auto *progressText = new QLabel(localized("Importing subscription...", "Importing progress"));
    progressText->setTextFormat(Qt::PlainText);
    progressLayout->addWidget(progressText);
    m_progress->hide();

    m_bannerAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_bannerAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_bannerProgress = v.toReal();
        placeOverlays();
    });
    connect(m_bannerAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_bannerProgress == 0)
            m_banner->hide();
    });

    connect(m_nodes, &NodeListCard::settingsRequested, this, &ContentView::presentSettingsSheet);
    connect(m_panel->logSidebar(), &LogSidebar::expandRequested, this, &ContentView::presentAppLogSheet);
    connect(m_panel->logSidebar(), &LogSidebar::entryChosen, this, &ContentView::presentAppLogDetail);
    connect(m_vm, &AppViewModel::statusInfoMessageChanged, this, &ContentView::syncBanner);
    connect(m_vm, &AppViewModel::isImportingChanged, this, [this] {
        m_progress->setVisible(m_vm->isImporting());
        m_progress->raise();
        placeOverlays();
    });
    connect(m_vm, &AppViewModel::isImportSheetPresentedChanged, this, &ContentView::syncImportSheet);
    connect(m_vm, &AppViewModel::noticeAlertChanged, this, &ContentView::syncAlert);
    syncBanner();
    m_progress->setVisible(m_vm->isImporting());
}

ContentView::~ContentView() = default;

// Runs on each show, not just the first. Qt has already marked the widget visible by now, so the
// isVisible() checks in the two sync methods pass.
void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first call in the process starts anything.
    m_vm->bootstrapOnLaunchIfNeeded();
    syncImportSheet();
    syncAlert();
}

void ContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

QList<QWidget *> ContentView::headerControls() const
{
    QList<QWidget *> controls;
    controls << m_nodes->countText() << m_nodes->settingsButton() << m_nodes->latencyButton()
             << m_panel->subscriptionText() << m_panel->plusButton() << m_panel->refreshButton()
             << m_panel->expiryText();
    return controls;
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (m_banner->isVisible())
            placeOverlays();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::placeOverlays()
{
    const int bannerWidth = width() - 2 * 12 + 6;
    int bannerHeight = m_banner->layout()->totalHeightForWidth(bannerWidth);
    // A control the banner reaches is covered whole, with a little room
    // below it: half a button showing under the banner reads as broken. The
    // controls sit in rows at the top, so this takes in the rows it reaches.
    const QRect natural(12, 8, bannerWidth - 6, bannerHeight - 6);
    int bottom = natural.bottom();
    for (QWidget *control : headerControls()) {
        if (!control || !control->isVisibleTo(this))
            continue;
        const QRect area(control->mapTo(this, QPoint(0, 0)), control->size());
        if (area.intersects(natural))
            bottom = qMax(bottom, area.bottom() + 6);
    }
    bannerHeight += bottom - natural.bottom();
    // Slides down from above its place while it comes in.
    const int y = 8 - 1 - int((1.0 - m_bannerProgress) * (bannerHeight + 8));
    m_banner->setGeometry(12 - 3, y, bannerWidth, bannerHeight);
    const QSize box = m_progress->sizeHint();
    m_progress->setGeometry((width() - box.width()) / 2, (height() - box.height()) / 2, box.width(), box.height());
    m_banner->raise();
    m_progress->raise();
}

void ContentView::syncBanner()
{
    // When the message is gone the old text is kept, so the banner does not go blank while sliding
    // out.
    const auto &message = m_vm->statusInfoMessage();
    if (message)
        m_bannerText->setText(*message);
    const qreal target = message ? 1.0 : 0.0;
    if (message)
        m_banner->show();
    // Stopped first, so that a new run starts from the present position: a banner at 0.4 that is
    // told to leave goes back from 0.4 without a jump.
    m_bannerAnimation->stop();
    // With no duration, or while not visible, the end state is set at once, including the hiding
    // that the finished handler does otherwise.
    if (m_options.bannerAnimationMilliseconds <= 0 || !isVisible()) {
        m_bannerProgress = target;
        m_banner->setVisible(message.has_value());
        placeOverlays();
        return;
    }
    m_bannerAnimation->setDuration(m_options.bannerAnimationMilliseconds);
    m_bannerAnimation->setStartValue(m_bannerProgress);
    m_bannerAnimation->setEndValue(target);
    m_bannerAnimation->start();
}

// Both the signal and showEvent() lead here, so an open sheet must be left as it is; the pointer
// check prevents a second one.
void ContentView::syncImportSheet()
{
    const bool wanted = m_vm->isImportSheetPresented();
    if (wanted && !m_importSheet && m_options.makeImportSheet && isVisible()) {
        // The callback returns the controller's flag to false. Were it left true, the next sync
        // would open the sheet again.
        presentSheet(this, m_importSheet, m_options.makeImportSheet(m_vm, this),
                     [this] { m_vm->setImportSheetPresented(false); });
    } else if (!wanted && m_importSheet) {
        m_importSheet->close();
    }
}

void ContentView::presentSettingsSheet()
{
    // A request made while the sheet is open is dropped; the pointer becomes null when the sheet
    // is destroyed, which permits the next one.
    if (m_settingsSheet || !m_options.makeSettingsSheet)
        return;
    presentSheet(this, m_settingsSheet, m_options.makeSettingsSheet(m_vm, this));
}

void ContentView::presentAppLogSheet()
{
    if (m_appLogSheet)
        return;
    presentSheet(this, m_appLogSheet, new AppLogListSheet(m_vm, this));
}

void ContentView::presentAppLogDetail(const DiagnosticLogEntry &entry)
{
    // An entry chosen while another one is open is ignored, not swapped in.
    if (m_detailSheet)
        return;
    presentSheet(this, m_detailSheet, new AppLogDetailSheet(entry, this));
}

namespace {

// The message is data: shown as plain text, whatever it holds.
void setNoticeMessage(QMessageBox *box, const QString &message)
{
    box->setInformativeText(message);
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    else
        box->setInformativeText(Qt::convertFromPlainText(message));
}

} // namespace

void ContentView::syncAlert()
{
    const auto &alert = m_vm->noticeAlert();
    if (!alert) {
        m_alertID.reset();
        if (QMessageBox *box = m_alert) {
            m_alert = nullptr;
            box->close();
        }
        return;
    }
    if (!isVisible())
        return;
    m_alertID = alert->id;
    if (m_alert) {
        // A different message replaces the one shown, in place.
        setNoticeMessage(m_alert, alert->message);
        return;
    }
    // Many desktops show no title bar on a modal dialog, and as a sheet it
    // has none: the title is the alert's own first line, the message below it.
    const QString title = localized("Notice", "Notice alert title");
    auto *box = new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    if (auto *titleLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
    }
    setNoticeMessage(box, alert->message);
    box->setDefaultButton(box->addButton(localized("OK", "Notice alert button"), QMessageBox::AcceptRole));
    box->setAttribute(Qt::WA_DeleteOnClose);
    attachAlert(box);
    m_alert = box;
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (m_alert != box)
            return; // the controller took it away itself
        m_alert = nullptr;
        // Dismissing clears the controller's alert: the one shown now.
        if (m_alertID && m_vm->noticeAlert() && m_vm->noticeAlert()->id == *m_alertID)
            m_vm->dismissNoticeAlert();
        m_alertID.reset();
    });
    box->open();
}

} // namespace tarvo
