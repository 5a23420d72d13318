/*
 * Checks one foreign app against the current environment and lays the report out as a sheet. The
 * constructor and refresh both run the check on the app, the VPN flag and a freshly read
 * environment, store the result in m_report and let rebuild turn it into widgets. Window
 * activation triggers refresh, which leaves the sheet alone when the report is the same. A rebuild
 * replaces the whole scrolled content, so pointers taken from summary, items, tipsHeading or tips
 * last until the next one.
 */
#include "app/Views/MacAppCheckSheet.h"

#include "app/Services/MacForeignAppCopy.h"
#include "app/Services/MacForeignAppSettingsOpener.h"
#include "app/Views/SheetParts.h"
#include "TarvoMacCore/ForeignAppCompatibility.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarvo {

namespace {

// Without a default label the compiler can warn when a severity is added; info, and any value
// outside the list, gets the secondary tone.
TextTone severityTone(CompatibilitySeverity severity)
{
    switch (severity) {
    case CompatibilitySeverity::pass:
        return TextTone::accent;
    case CompatibilitySeverity::warn:
        return TextTone::orange;
    case CompatibilitySeverity::fail:
        return TextTone::red;
    case CompatibilitySeverity::info:
        break;
    }
    return TextTone::secondary;
}

// Decides whether refresh redraws. A report field that rebuild starts to show must be compared
// here too, or its changes would not appear.
bool sameReport(const CompatibilityReport &a, const CompatibilityReport &b)
{
    return a.items == b.items && a.tipIDs == b.tipIDs;
}

} // namespace

MacAppCheckSheet::MacAppCheckSheet(ForeignAppDefinition app, bool vpnActive, EnvironmentSource environment,
                                   std::shared_ptr<SystemSettingsOpener> settingsOpener, QWidget *parent)
    : QDialog(parent),
      m_app(std::move(app)),
      m_vpnActive(vpnActive),
      m_environment(std::move(environment)),
      m_opener(std::move(settingsOpener))
{
    setWindowTitle(m_app.displayName);
    setFixedSize(440, 520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_done = addSheetHeader(column, this, m_app.displayName, TarvoUI::TextStyle::title3,
                            localized("Done", "Done"), QMargins(16, 16, 16, 16));
    column->addWidget(new Divider);
    // The empty widget is a placeholder that rebuild replaces.
    m_scroll = sheetScrollArea(new QWidget);
    column->addWidget(m_scroll, 1);
    // Not done through refresh: that returns early when the new report equals the stored one, and
    // a report equal to the default would leave the sheet without content.
    m_report = ForeignAppCompatibility::run(m_app, m_vpnActive, currentEnvironment());
    rebuild();
}

// Calling an empty std::function throws, so a missing source gives a default environment instead.
ForeignAppEnvironment MacAppCheckSheet::currentEnvironment() const
{
    return m_environment ? m_environment() : ForeignAppEnvironment{};
}

MacAppCheckSheet::~MacAppCheckSheet() = default;

// An unchanged report keeps the widgets and the scroll position. setVpnActive only stores its
// flag, so a new value shows after the next call of this method.
void MacAppCheckSheet::refresh()
{
    CompatibilityReport report = ForeignAppCompatibility::run(m_app, m_vpnActive, currentEnvironment());
    if (sameReport(report, m_report))
        return;
    m_report = std::move(report);
    rebuild();
}

// The first activation after showing also comes through here, so the check runs again soon after
// construction.
bool MacAppCheckSheet::event(QEvent *event)
{
    // Back from the settings program: show what the user changed there.
    if (event->type() == QEvent::WindowActivate)
        refresh();
    return QDialog::event(event);
}

void MacAppCheckSheet::rebuild()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // The lists are emptied first because the widgets they point to are deleted when the new
    // content is set.
    m_items.clear();
    m_tips.clear();
    // Stays null when the report has no tips.
    m_tipsHeading = nullptr;

    m_summary = new SheetText(MacForeignAppCopy::summary(m_report), TarvoUI::font(TarvoUI::TextStyle::callout),
                              TextTone::secondary);
    column->addWidget(m_summary);

    for (const CompatibilityCheckItem &item : std::as_const(m_report.items)) {
        auto *block = new QVBoxLayout;
        block->setSpacing(4);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        // The braces zero the pointers, so openSettings is null for an item that gets no link.
        ItemView view{};
        view.title = new SheetText(MacForeignAppCopy::title(item.titleKey),
                                   TarvoUI::font(TarvoUI::TextStyle::body, TarvoUI::Weight::medium));
        view.title->setMaximumLines(1);
        row->addWidget(view.title, 0, Qt::AlignVCenter);
        // Takes the spare width, pushing the link and severity to the right edge with at least 8
        // pixels after the title.
        row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
        // Only a panel this desktop has is offered.
        if (m_opener && MacForeignAppSettingsOpener::canOpen(item.action, *m_opener)) {
            auto *link = new LinkButton(localized("Open settings", "Open settings"));
            link->setFont(TarvoUI::font(TarvoUI::TextStyle::body));
            // Copied for the lambda, because item refers into m_report, which a later refresh
            // replaces while the connection may still exist.
            const CompatibilityAction action = item.action;
            connect(link, &QAbstractButton::clicked, this,
                    [this, action] { MacForeignAppSettingsOpener::open(action, *m_opener); });
            row->addWidget(link, 0, Qt::AlignVCenter);
            view.openSettings = link;
        }
        view.severity = new SheetText(MacForeignAppCopy::severityLabel(item.severity),
                                      TarvoUI::font(TarvoUI::TextStyle::caption, TarvoUI::Weight::semibold),
                                      severityTone(item.severity));
        view.severity->setMaximumLines(1);
        // Keeps the label at its natural width when the row is short of space.
        view.severity->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(view.severity, 0, Qt::AlignVCenter);
        block->addLayout(row);
        view.detail = new SheetText(MacForeignAppCopy::detail(item.detailKey),
                                    TarvoUI::font(TarvoUI::TextStyle::callout), TextTone::secondary);
        block->addWidget(view.detail);
        column->addLayout(block);
        m_items.append(view);
    }

    if (!m_report.tipIDs.isEmpty()) {
        column->addSpacing(8);
        m_tipsHeading = new SheetText(localized("Please confirm in the app", "Manual tips"),
                                      TarvoUI::font(TarvoUI::TextStyle::headline));
        column->addWidget(m_tipsHeading);
        for (ForeignAppTipID tip : std::as_const(m_report.tipIDs)) {
            auto *line = new SheetText(QStringLiteral("\u2022 ") + MacForeignAppCopy::tip(tip),
                                       TarvoUI::font(TarvoUI::TextStyle::callout), TextTone::secondary);
            column->addWidget(line);
            m_tips.append(line);
        }
    }
    column->addStretch(1);
    // Done last: QScrollArea expects the layout to be in place, and it deletes the previous
    // content here, along with its links and their connections.
    m_scroll->setWidget(content);
}

} // namespace tarvo
