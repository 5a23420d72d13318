/*
 * Builds a fixed-size dialog in two stages: the constructor lays out all that stays the same, and
 * the first show event looks up the apps and adds their rows to a host widget left empty for them.
 * Two flags, whether removal is possible and whether it is running, arrive through setters and
 * meet in syncRemoval, which derives the button and spinner state from them. Clicks lead to child
 * dialogs, each held in a guarded pointer that blocks a second one while the first exists. A
 * confirmed removal closes this dialog before it runs the callback given at construction.
 */
#include "app/Views/SettingsSheet.h"

#include "app/Controller/AppViewModel.h"
#include "app/Services/MacForeignAppInstallDetector.h"
#include "app/Views/AboutSheet.h"
#include "app/Views/SheetParts.h"
#include "app/Views/Spinner.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarvo {

// The three flags are only starting values; the setters replace them later. An empty callback is
// accepted, since it is tested before it is called.
SettingsSheet::SettingsSheet(bool vpnActive, bool canUninstallNetworkService, bool isUninstallingNetworkService,
                             std::function<void()> onUninstallNetworkService, Services services, QWidget *parent)
    : QDialog(parent),
      m_vpnActive(vpnActive),
      m_canUninstall(canUninstallNetworkService),
      m_isUninstalling(isUninstallingNetworkService),
      m_onUninstall(std::move(onUninstallNetworkService)),
      m_services(std::move(services))
{
    setWindowTitle(localized("Settings", "Settings title"));
    // The size never follows the content: header and divider keep their place at the top, and a
    // longer app list scrolls beneath them.
    setFixedSize(420, 520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_done = addSheetHeader(column, this, localized("Settings", "Settings title"), TarvoUI::TextStyle::title3,
                            localized("Done", "Done"), QMargins(16, 12, 16, 12));
    column->addWidget(new Divider);

    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);
    const QFont callout = TarvoUI::font(TarvoUI::TextStyle::callout);
    m_introTexts << new SheetText(localized("If you browse the web, disable WebRTC in the browser (or use a WebRTC "
                                            "leak-protection setting/extension). Otherwise the browser may expose "
                                            "your real IP even while Tarvo is connected.",
                                            "Settings WebRTC browser tip"),
                                  callout, TextTone::secondary)
                 << new SheetText(localized("Installed apps are listed first. Tap Check to review settings that "
                                            "affect use from mainland China.",
                                            "Settings apps hint"),
                                  callout, TextTone::secondary)
                 << new SheetText(localized("Apps", "Settings apps section"),
                                  TarvoUI::font(TarvoUI::TextStyle::headline));
    // Adding to the layout makes the content widget the Qt parent and owner of each text;
    // m_introTexts merely points at them. std::as_const keeps the loop from detaching the list.
    for (SheetText *text : std::as_const(m_introTexts))
        stack->addWidget(text);

    // Holds the list's place between the intro texts and the divider, so rows added later need no
    // insertion index in the outer layout.
    m_listHost = new QWidget;
    auto *host = new QVBoxLayout(m_listHost);
    host->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_listHost);
    stack->addWidget(new Divider);

    // The removal of the network service.
    auto *removal = new QVBoxLayout;
    removal->setContentsMargins(0, 6, 0, 6);
    removal->setSpacing(6);
    auto *remove = new PlainButton;
    remove->labelLayout()->setSpacing(6);
    auto *removeText = new SheetText(localized("Remove Network Service", "Uninstall helper title"),
                                     TarvoUI::font(TarvoUI::TextStyle::body), TextTone::red);
    removeText->setMaximumLines(1);
    // addLabelWidget makes the text transparent to the mouse, so a click on it lands on the button
    // beneath.
    remove->addLabelWidget(removeText);
    m_spinner = new Spinner(14);
    remove->addLabelWidget(m_spinner);
    // The stretch takes the spare width, which keeps text and spinner at the left while the whole
    // row stays clickable.
    remove->labelLayout()->addStretch(1);
    // The caption is a child widget and the button's own text stays empty, so assistive tools need
    // the name set here.
    remove->setAccessibleName(removeText->text());
    connect(remove, &QAbstractButton::clicked, this, &SettingsSheet::confirmUninstall);
    m_remove = remove;
    removal->addWidget(remove);
    removal->addWidget(new SheetText(localized("Removes the root helper that creates the TUN interface and manages "
                                               "DNS/IPv6. Tarvo TUN cannot connect until you reinstall it. "
                                               "Disconnect first if connected.",
                                               "Uninstall helper hint"),
                                     callout, TextTone::secondary));
    stack->addLayout(removal);
    stack->addWidget(new Divider);

    auto *about = new PlainButton;
    about->labelLayout()->setContentsMargins(0, 6, 0, 6);
    auto *aboutText = new SheetText(localized("About", "About"), TarvoUI::font(TarvoUI::TextStyle::body));
    aboutText->setMaximumLines(1);
    // Stretch 1 gives the caption the free width and pushes the chevron to the right edge.
    about->addLabelWidget(aboutText, 1);
    auto *chevron = new SymbolView(Symbol::chevronRight, QFontMetrics(aboutText->font()).height() - 4);
    chevron->setColorRole(TarvoUI::ColorRole::secondary);
    about->addLabelWidget(chevron);
    about->setAccessibleName(aboutText->text());
    connect(about, &QAbstractButton::clicked, this, &SettingsSheet::presentAbout);
    m_about = about;
    stack->addWidget(about);
    stack->addStretch(1);

    // Stretch 1 hands the scroll area the height that header and divider leave of the 520. The
    // area takes ownership of the content widget.
    column->addWidget(sheetScrollArea(content), 1);
    // Must come after m_remove and m_spinner are created: both are dereferenced there and have no
    // initial value before that.
    syncRemoval();
}

SettingsSheet::~SettingsSheet() = default;

// Reads the controller's state once for the constructor, then subscribes to its changes. The view
// model must not be null, as it is dereferenced at once.
SettingsSheet *SettingsSheet::forController(AppViewModel *viewModel, Services services, QWidget *parent)
{
    QPointer<AppViewModel> vm(viewModel);
    auto *sheet = new SettingsSheet(
        viewModel->connectionState().isConnected(), viewModel->canUninstallDaemon(),
        viewModel->isUninstallingDaemon(),
        [vm] {
            // The callback is stored in the sheet and is not tied to a connection, so it checks
            // the guarded pointer: with the controller gone, confirming does nothing.
            if (vm)
                vm->uninstallDaemon();
        },
        std::move(services), parent);
    // With the sheet as context object, Qt drops these connections when either side is destroyed.
    // The raw viewModel pointer is therefore valid whenever a lambda runs, as it is the sender.
    connect(viewModel, &AppViewModel::connectionStateChanged, sheet,
            [sheet, viewModel] { sheet->setVpnActive(viewModel->connectionState().isConnected()); });
    connect(viewModel, &AppViewModel::canUninstallDaemonChanged, sheet,
            [sheet, viewModel] { sheet->setCanUninstallNetworkService(viewModel->canUninstallDaemon()); });
    connect(viewModel, &AppViewModel::isUninstallingDaemonChanged, sheet,
            [sheet, viewModel] { sheet->setIsUninstallingNetworkService(viewModel->isUninstallingDaemon()); });
    return sheet;
}

std::function<QDialog *(AppViewModel *, QWidget *)> SettingsSheet::builder(Services services)
{
    return [services = std::move(services)](AppViewModel *vm, QWidget *parent) -> QDialog * {
        // Passes a copy of the captured services, not a move, so the builder can be called again;
        // the copies share the same lookup and opener objects.
        return forController(vm, services, parent);
    };
}

void SettingsSheet::setVpnActive(bool active)
{
    // Stored as well as forwarded: a check sheet opened later starts from m_vpnActive, while one
    // already open has to be told.
    m_vpnActive = active;
    if (m_checkSheet)
        m_checkSheet->setVpnActive(active);
}

void SettingsSheet::setCanUninstallNetworkService(bool can)
{
    m_canUninstall = can;
    syncRemoval();
}

void SettingsSheet::setIsUninstallingNetworkService(bool uninstalling)
{
    m_isUninstalling = uninstalling;
    syncRemoval();
}

QStringList SettingsSheet::introTexts() const
{
    QStringList texts;
    for (const SheetText *text : m_introTexts)
        texts << text->text();
    return texts;
}

void SettingsSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Once per presentation; the list stays as it is while the sheet is open.
    if (!m_filled) {
        // Show events can come more than once for one dialog; without this flag fillStatuses would
        // append a second set of rows. Fresh statuses need a new sheet.
        m_filled = true;
        fillStatuses();
    }
}

// Without a lookup the status list is empty: no rows or dividers appear, and Tab goes from Done
// straight to the removal button.
void SettingsSheet::fillStatuses()
{
    m_statuses = m_services.installedApplications
                     ? MacForeignAppInstallDetector::statuses(*m_services.installedApplications)
                     : QList<MacForeignAppStatus>();
    const QFont body = TarvoUI::font(TarvoUI::TextStyle::body);
    // "Check" at the small control size; every row is as tall as one with
    // the button, so installed and missing apps line up evenly.
    const QFont small = TarvoUI::font(TarvoUI::TextStyle::subheadline);
    const QFontMetrics smallMetrics(small);
    const int checkHeight = smallMetrics.height() + 6;
    // The 2 * 6 matches the row's top and bottom margins below. With a body height of 16 and a
    // small height of 14, the button is 20 high and the row max(16, 20) + 12 = 32.
    const int rowHeight = qMax(QFontMetrics(body).height(), checkHeight) + 2 * 6;
    // Built apart and shown in one go, so the rows appear together.
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const MacForeignAppStatus &status : std::as_const(m_statuses)) {
        // m_rows grows at the end of each pass, so it is empty only for the first app: three apps
        // get two dividers, none above the first.
        RowView view{status.app.id, nullptr, nullptr, nullptr, !m_rows.isEmpty()};
        if (view.dividerAbove)
            rows->addWidget(new Divider);
        auto *rowWidget = new QWidget;
        rowWidget->setFixedHeight(rowHeight);
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(8);
        view.name = new SheetText(status.app.displayName, body);
        view.name->setMaximumLines(1);
        view.name->setOpacity(status.installed ? 1.0 : 0.45);
        row->addWidget(view.name, 0, Qt::AlignVCenter);
        // Keeps at least 8 points between name and status and takes up the spare width, so buttons
        // and labels line up at the right.
        row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
        if (status.installed) {
            view.check = new QPushButton(localized("Check", "App check"));
            view.check->setFont(small);
            view.check->setFixedSize(smallMetrics.horizontalAdvance(view.check->text()) + 2 * 10, checkHeight);
            // Push buttons in a dialog are auto-default, so Return pressed elsewhere could open a
            // check. This turns that off, and the next call keeps Return working on the focused
            // button.
            view.check->setAutoDefault(false);
            TarvoUI::takeReturnAsClick(view.check);
            // Every row's button reads "Check": a screen reader also says which app.
            view.check->setAccessibleDescription(status.app.displayName);
            // The handler captures its own copy, so a later click does not depend on the loop's
            // reference into m_statuses.
            const ForeignAppDefinition app = status.app;
            connect(view.check, &QPushButton::clicked, this, [this, app] { presentCheck(app); });
            row->addWidget(view.check, 0, Qt::AlignVCenter);
        } else {
            view.notInstalled = new SheetText(localized("Not installed", "App not installed"),
                                              TarvoUI::font(TarvoUI::TextStyle::caption), TextTone::secondary);
            view.notInstalled->setMaximumLines(1);
            // Fixed holds the label at its size hint, so a shortage of width falls on the name.
            view.notInstalled->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            row->addWidget(view.notInstalled, 0, Qt::AlignVCenter);
        }
        rows->addWidget(rowWidget);
        m_rows.append(view);
    }
    m_listHost->layout()->addWidget(list);
    // The dialog's children are already shown when its show event arrives, so this late child
    // needs its own call. It follows addWidget, because without a parent the list would open as a
    // separate window.
    list->show();
    // The rows came last: Tab follows the sheet from top to bottom.
    QWidget *previous = m_done;
    for (const RowView &row : std::as_const(m_rows)) {
        if (row.check) {
            // Each call places one widget right after the previous, so the chain is built in
            // order. With A and C installed and B missing it runs Done, A, C, Remove, About.
            QWidget::setTabOrder(previous, row.check);
            previous = row.check;
        }
    }
    QWidget::setTabOrder(previous, m_remove);
    QWidget::setTabOrder(m_remove, m_about);
}

void SettingsSheet::syncRemoval()
{
    // Both conditions count: a removal in progress disables the button even while uninstalling is
    // still reported as possible.
    m_remove->setEnabled(m_canUninstall && !m_isUninstalling);
    m_spinner->setVisible(m_isUninstalling);
}

void SettingsSheet::confirmUninstall()
{
    // The pointer clears itself when the box is deleted, which WA_DeleteOnClose brings about on
    // closing, so the question can be asked again after Cancel.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(localized("Remove Network Service?", "Uninstall confirm title"));
    box->setText(localized("Remove Network Service?", "Uninstall confirm title"));
    box->setInformativeText(localized("This removes the root helper, its launchd job and logs. DNS and IPv6 "
                                      "settings are restored first. You need to reinstall Tarvo TUN to connect "
                                      "again.",
                                      "Uninstall confirm message"));
    QPushButton *remove = box->addButton(localized("Remove", "Uninstall confirm action"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(localized("Cancel", "Cancel"), QMessageBox::RejectRole);
    // Return must not remove anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Has to precede open(): it changes the window flags, and Qt hides a visible widget when those
    // change.
    attachAlert(box);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        if (clicked != remove)
            return;
        // The sheet goes first; the removal and its outcome belong to the window.
        const std::function<void()> start = m_onUninstall;
        // Closing may lead to the sheet's destruction, so from here on the handler uses only its
        // local copy of the callback, no members.
        reject();
        if (start)
            start();
    });
    m_confirmation = box;
    // Returns at once without a nested event loop; the answer arrives through buttonClicked.
    box->open();
}

void SettingsSheet::presentCheck(const ForeignAppDefinition &app)
{
    if (m_checkSheet)
        return;
    presentSheet(this, m_checkSheet,
                 new MacAppCheckSheet(app, m_vpnActive, m_services.environment, m_services.settingsOpener, this));
}

void SettingsSheet::presentAbout()
{
    if (m_aboutSheet)
        return;
    presentSheet(this, m_aboutSheet, new AboutSheet(this));
}

} // namespace tarvo
