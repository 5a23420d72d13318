#pragma once

#include "app/Controller/AppViewModelDependencies.h"
#include "app/Controller/ControllerTypes.h"
#include "app/Models/SubscriptionRecord.h"
#include "TarvoMacCore/AccountExpire.h"
#include "TarvoMacCore/ConnectionState.h"
#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "TarvoMacCore/TunnelMode.h"
#include "TarvoMacCore/TunnelSessionDisplayPhase.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tarvo {

// The application's single controller. It owns the stores, the importer, the
// engine and every task of the application's flows, and publishes the state
// the window draws: each published field is a property with a change signal
// that fires on a real change only; the derived values are recomputed from
// the fields and signal when they change. Views call the operations; every
// operation returns at once and runs its work as tasks. Main thread only.
class AppViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<tarvo::SubscriptionRecord> subscription READ subscription NOTIFY subscriptionChanged)
    Q_PROPERTY(tarvo::TunnelMode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(tarvo::ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(tarvo::TunnelSessionDisplayPhase sessionDisplayPhase READ sessionDisplayPhase NOTIFY
                   sessionDisplayPhaseChanged)
    Q_PROPERTY(QList<tarvo::DiagnosticLogEntry> diagnostics READ diagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)
    Q_PROPERTY(bool isRefreshingSubscription READ isRefreshingSubscription NOTIFY isRefreshingSubscriptionChanged)
    Q_PROPERTY(bool isImportPrepInFlight READ isImportPrepInFlight NOTIFY isImportPrepInFlightChanged)
    Q_PROPERTY(bool isTestingLatency READ isTestingLatency NOTIFY isTestingLatencyChanged)
    Q_PROPERTY(QString importURLText READ importURLText WRITE setImportURLText NOTIFY importURLTextChanged)
    Q_PROPERTY(std::optional<tarvo::UserNoticeAlert> noticeAlert READ noticeAlert NOTIFY noticeAlertChanged)
    Q_PROPERTY(bool isImportSheetPresented READ isImportSheetPresented WRITE setImportSheetPresented NOTIFY
                   isImportSheetPresentedChanged)
    Q_PROPERTY(bool isCoreLogSheetPresented READ isCoreLogSheetPresented WRITE setCoreLogSheetPresented NOTIFY
                   isCoreLogSheetPresentedChanged)
    Q_PROPERTY(std::optional<QString> statusInfoMessage READ statusInfoMessage NOTIFY statusInfoMessageChanged)
    Q_PROPERTY(bool isUninstallingDaemon READ isUninstallingDaemon NOTIFY isUninstallingDaemonChanged)
    // The quit is being prepared: the window's controls are off and every
    // operation that would start new work is ignored.
    Q_PROPERTY(bool isQuitting READ isQuitting NOTIFY isQuittingChanged)

    Q_PROPERTY(std::optional<QString> selectedNodeName READ selectedNodeName NOTIFY selectedNodeNameChanged)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY canConnectChanged)
    Q_PROPERTY(bool isSessionInteractionLocked READ isSessionInteractionLocked NOTIFY
                   isSessionInteractionLockedChanged)
    Q_PROPERTY(bool isConnectionButtonEnabled READ isConnectionButtonEnabled NOTIFY isConnectionButtonEnabledChanged)
    Q_PROPERTY(std::optional<QString> statusDetail READ statusDetail NOTIFY statusDetailChanged)
    Q_PROPERTY(QString subscriptionShortcut READ subscriptionShortcut NOTIFY subscriptionShortcutChanged)
    Q_PROPERTY(bool isSubscriptionImported READ isSubscriptionImported NOTIFY isSubscriptionImportedChanged)
    Q_PROPERTY(tarvo::AccountExpire::Tone accountExpireTone READ accountExpireTone NOTIFY accountExpireToneChanged)
    Q_PROPERTY(QList<tarvo::DiagnosticLogEntry> appLogs READ appLogs NOTIFY appLogsChanged)
    Q_PROPERTY(bool canUninstallDaemon READ canUninstallDaemon NOTIFY canUninstallDaemonChanged)

public:
    class Core;

    // Loads the stored snapshot, configures the host resolver, reads the
    // session intent and subscribes to the system events.
    explicit AppViewModel(AppViewModelDependencies dependencies, QObject *parent = nullptr);
    // Cancels every task; flows still suspended end on their own without
    // publishing anything.
    ~AppViewModel() override;

    // Published fields.
    const std::optional<SubscriptionRecord> &subscription() const;
    TunnelMode mode() const;
    const ConnectionState &connectionState() const;
    const TunnelSessionDisplayPhase &sessionDisplayPhase() const;
    const QList<DiagnosticLogEntry> &diagnostics() const;
    bool isImporting() const;
    bool isRefreshingSubscription() const;
    bool isImportPrepInFlight() const;
    bool isTestingLatency() const;
    const QString &importURLText() const;
    const std::optional<UserNoticeAlert> &noticeAlert() const;
    bool isImportSheetPresented() const;
    bool isCoreLogSheetPresented() const;
    const std::optional<QString> &statusInfoMessage() const;
    bool isUninstallingDaemon() const;
    bool isQuitting() const;

    // Derived values.
    std::optional<QString> selectedNodeName() const;
    bool canConnect() const;
    bool isSessionInteractionLocked() const;
    bool isConnectionButtonEnabled() const;
    std::optional<QString> statusDetail() const;
    QString subscriptionShortcut() const;
    bool isSubscriptionImported() const;
    AccountExpire::Tone accountExpireTone() const;
    QList<DiagnosticLogEntry> appLogs() const;
    bool canUninstallDaemon() const;

    // Operations of the window and its sheets.
    void bootstrapOnLaunchIfNeeded();
    void toggleConnection();
    void updateMode(TunnelMode mode);
    void selectNode(const QUuid &id);
    void refreshSubscription();
    void uninstallDaemon();
    void setImportURLText(const QString &text);
    void setImportSheetPresented(bool presented);
    void setCoreLogSheetPresented(bool presented);
    // The window dismissed the alert.
    void dismissNoticeAlert();

    // The quit path: tears the session down, waiting a bounded time for an
    // operation in flight. The caller bounds the whole.
    QCoro::Task<> prepareForTermination();

    // ---- Import, latency test and log text --------------------------------
    // The "+" button: opens the import sheet at once, tears a running
    // session down and tries a subscription URL from the clipboard silently.
    void disconnectThenTryImportFromClipboardOrPresentSheet();
    // The import sheet's URL field and a decoded QR payload.
    void importFromManualURL();
    void importFromScannedCode(const QString &payload);
    // The node list's latency button.
    void testAllLatency();
    // "HH:mm:ss [category] message" in the user's time zone.
    static QString coreLogLine(const DiagnosticLogEntry &entry);
    // The visible log, one line per entry, newest first.
    QString appLogsPlainText() const;

    // Tests reach the flows and the plain fields through the core.
    Core &coreForTesting() const { return *d; }

signals:
    void subscriptionChanged();
    void modeChanged();
    void connectionStateChanged();
    void sessionDisplayPhaseChanged();
    void diagnosticsChanged();
    void isImportingChanged();
    void isRefreshingSubscriptionChanged();
    void isImportPrepInFlightChanged();
    void isTestingLatencyChanged();
    void importURLTextChanged();
    void noticeAlertChanged();
    void isImportSheetPresentedChanged();
    void isCoreLogSheetPresentedChanged();
    void statusInfoMessageChanged();
    void isUninstallingDaemonChanged();
    void isQuittingChanged();

    void selectedNodeNameChanged();
    void canConnectChanged();
    void isSessionInteractionLockedChanged();
    void isConnectionButtonEnabledChanged();
    void statusDetailChanged();
    void subscriptionShortcutChanged();
    void isSubscriptionImportedChanged();
    void accountExpireToneChanged();
    void appLogsChanged();
    void canUninstallDaemonChanged();

private:
    std::shared_ptr<Core> d;
};

} // namespace tarvo
