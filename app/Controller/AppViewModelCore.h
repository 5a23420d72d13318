#pragma once

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelDependencies.h"
#include "app/Controller/ControllerTypes.h"
#include "app/Controller/MainThreadStallWatchdog.h"
#include "app/DeviceTimeDiagnosis.h"
#include "app/Persistence/AppStateSaveQueue.h"
#include "app/Persistence/AppStateStore.h"
#include "app/Services/ClipboardSubscriptionSource.h"
#include "app/Tunnel/TunnelDiagnosticsStore.h"
#include "platform/Concurrency/Completion.h"
#include "platform/Concurrency/TaskHandle.h"
#include "platform/Concurrency/TaskSet.h"
#include "TarvoMacCore/AccountExpire.h"
#include "TarvoMacCore/ConnectionState.h"
#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "TarvoMacCore/HealthStatus.h"
#include "TarvoMacCore/NodeDNSResolver.h"
#include "TarvoMacCore/ReferenceDate.h"
#include "TarvoMacCore/TunnelMode.h"
#include "TarvoMacCore/TunnelSessionDisplayPhase.h"
#include "TarvoMacCore/TunnelRuntimeConfiguration.h"
#include "TarvoMacCore/TunnelStatusSnapshot.h"
#include "app/Models/LatencyMeasurement.h"
#include "app/Models/SubscriptionRecord.h"
#include "app/Services/SubscriptionImportResult.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

class Clock;
class CoreEngine;
class SubscriptionImporter;

// The controller's state and flows. The QObject is its face to the window;
// this core holds every field and every flow, and each task the flows start
// holds the core for its run. A flow that is suspended when the QObject goes
// away therefore resumes on live state, sees its task cancelled, and ends
// without anyone observing it. Main thread only.
class AppViewModel::Core : public std::enable_shared_from_this<Core> {
public:
    using Body = std::function<QCoro::Task<>(std::shared_ptr<Core>, CancellationToken)>;
    // A connection operation's body also learns the generation it owns.
    using OperationBody = std::function<QCoro::Task<>(std::shared_ptr<Core>, CancellationToken, qint64 generation)>;

    explicit Core(AppViewModelDependencies deps);
    ~Core();

    // Construction steps after the core is owned (the observers need it).
    void construct(AppViewModel *face);
    // The face is going away: nothing is published any more, every task is
    // cancelled.
    void detach();

    // ---- Fields, in declaration order -------------------------------------
    std::optional<SubscriptionRecord> subscription;
    TunnelMode mode;
    ConnectionState connectionState;
    TunnelSessionDisplayPhase sessionDisplayPhase;
    HealthStatus healthStatus = HealthStatus::unknown;
    QList<DiagnosticLogEntry> diagnostics;
    bool isImporting = false;
    bool isRefreshingSubscription = false;
    bool isImportPrepInFlight = false;
    bool isTestingLatency = false;
    QString importURLText;
    std::optional<UserNoticeAlert> noticeAlert;
    bool isImportSheetPresented = false;
    bool isCoreLogSheetPresented = false;
    std::optional<QString> statusInfoMessage;
    std::optional<bool> currentNodeAvailable;
    double lastTimeHintShownAt = -1e300; // Unix seconds; the distant past
    TaskHandle<void> connectWatchdogTask;
    // The connect's hold on the stall watchdog, released with the watchdog.
    MainThreadStallWatchdog::Arm connectStallArm;
    // constants
    AppViewModelDependencies deps;
    AppStateStore stateStore;
    std::shared_ptr<SubscriptionImporter> importer;
    std::shared_ptr<const ClipboardTextSource> clipboardText;
    ClipboardSubscriptionSource clipboardSource;
    std::shared_ptr<CoreEngine> proxyEngine;
    TunnelDiagnosticsStore tunnelDiagnosticsStore;
    TaskHandle<void> launchBootstrapTask;
    bool launchBootstrapFinished = false;
    TaskHandle<void> statusInfoDismissTask;
    // Publishes again at each new day of the account's zone, when the
    // expiry tone may change with nothing else changing.
    TaskHandle<void> accountExpireDayTask;
    void followAccountExpireDays();
    TaskHandle<void> connectionOperationTask;
    qint64 connectionOperationGeneration = 0;
    // Counts the connection operations begun and the connects run beside
    // the slot: a given-up connect acts on the session only while nothing
    // has started since it began.
    quint64 connectionWorkStarts = 0;
    // The operation a user disconnect superseded: it may still be waiting on
    // the daemon's answer to its start, which the quit waits for.
    TaskHandle<void> supersededOperation;
    // Stops sent to the daemon and not answered yet, and how many were ever
    // sent: a start waits until none is on its way, so no stop of a flow
    // given up meanwhile lands behind it.
    int stopsInFlight = 0;
    quint64 stopsSent = 0;
    std::vector<Completion<void>> stopsAnsweredWaiters;
    TaskHandle<void> deferredSessionAlignTask;
    bool deferredSessionAlignIncludesWake = false;
    bool userWantsProxySession = false;
    // On the monotonic clock: setting the wall clock moves no hold-back.
    std::optional<std::chrono::steady_clock::time_point> lastWakeRecoveryFailureAt;
    bool isUninstallingDaemon = false;
    // The quit is being prepared: no new work starts.
    bool isQuitting = false;

    // Every task of the flows starts here; the face cancels them all.
    TaskSet tasks{QStringLiteral("AppViewModel")};
    AppViewModel *face = nullptr;

    // ---- Publishing (AppViewModelState.cpp) -------------------------------
    // `knownChanged`: the caller changed the record, so the (whole-document)
    // comparison is skipped.
    void setSubscription(std::optional<SubscriptionRecord> value, bool knownChanged = false);
    void setMode(TunnelMode value);
    void setConnectionState(ConnectionState value);
    void setSessionDisplayPhase(TunnelSessionDisplayPhase value);
    void setDiagnostics(QList<DiagnosticLogEntry> value);
    void setIsImporting(bool value);
    void setIsRefreshingSubscription(bool value);
    void setIsImportPrepInFlight(bool value);
    void setIsTestingLatency(bool value);
    void setImportURLText(QString value);
    void setNoticeAlert(std::optional<UserNoticeAlert> value);
    void setIsImportSheetPresented(bool value);
    void setIsCoreLogSheetPresented(bool value);
    void setStatusInfoMessage(std::optional<QString> value);
    void setIsUninstallingDaemon(bool value);
    void setIsQuitting(bool value);
    // Connection state and display phase together (the common pair).
    void setSession(ConnectionState state, TunnelSessionDisplayPhase phase);
    void setConnectionOperationTask(TaskHandle<void> task);
    // The derived values' signals, each only when its value changed.
    void publishDerived();

    // ---- State, log, alert (AppViewModelState.cpp) ------------------------
    // Queues a save of the state (none when the store holds it, or will once
    // the queued saves are written); the completion tells whether it was
    // stored. The encoding and the writes run off the main thread, in order.
    Completion<bool> persist();
    QCoro::Task<bool> persistAndAwait();
    // No save is waiting or being written.
    bool savesSettled() const { return saveQueue->isSettled(); }
    // Ends once every save asked for so far is on disk (the quit awaits it).
    QCoro::Task<> awaitSavesSettled();
    // The user's wish for a session, kept in the field and the stored intent.
    void setUserWantsProxySession(bool wants);
    void appendDiagnostic(DiagnosticCategory category, const QString &message);
    void publishUserAlert(const QString &message);
    double now() const; // Unix seconds
    // Each flow disarms only its own arm, by releasing it.
    MainThreadStallWatchdog::Arm armStallWatchdog(const QString &reason) const;
    void requestTermination() const;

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

    // A named task of the flows, started through the task set.
    TaskHandle<void> startTask(const QString &name, Body body);

    // ---- Connection operations (AppViewModelOperations.cpp) ---------------
    TaskHandle<void> beginConnectionOperation(const QString &name, OperationBody operation);
    // Ends the operation of `generation` early (a successful connect or hot
    // reload), unless a newer one owns the slot by now.
    void releaseConnectionOperation(std::optional<qint64> generation);
    void toggleConnection();
    void supersedeConnectionOperationForUserDisconnect();
    QCoro::Task<> disconnect();
    // Shows connecting and starts the connect's watchdog with it.
    void showConnecting();
    void scheduleConnectWatchdog();
    // Clears `watchdog` when it is still the pending one and the window no
    // longer shows connecting (the end of the operation that started it).
    void endConnectWatchdogOf(const TaskHandle<void> &watchdog);
    // Connects given up by their watchdog so far.
    quint64 connectWatchdogFirings = 0;
    QCoro::Task<> recoverFromAbortedConnectAttempt();
    // Awaits the launch bootstrap when it has not finished.
    QCoro::Task<> awaitLaunchBootstrapIfNeeded();

    // ---- Session display (AppViewModelSessionDisplay.cpp) -----------------
    void applySessionSnapshot(const TunnelStatusSnapshot &snapshot, bool forcePhaseUpdate);
    void reconcileSelectedNodeWithCore(const std::optional<QString> &activeOutboundTag,
                                       const std::optional<QString> &expectedNodeName);
    QCoro::Task<> refreshSessionDisplay(bool forcePhaseUpdate);
    void showStatusInfo(const QString &message);

    // ---- Small helpers (AppViewModelHelpers.cpp) --------------------------
    bool usesChinese() const;
    static QList<DiagnosticLogEntry> deduplicateDiagnosticsPreservingOrder(const QList<DiagnosticLogEntry> &entries);
    static QString makeSubscriptionShortcut(const QUrl &url);

    // ---- Launch, alignment, quit (AppViewModelLaunch.cpp) -----------------
    void bootstrapOnLaunchIfNeeded();
    QCoro::Task<> performLaunchBootstrap();
    void reconcileStaleBusyPhaseOnLaunch();
    QCoro::Task<> alignSessionWithSystem(SessionAlignContext context);
    QCoro::Task<> prepareForTermination();

    // ---- Activation, wake, recovery (AppViewModelWakeRecovery.cpp) --------
    void enqueueDeferredSessionAlign(bool includesSystemWake);
    bool shouldMaintainProxySessionAutomatically(SessionAlignContext context) const;
    void scheduleWakeConnectionRecovery(WakeRecoveryTrigger trigger, SessionAlignContext alignContext);
    // `cancellation`: the recovery's; given up meanwhile, it shows nothing.
    QCoro::Task<> finishWakeRecoveryFailure(CancellationToken cancellation);
    void noteWakeRecoveryFailure();
    bool wakeRecoveryFailedRecently() const;

    // ---- Connect (AppViewModelConnect.cpp) --------------------------------
    // `operationGeneration`: the connection operation the connect runs in;
    // only that operation's slot is freed on success.
    QCoro::Task<> connect(ConnectInvocation invocation, CancellationToken cancellation,
                          std::optional<qint64> operationGeneration);
    bool guardSubscriptionPreflight(bool resetPhaseOnFailure);
    QCoro::Task<> chooseInteractiveFailureAlert(QString errorText);

    // ---- Teardown (AppViewModelTeardown.cpp) ------------------------------
    // `stopCheckBudget`: how long each of its status reads may take before
    // the teardown goes on without the answer.
    QCoro::Task<> forceTeardownToIdle(QString reason, bool interruptInFlight,
                                      std::chrono::nanoseconds waitInFlight,
                                      std::optional<std::chrono::nanoseconds> stopCheckBudget = std::nullopt);
    // The stop check (`ensureTunnelStopped`), waited for at most `budget`.
    QCoro::Task<> stopCheck(std::optional<std::chrono::nanoseconds> budget);
    void clearConnectWatchdog();

    // ---- Import (AppViewModelImport.cpp) ----------------------------------
    QCoro::Task<> ensureDisconnectedBeforeImport();

    // ---- Selection and hot reload (AppViewModelSelection.cpp) -------------
    void updateMode(TunnelMode newMode);
    void selectNode(const QUuid &id);
    void hotReloadToApplySelectionChange(const QString &logMessage, std::optional<TunnelMode> rollbackMode,
                                         std::optional<QUuid> rollbackNodeID);
    QCoro::Task<> performHotReload(std::optional<TunnelMode> rollbackMode, std::optional<QUuid> rollbackNodeID,
                                   CancellationToken cancellation, qint64 generation);

    // ---- Hot-reload rollback (AppViewModelHotReloadRollback.cpp) ----------
    void revertPendingSelectionChange(std::optional<TunnelMode> rollbackMode, std::optional<QUuid> rollbackNodeID);
    QCoro::Task<bool> rollbackSelectionAfterHotReloadFailure(std::optional<TunnelMode> rollbackMode,
                                                             std::optional<QUuid> rollbackNodeID);

    // ---- Refresh and adoption (AppViewModelRefresh.cpp) -------------------
    void refreshSubscription();
    QCoro::Task<> performRefresh(QString urlText);
    // What adopting a large record needs from its document and nodes, made
    // ahead off the main thread: the resolver list and the stored form of
    // the nodes (SubscriptionRecord::encodeNodes of the record's nodes).
    struct AdoptionPrework {
        NodeDNSResolver::Configuration resolver;
        QByteArray encodedNodes;
        // The document packed, as the record holds it.
        CompactText packed;
        // The document as the save stores it, already a JSON string.
        std::optional<AppStateStore::EncodedRawText> encodedRaw;
    };
    // The host resolver's list, from a document or read ahead; the newest
    // configured wins over a stored document's list still being read.
    quint64 resolverGeneration = 0;
    void configureResolver(const NodeDNSResolver::Configuration &configuration);
    void configureResolver(const std::optional<QByteArray> &document);
    // An import or refresh from its downloaded document to the save of its
    // last log line: the quit waits for it, so the user's last action is
    // stored whole. Past the quit's wait, a document is no longer adopted.
    class AdoptionInFlight {
    public:
        explicit AdoptionInFlight(std::shared_ptr<Core> core);
        ~AdoptionInFlight();
        AdoptionInFlight(const AdoptionInFlight &) = delete;
        AdoptionInFlight &operator=(const AdoptionInFlight &) = delete;

    private:
        std::shared_ptr<Core> m_core;
    };
    int adoptionsInFlight = 0;
    std::vector<Completion<void>> adoptionsEndedWaiters;
    bool adoptionsClosed = false;
    QCoro::Task<> awaitAdoptionsEnded();
    // From a stored or current document, inflated and read off the main thread.
    void configureResolverFromStored(CompactText document);
    // Publishes the record and awaits its save; a save that fails puts the
    // previous record back and alerts.
    QCoro::Task<bool> adoptSubscriptionRecord(SubscriptionRecord record, std::optional<SubscriptionRecord> reverting,
                                              AdoptionPrework prework);
    // Makes the prework of a downloaded document and its nodes as detached work.
    static QCoro::Task<AdoptionPrework> prepareAdoption(QByteArray document, QList<NodeItem> nodes);
    // What the engine starts or reloads for `node` of `record` in the current mode.
    TunnelRuntimeConfiguration runtimeConfiguration(const SubscriptionRecord &record, const NodeItem &node) const;

    // ---- Availability and latency results (AppViewModelAvailability.cpp) --
    void verifyConnectedNodeAvailability(const QString &selectedNodeName);
    QCoro::Task<> performAvailabilityCheck(QString selectedNodeName);
    bool isSelectedProxyActive(const QString &nodeName) const;
    void markLatencyTimeout(const QString &nodeName);
    // The messages of the last ten tunnel diagnostics, one per line; read
    // off the main thread (the file lock may be held).
    QCoro::Task<QString> lastTunnelDiagnosticsText() const;
    // The device clock's explanation of a failure, read with the last tunnel
    // diagnostics; `connected`: the tunnel was up when it failed.
    QCoro::Task<std::optional<DeviceTimeDiagnosis::Result>> diagnoseDeviceTime(bool connected);

    // ---- Latency values (AppViewModelLatency.cpp) --------------------------
    void applyLatencyPartial(const QMap<QString, qint64> &progress);
    void clearLatencyDisplay();

    // ---- Network-service removal (AppViewModelRemoval.cpp) ----------------
    void uninstallDaemon();
    QCoro::Task<> performUninstall(QString scriptPath);

    // ---- Late starts and stops on their way (AppViewModelSupersession.cpp)
    // The tunnel it may have brought up behind a stop is stopped once more
    // when nothing else runs and the window shows no session, so the
    // daemon's last word is a stop. `ownGeneration`: the caller's operation,
    // never waited for.
    QCoro::Task<> stopTunnelStartedLate(std::optional<qint64> ownGeneration);
    // Every stop the flows send goes through these, counted while on its way.
    QCoro::Task<bool> ensureTunnelStopped(bool manageHoldoff);
    QCoro::Task<TunnelStatusSnapshot> disconnectTunnel(bool manageHoldoff);
    // Until no stop is on its way: before a start, before a status read that
    // is acted on.
    QCoro::Task<> awaitStopsAnswered();

    // ---- Import flows (AppViewModelImport.cpp) -----------------------------
    // Tests may stand in for the importer's download; the importer when empty.
    std::function<QCoro::Task<SubscriptionImportResult>(QUrl)> subscriptionDownloadForTesting;
    void disconnectThenTryImportFromClipboardOrPresentSheet();
    void importFromManualURL();
    void importFromScannedCode(const QString &payload);
    // A cancelled import (the controller went away) ends at its next step.
    QCoro::Task<bool> tryImportFromClipboardSilently(CancellationToken cancellation = {});
    QCoro::Task<bool> performImport(QString text, bool silently, CancellationToken cancellation = {});
    // What a failed validation or download shows and logs.
    void applyImportErrorPolicy(const std::exception_ptr &failure, bool silently);

    // ---- Latency test (AppViewModelLatency.cpp) ---------------------------
    // The operation of the latest latency test.
    TaskHandle<void> latencyTestOperation;
    void testAllLatency();
    QCoro::Task<> performLatencyTest(SubscriptionRecord copy, CancellationToken cancellation);
    QCoro::Task<> pollLatencyProgress(CancellationToken cancellation);
    // Positive progress values resolved to node positions (pure, any thread).
    using LatencyUpdates = std::vector<std::pair<qsizetype, qint64>>;
    static LatencyUpdates resolveProgress(const QHash<QString, QList<qsizetype>> &index,
                                          const QMap<QString, qint64> &progress);
    using NodeIndex = QHash<QString, QList<qsizetype>>;
    static NodeIndex buildNodeIndex(const QList<NodeItem> &nodes);
    struct ResolvedProgress {
        QMap<QString, qint64> progress;
        LatencyUpdates updates;
        std::optional<NodeIndex> builtIndex; // when it had to be built for this read
        bool changed = true;                 // differs from the last applied one
    };
    // The progress file, read and resolved off the main thread.
    QCoro::Task<ResolvedProgress> readResolvedProgress();
    void applyLatency(const QList<LatencyMeasurement> &results, const LatencyUpdates &progress);
    // The one writer of latency values: the progress values, then the final
    // results (when given) by node id over them.
    void writeLatencies(const QList<LatencyMeasurement> *results, const LatencyUpdates &progress);

    // ---- Stored-snapshot encoding cache (AppViewModelState.cpp) -----------
    // The subscription as stored, encoded once per change of the record.
    quint64 subscriptionRevision = 1;
    quint64 encodedSubscriptionRevision = 0;
    QByteArray encodedSubscription;
    // A new subscription text's JSON form made ahead, for the save that
    // first stores it; valid for its revision only.
    quint64 encodedRawRevision = 0;
    std::optional<AppStateStore::EncodedRawText> encodedRaw;
    // What the store holds, as last saved or loaded: an unchanged snapshot is
    // not written again. Its lists share the live ones' data while they are
    // unchanged, so comparing is cheap.
    std::optional<AppSnapshot> storedSnapshot;
    quint64 storedSnapshotSave = 0; // the save that set it
    quint64 lastSave = 0;
    std::shared_ptr<AppStateSaveQueue> saveQueue = AppStateSaveQueue::create();
    // The node list's revision then: a list changed since is never compared
    // node by node.
    quint64 storedSnapshotRevision = 0;
    // Node positions by name, for latency results; kept across changes that
    // leave the names as they are.
    const QHash<QString, QList<qsizetype>> &nodeIndexByName();
    QHash<QString, QList<qsizetype>> m_nodeIndexByName;
    quint64 nodeIndexRevision = 0;

private:
    // The derived values as last signalled.
    struct Derived {
        std::optional<QString> selectedNodeName;
        bool canConnect = false;
        bool isSessionInteractionLocked = false;
        bool isConnectionButtonEnabled = false;
        std::optional<QString> statusDetail;
        QString subscriptionShortcut;
        bool isSubscriptionImported = false;
        AccountExpire::Tone accountExpireTone = AccountExpire::Tone::defaultTone;
        QList<DiagnosticLogEntry> appLogs;
        bool canUninstallDaemon = false;
    };
    std::optional<Derived> m_derived;
    Derived computeDerived() const;
};

} // namespace tarvo
