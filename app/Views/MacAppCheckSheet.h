#pragma once

#include "TarvoMacCore/CompatibilityReport.h"
#include "TarvoMacCore/ForeignAppDefinition.h"
#include "TarvoMacCore/ForeignAppEnvironment.h"

#include <QDialog>

#include <functional>
#include <memory>

class QAbstractButton;
class QPushButton;
class QScrollArea;

namespace tarvo {

class SheetText;
class SystemSettingsOpener;

// The environment check of one foreign app: a summary, one block per
// finding with its severity and, where one fits, a link to the settings
// panel that changes it, then the app's tips. The check runs afresh each
// time the sheet is built and whenever it becomes active again, so a
// setting changed meanwhile shows at once.
class MacAppCheckSheet : public QDialog {
    Q_OBJECT
public:
    using EnvironmentSource = std::function<ForeignAppEnvironment()>;

    MacAppCheckSheet(ForeignAppDefinition app, bool vpnActive, EnvironmentSource environment,
                     std::shared_ptr<SystemSettingsOpener> settingsOpener, QWidget *parent = nullptr);
    ~MacAppCheckSheet() override;

    const ForeignAppDefinition &app() const { return m_app; }
    bool vpnActive() const { return m_vpnActive; }
    void setVpnActive(bool active) { m_vpnActive = active; }
    const CompatibilityReport &report() const { return m_report; }

    // Runs the check again and redraws when its result changed.
    void refresh();

    struct ItemView {
        SheetText *title;
        QAbstractButton *openSettings; // null when the item offers nothing to open
        SheetText *severity;
        SheetText *detail;
    };
    QPushButton *doneButton() const { return m_done; }
    SheetText *summary() const { return m_summary; }
    const QList<ItemView> &items() const { return m_items; }
    SheetText *tipsHeading() const { return m_tipsHeading; }
    const QList<SheetText *> &tips() const { return m_tips; }

protected:
    bool event(QEvent *event) override;

private:
    ForeignAppEnvironment currentEnvironment() const;
    void rebuild();

    ForeignAppDefinition m_app;
    bool m_vpnActive;
    EnvironmentSource m_environment;
    std::shared_ptr<SystemSettingsOpener> m_opener;
    CompatibilityReport m_report;
    QPushButton *m_done;
    QScrollArea *m_scroll;
    SheetText *m_summary = nullptr;
    QList<ItemView> m_items;
    SheetText *m_tipsHeading = nullptr;
    QList<SheetText *> m_tips;
};

} // namespace tarvo
