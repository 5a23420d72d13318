#pragma once

#include "app/Services/MacForeignAppStatus.h"
#include "app/Views/AboutSheet.h"
#include "app/Views/MacAppCheckSheet.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>

class QAbstractButton;
class QPushButton;

namespace tarvo {

class AppViewModel;
class InstalledApplicationLookup;
class SheetText;
class Spinner;
class SystemSettingsOpener;

// The settings sheet: the foreign apps with whether each is installed and a
// check for the installed ones, the removal of the network service behind a
// confirmation, and the About sheet. It holds no controller: its owner hands
// it four plain inputs and keeps them current.
class SettingsSheet : public QDialog {
    Q_OBJECT
public:
    // What the sheet asks of the platform; the entry picks the implementations.
    struct Services {
        std::shared_ptr<const InstalledApplicationLookup> installedApplications;
        std::shared_ptr<SystemSettingsOpener> settingsOpener;
        MacAppCheckSheet::EnvironmentSource environment;
    };

    SettingsSheet(bool vpnActive, bool canUninstallNetworkService, bool isUninstallingNetworkService,
                  std::function<void()> onUninstallNetworkService, Services services, QWidget *parent = nullptr);
    ~SettingsSheet() override;

    // A sheet over the controller whose inputs follow its connection state
    // and removal flags while it is open.
    static SettingsSheet *forController(AppViewModel *viewModel, Services services, QWidget *parent);
    // A builder for the main window's sheet hook; each call makes a sheet
    // over the same services.
    static std::function<QDialog *(AppViewModel *, QWidget *)> builder(Services services);

    void setVpnActive(bool active);
    void setCanUninstallNetworkService(bool can);
    void setIsUninstallingNetworkService(bool uninstalling);
    bool vpnActive() const { return m_vpnActive; }

    // The rows shown, filled when the sheet is first shown.
    const QList<MacForeignAppStatus> &statuses() const { return m_statuses; }
    struct RowView {
        QString appID;
        SheetText *name;
        QPushButton *check; // installed apps only
        SheetText *notInstalled; // the others only
        bool dividerAbove;
    };
    const QList<RowView> &rows() const { return m_rows; }
    QPushButton *doneButton() const { return m_done; }
    QAbstractButton *removeButton() const { return m_remove; }
    Spinner *removalSpinner() const { return m_spinner; }
    QAbstractButton *aboutButton() const { return m_about; }
    QMessageBox *uninstallConfirmation() const { return m_confirmation; }
    AboutSheet *aboutSheet() const { return m_aboutSheet; }
    MacAppCheckSheet *checkSheet() const { return m_checkSheet; }
    // The fixed texts above the list, top to bottom.
    QStringList introTexts() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fillStatuses();
    void syncRemoval();
    void confirmUninstall();
    void presentCheck(const ForeignAppDefinition &app);
    void presentAbout();

    bool m_vpnActive;
    bool m_canUninstall;
    bool m_isUninstalling;
    std::function<void()> m_onUninstall;
    Services m_services;
    bool m_filled = false;
    QList<MacForeignAppStatus> m_statuses;
    QList<RowView> m_rows;
    QPushButton *m_done;
    QList<SheetText *> m_introTexts;
    QWidget *m_listHost;
    QAbstractButton *m_remove;
    Spinner *m_spinner;
    QAbstractButton *m_about;
    QPointer<QMessageBox> m_confirmation;
    QPointer<AboutSheet> m_aboutSheet;
    QPointer<MacAppCheckSheet> m_checkSheet;
};

} // namespace tarvo
