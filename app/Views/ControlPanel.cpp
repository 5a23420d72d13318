/*
 * Builds a fixed-width column of widgets once, then redraws all of its values together. The
 * constructor creates and wires the controls; refresh() reads the controller and pushes texts,
 * colours, visibility and enabled state into them. Clicks travel the other way as calls on the
 * controller, and what they change comes back through its signals, which lead to the same redraw.
 * Theme changes end in refresh() too, because several colours are computed from the palette.
 * refresh() uses its widgets unchecked, so it may run only once the mode picker, the last one it
 * touches, exists.
 */
#include "app/Views/ControlPanel.h"

#include "app/Controller/AppViewModel.h"
#include "app/Views/LogSidebar.h"
#include "app/Views/PersistentModePicker.h"
#include "app/Views/SidebarBlock.h"
#include "app/Views/Spinner.h"
#include "app/Views/StyledButton.h"
#include "app/Views/SymbolImage.h"
#include "app/Views/TarvoSwitchToggle.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "TarvoMacCore/AccountExpire.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvo {

namespace {

// About 158, 158, 166 out of 255, a mid grey. It does not depend on the palette, so it is set once
// in the constructor and refresh() leaves it alone.
const QColor kSwitchOff = QColor::fromRgbF(0.62f, 0.62f, 0.65f);

// The default tone leaves the switch and takes the secondary text colour at the end, as would a
// value outside the enum. There is no default label, so a compiler that checks switches can point
// out a tone added later.
QColor toneColor(AccountExpire::Tone tone, const QPalette &palette)
{
    switch (tone) {
    case AccountExpire::Tone::defaultTone:
        break;
    case AccountExpire::Tone::warn:
        return QColor::fromRgbF(0.98f, 0.66f, 0.15f);
    // The purple and the red are too dark to read on a dark window (about
    // 2:1 and 3:1); there they take lighter shades of the same hues, which
    // keep 4.5:1 on the common dark window colours.
    case AccountExpire::Tone::urgent:
        return TarvoUI::isDark(palette) ? QColor(206, 147, 216) : QColor(142, 36, 170);
    case AccountExpire::Tone::expired:
        return TarvoUI::isDark(palette) ? QColor(255, 122, 112) : QColor::fromRgbF(0.9f, 0.22f, 0.21f);
    }
    return TarvoUI::secondary(palette);
}

// Node name and status title share their first baseline; the title keeps
// its natural width and the name wraps into what is left.
class StatusHeader : public QWidget {
public:
    // Makes both labels children of the header. No layout manages them, so layoutChildren() alone
    // places them and must run whenever a text or the width changes.
    StatusHeader(TextBlock *name, QLabel *title, QWidget *parent) : QWidget(parent), m_name(name), m_title(title)
    {
        name->setParent(this);
        title->setParent(this);
        // The policy flag agrees with hasHeightForWidth(): the height depends on the width,
        // because a narrower header can wrap the name onto a second line.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // The name gets what the title and a gap of 10 leave: with a title 80 wide, a header of 240
    // gives it 150. layoutChildren() repeats this sum, and the two must stay equal or the reserved
    // height would not fit the wrapped name. The floor of 0 covers a title wider than the row.
    int heightForWidth(int w) const override
    {
        const auto [nameTop, titleTop] = tops();
        const int nameWidth = qMax(0, w - m_title->sizeHint().width() - 10);
        return qMax(nameTop + m_name->heightForWidth(nameWidth), titleTop + m_title->sizeHint().height());
    }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    // For changed texts. A new title or name need not change the header's size, and then no
    // resizeEvent comes, so the children are placed here directly; updateGeometry() tells the
    // parent layout that the wanted height may differ.
    void relayout()
    {
        updateGeometry();
        layoutChildren();
    }

protected:
    void resizeEvent(QResizeEvent *) override { layoutChildren(); }

private:
    // Top offsets that put both first baselines at the same height, a baseline being the top plus
    // the font's ascent. With ascents of 12 for the name and 15 for the title, shift is -3: the
    // name starts at 3, the title at 0, and both baselines lie at 15.
    std::pair<int, int> tops() const
    {
        const int nameAscent = QFontMetrics(m_name->font()).ascent();
        const int titleAscent = QFontMetrics(m_title->font()).ascent();
        const int shift = nameAscent - titleAscent;
        return {qMax(0, -shift), qMax(0, shift)};
    }
    void layoutChildren()
    {
        const auto [nameTop, titleTop] = tops();
        const QSize title = m_title->sizeHint();
        const int nameWidth = qMax(0, width() - title.width() - 10);
        m_name->setGeometry(0, nameTop, nameWidth, m_name->heightForWidth(nameWidth));
        m_title->setGeometry(width() - title.width(), titleTop, title.width(), title.height());
    }
    TextBlock *m_name;
    QLabel *m_title;
};

} // namespace

// Widgets made here without a parent are adopted when their layout is attached, so Qt deletes them
// with the panel.
ControlPanel::ControlPanel(AppViewModel *viewModel, QWidget *parent) : QWidget(parent), m_vm(viewModel)
{
    setFixedWidth(280);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(18);

    // Subscription row.
    auto *subscriptionRow = new QVBoxLayout;
    subscriptionRow->setSpacing(6);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    m_subscription = new TextBlock;
    m_subscription->setFont(TarvoUI::font(TarvoUI::TextStyle::title3, TarvoUI::Weight::semibold));
    m_subscription->setMaximumLines(1);
    // Cutting in the middle keeps both the start and the end of a long text readable.
    m_subscription->setElideMode(Qt::ElideMiddle);
    m_subscription->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_subscription->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_plus = new StyledButton(StyledButton::Look::prominentIcon, TarvoUI::actionBlue());
    m_plus->setSymbol(Symbol::plus);
    m_plus->setSymbolSide(18);
    m_plus->setFixedSize(30, 30);
    m_plus->setToolTip(localized("Import subscription", "Import subscription button help"));
    m_plus->setAccessibleName(m_plus->toolTip());
    nameRow->addWidget(m_subscription, 1);
    nameRow->addWidget(m_plus);
    subscriptionRow->addLayout(nameRow);

    // A widget of its own rather than a bare layout, so that refresh() can hide the whole row at
    // once and the column closes the gap.
    m_expiryRow = new QWidget;
    auto *expiryLayout = new QHBoxLayout(m_expiryRow);
    expiryLayout->setContentsMargins(0, 0, 0, 0);
    expiryLayout->setSpacing(8);
    expiryLayout->addStretch(1);
    m_refresh = new StyledButton(StyledButton::Look::plain, QColor());
    m_refresh->setSymbol(Symbol::arrowClockwise);
    // As tall as a line of the expiry text beside it, so arrow and text match in size.
    m_refresh->setSymbolSide(QFontMetrics(TarvoUI::font(TarvoUI::TextStyle::title3)).height());
    m_refresh->setFixedSize(32, 32);
    m_refresh->setToolTip(localized("Refresh subscription", "Refresh subscription help"));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    // A layout inside the button: the spinner sits centred on it, where the arrow is drawn
    // otherwise.
    auto *spinnerLayout = new QHBoxLayout(m_refresh);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(14);
    // Mouse events over the spinner go to the button beneath it.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_expiry = new TextBlock;
    m_expiry->setFont(TarvoUI::font(TarvoUI::TextStyle::title3));
    m_expiry->setMaximumLines(1);
    m_expiry->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    expiryLayout->addWidget(m_refresh);
    expiryLayout->addWidget(m_expiry);
    subscriptionRow->addWidget(m_expiryRow);
    column->addLayout(subscriptionRow);

    // Status card.
    auto *status = new SidebarBlock;
    status->content()->setSpacing(12);
    m_nodeName = new TextBlock;
    m_nodeName->setFont(TarvoUI::font(TarvoUI::TextStyle::body));
    m_nodeName->setMaximumLines(2);
    m_statusTitle = new QLabel;
    m_statusTitle->setTextFormat(Qt::PlainText);
    m_statusTitle->setFont(TarvoUI::font(TarvoUI::TextStyle::headline));
    auto *header = new StatusHeader(m_nodeName, m_statusTitle, status);
    status->content()->addWidget(header);
    auto *switchRow = new QHBoxLayout;
    switchRow->setSpacing(10);
    switchRow->addSpacing(8);
    switchRow->addStretch(1);
    m_switch = new TarvoSwitchToggle;
    m_switch->setOffColor(kSwitchOff);
    switchRow->addWidget(m_switch);
    status->content()->addLayout(switchRow);
    m_statusDetail = new TextBlock;
    m_statusDetail->setFont(TarvoUI::font(TarvoUI::TextStyle::caption));
    m_statusDetail->setColorRole(TarvoUI::ColorRole::secondary);
    status->content()->addWidget(m_statusDetail);
    column->addWidget(status);

    // Mode card.
    auto *modeCard = new SidebarBlock;
    m_picker = new PersistentModePicker;
    modeCard->content()->addWidget(m_picker);
    column->addWidget(modeCard);

    // Log card.
    m_logs = new LogSidebar(viewModel);
    TarvoUI::followInputKind();
    column->addWidget(m_logs);
    // Takes the spare height, so the cards stay together at the top.
    column->addStretch(1);

    connect(m_plus, &QAbstractButton::clicked, this,
            [this] { m_vm->disconnectThenTryImportFromClipboardOrPresentSheet(); });
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_vm->refreshSubscription(); });
    // The new value is not ours to keep: the controller decides and publishes.
    connect(m_switch, &TarvoSwitchToggle::flipRequested, this, [this](bool) { m_vm->toggleConnection(); });
    // The delayed call carries copies of the pointer and the mode and has the controller as its
    // context. It does not touch the panel, so it still arrives if the panel is deleted first, and
    // it is dropped if the controller goes.
    connect(m_picker, &PersistentModePicker::modeChosen, this, [this](TunnelMode mode) {
        // On a later turn, so the press handler returns first.
        QTimer::singleShot(0, m_vm, [vm = m_vm, mode] { vm->updateMode(mode); });
    });

    // refresh() comes first, because relayout() measures the texts it has just set.
    const auto redraw = [this, header] {
        refresh();
        header->relayout();
    };
    // The braced list compiles only while its signals share one member pointer type; a signal with
    // other parameters needs its own connect. Since each one redraws everything, the order in
    // which they arrive does not matter.
    for (auto signal : {&AppViewModel::subscriptionChanged, &AppViewModel::modeChanged,
                        &AppViewModel::sessionDisplayPhaseChanged, &AppViewModel::isImportingChanged,
                        &AppViewModel::isRefreshingSubscriptionChanged, &AppViewModel::selectedNodeNameChanged,
                        &AppViewModel::isSessionInteractionLockedChanged,
                        &AppViewModel::isConnectionButtonEnabledChanged, &AppViewModel::statusDetailChanged,
                        &AppViewModel::subscriptionShortcutChanged, &AppViewModel::isSubscriptionImportedChanged,
                        &AppViewModel::accountExpireToneChanged, &AppViewModel::isQuittingChanged})
        connect(m_vm, signal, this, redraw);
    // The first fill. The header needs no relayout() yet, as its first resizeEvent places the
    // labels.
    refresh();
}

void ControlPanel::setSwitchAnimationDuration(int milliseconds)
{
    m_switch->setAnimationDuration(milliseconds);
}

// Asks for the spinner's own hidden flag, not whether it is on screen, so the answer also holds
// while the window is not shown.
bool ControlPanel::isRefreshSpinning() const
{
    return !m_spinner->isHidden();
}

QColor ControlPanel::expiryColor() const
{
    return toneColor(m_vm->accountExpireTone(), palette());
}

// These events can arrive while the constructor is still running. m_picker is the last widget that
// refresh() needs, so a non-null pointer means the redraw can run.
void ControlPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours that depend on the theme are picked again.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_picker)
        refresh();
}

void ControlPanel::refresh()
{
    const auto &subscription = m_vm->subscription();
    m_subscription->setText(m_vm->subscriptionShortcut());
    if (m_vm->isSubscriptionImported())
        m_subscription->setColorRole(TarvoUI::ColorRole::primary);
    else
        m_subscription->setColor(TarvoUI::systemRed(palette()));
    // Each control that turns off while it starts its work keeps the focus.
    TarvoUI::setEnabledKeepingFocus(m_plus, !m_vm->isImporting() && !m_vm->isQuitting());

    m_expiryRow->setVisible(subscription.has_value());
    // No subscription and a subscription without an expiry both pass an empty optional and end in
    // the dash. In the first case the row is hidden, but its text is kept current anyway.
    const auto date = AccountExpire::displayString(subscription ? subscription->accountExpire : std::nullopt);
    m_expiry->setText(date ? localizedFormat("Expires: %@", "Account expire date", {*date})
                           : localized("Expires: \u2014", "Account expire unknown"));
    m_expiry->setColor(expiryColor());
    // A running refresh blocks only the refresh button; the plus button above stays usable during
    // it.
    const bool refreshing = m_vm->isRefreshingSubscription();
    TarvoUI::setEnabledKeepingFocus(m_refresh, !m_vm->isImporting() && !refreshing && !m_vm->isQuitting());
    // The spinner takes the arrow's place, undimmed by the disabled button.
    m_refresh->setSymbol(refreshing ? std::nullopt : std::optional<Symbol>(Symbol::arrowClockwise));
    m_spinner->setVisible(refreshing);

    const TunnelSessionDisplayPhase phase = m_vm->sessionDisplayPhase();
    m_nodeName->setText(
        m_vm->selectedNodeName().value_or(localized("No Node Selected", "Status card without a node")));
    m_statusTitle->setText(phase.title());
    const auto detail = m_vm->statusDetail();
    // Hidden when there is no detail, so the card does not keep an empty line.
    m_statusDetail->setVisible(detail.has_value());
    m_statusDetail->setText(detail.value_or(QString()));

    const bool active = phase.kind() == TunnelSessionDisplayPhase::Kind::proxyActive;
    // Both transitions draw the switch as on, in blue: connecting shows on and blue, proxyActive
    // on and green, disconnecting on and blue again, and the remaining kinds off.
    const bool busy = phase.kind() == TunnelSessionDisplayPhase::Kind::connecting ||
                      phase.kind() == TunnelSessionDisplayPhase::Kind::disconnecting;
    m_switch->setOnColor(active ? TarvoUI::connectedGreen() : TarvoUI::actionBlue());
    m_switch->setOn(active || busy);
    // Named first: the focus may come back to it as it turns on.
    m_switch->setToolTip(phase.connectionButtonTitle());
    m_switch->setAccessibleName(phase.connectionButtonTitle());
    TarvoUI::setEnabledKeepingFocus(m_switch, m_vm->isConnectionButtonEnabled());

    // The selection is taken from the controller on each redraw, so the picker ends up on the mode
    // that is in force there, not on the one last pressed.
    m_picker->setSelection(m_vm->mode());
    TarvoUI::setEnabledKeepingFocus(m_picker, !m_vm->isSessionInteractionLocked());
}

} // namespace tarvo
