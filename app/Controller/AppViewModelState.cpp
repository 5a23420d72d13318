// Published state, the stored snapshot, the in-application log, the one
// alert and the values the window derives from the fields.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/MainThreadStallWatchdog.h"
#include "platform/ApplicationTermination.h"
#include "platform/Clock.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/MacUserProxySessionIntentStore.h"

#include <QCoreApplication>
#include <QDateTime>

namespace tarvo {

namespace {
// Keeps the fields behind the window and tells it about changes: a setter stores the new value,
// emits its signal and calls publishDerived, which compares freshly computed values with the last
// set and signals only the differences. The subscription revision links setSubscription to
// persist, which uses it to decide whether encoded nodes and raw text still belong to the current
// list. Log entries and alerts pass through the same setters. Background work goes through
// startTask, which holds a reference to the core so that it outlives its tasks.
constexpr qsizetype maximumDiagnostics = 50;
}

// ---- Publishing -----------------------------------------------------------

#define TARVO_PUBLISH(field, signal)                                                                                 \
    do {                                                                                                             \
        if (field == value)                                                                                          \
            return;                                                                                                  \
        field = std::move(value);                                                                                    \
        if (face)                                                                                                    \
            emit face->signal();                                                                                     \
        publishDerived();                                                                                            \
    } while (false)

// An equal value is ignored unless knownChanged is true, which skips the comparison and publishes
// regardless. A list with equal content but separate storage still raises the revision; that costs
// one more encoding but cannot reuse an outdated one.
void AppViewModel::Core::setSubscription(std::optional<SubscriptionRecord> value, bool knownChanged)
{
    if (!knownChanged && subscription == value)
        return;
    // The stored form of the nodes is kept until the node list itself changes
    // (a new selection shares the old list).
    if (!subscription || !value || !subscription->nodes.isSharedWith(value->nodes))
        ++subscriptionRevision;
    // Worked out before the move below, while old and new can both be read. The accountExpire
    // comparison is reached only when both are present, so value is not dereferenced while empty.
    const bool expiryChanged = subscription.has_value() != value.has_value()
        || (subscription && subscription->accountExpire != value->accountExpire);
    subscription = std::move(value);
    if (face)
        emit face->subscriptionChanged();
    publishDerived();
    // Runs last because it reads the expiry from the subscription just stored.
    if (expiryChanged)
        followAccountExpireDays();
}

void AppViewModel::Core::setMode(TunnelMode value) { TARVO_PUBLISH(mode, modeChanged); }
void AppViewModel::Core::setConnectionState(ConnectionState value) { TARVO_PUBLISH(connectionState, connectionStateChanged); }
void AppViewModel::Core::setSessionDisplayPhase(TunnelSessionDisplayPhase value)
{
    TARVO_PUBLISH(sessionDisplayPhase, sessionDisplayPhaseChanged);
}
void AppViewModel::Core::setDiagnostics(QList<DiagnosticLogEntry> value) { TARVO_PUBLISH(diagnostics, diagnosticsChanged); }
void AppViewModel::Core::setIsImporting(bool value) { TARVO_PUBLISH(isImporting, isImportingChanged); }
void AppViewModel::Core::setIsRefreshingSubscription(bool value)
{
    TARVO_PUBLISH(isRefreshingSubscription, isRefreshingSubscriptionChanged);
}
void AppViewModel::Core::setIsImportPrepInFlight(bool value) { TARVO_PUBLISH(isImportPrepInFlight, isImportPrepInFlightChanged); }
void AppViewModel::Core::setIsTestingLatency(bool value) { TARVO_PUBLISH(isTestingLatency, isTestingLatencyChanged); }
void AppViewModel::Core::setImportURLText(QString value) { TARVO_PUBLISH(importURLText, importURLTextChanged); }
void AppViewModel::Core::setNoticeAlert(std::optional<UserNoticeAlert> value) { TARVO_PUBLISH(noticeAlert, noticeAlertChanged); }
void AppViewModel::Core::setIsImportSheetPresented(bool value)
{
    TARVO_PUBLISH(isImportSheetPresented, isImportSheetPresentedChanged);
}
void AppViewModel::Core::setIsCoreLogSheetPresented(bool value)
{
    TARVO_PUBLISH(isCoreLogSheetPresented, isCoreLogSheetPresentedChanged);
}
void AppViewModel::Core::setStatusInfoMessage(std::optional<QString> value)
{
    TARVO_PUBLISH(statusInfoMessage, statusInfoMessageChanged);
}
void AppViewModel::Core::setIsUninstallingDaemon(bool value) { TARVO_PUBLISH(isUninstallingDaemon, isUninstallingDaemonChanged); }
void AppViewModel::Core::setIsQuitting(bool value) { TARVO_PUBLISH(isQuitting, isQuittingChanged); }

#undef TARVO_PUBLISH

// These are two separate publications: handlers of the first signal can see the new state beside
// the old phase.
void AppViewModel::Core::setSession(ConnectionState state, TunnelSessionDisplayPhase phase)
{
    setConnectionState(std::move(state));
    setSessionDisplayPhase(std::move(phase));
}

// The slot has no signal of its own, but it feeds isSessionInteractionLocked, so the derived
// values must be recomputed whenever it changes.
void AppViewModel::Core::setConnectionOperationTask(TaskHandle<void> task)
{
    connectionOperationTask = std::move(task);
    publishDerived();
}

// A new derived value needs an entry here and a comparison in publishDerived; without the second,
// the window is not told when it changes.
AppViewModel::Core::Derived AppViewModel::Core::computeDerived() const
{
    Derived v;
    v.selectedNodeName = selectedNodeName();
    v.canConnect = canConnect();
    v.isSessionInteractionLocked = isSessionInteractionLocked();
    v.isConnectionButtonEnabled = isConnectionButtonEnabled();
    v.statusDetail = statusDetail();
    v.subscriptionShortcut = subscriptionShortcut();
    v.isSubscriptionImported = isSubscriptionImported();
    v.accountExpireTone = accountExpireTone();
    v.appLogs = appLogs();
    v.canUninstallDaemon = canUninstallDaemon();
    return v;
}

void AppViewModel::Core::publishDerived()
{
    Derived next = computeDerived();
    // The first call, or a call without a window object, only records a baseline and emits
    // nothing.
    if (!m_derived || !face) {
        m_derived = std::move(next);
        return;
    }
    // The new set is copied in rather than moved, since the comparisons below still need it.
    // Storing it before the first emit means a handler that changes a field, and so re-enters this
    // method, compares against current values.
    Derived previous = std::exchange(*m_derived, next);
    AppViewModel *f = face;
    if (previous.selectedNodeName != next.selectedNodeName)
        emit f->selectedNodeNameChanged();
    if (previous.canConnect != next.canConnect)
        emit f->canConnectChanged();
    if (previous.isSessionInteractionLocked != next.isSessionInteractionLocked)
        emit f->isSessionInteractionLockedChanged();
    if (previous.isConnectionButtonEnabled != next.isConnectionButtonEnabled)
        emit f->isConnectionButtonEnabledChanged();
    if (previous.statusDetail != next.statusDetail)
        emit f->statusDetailChanged();
    if (previous.subscriptionShortcut != next.subscriptionShortcut)
        emit f->subscriptionShortcutChanged();
    if (previous.isSubscriptionImported != next.isSubscriptionImported)
        emit f->isSubscriptionImportedChanged();
    if (previous.accountExpireTone != next.accountExpireTone)
        emit f->accountExpireToneChanged();
    if (previous.appLogs != next.appLogs)
        emit f->appLogsChanged();
    if (previous.canUninstallDaemon != next.canUninstallDaemon)
        emit f->canUninstallDaemonChanged();
}

// ---- Stored snapshot ------------------------------------------------------

Completion<bool> AppViewModel::Core::persist()
{
    AppSnapshot snapshot;
    snapshot.subscription = subscription;
    snapshot.mode = mode;
    // A busy state is never stored: a relaunch must not start busy.
    snapshot.connectionState = connectionState.isBusy() ? ConnectionState::idle() : connectionState;
    snapshot.healthStatus = HealthStatus::unknown;
    snapshot.diagnostics = diagnostics;
    if (storedSnapshot && storedSnapshotRevision == subscriptionRevision && *storedSnapshot == snapshot)
        return saveQueue->newest();

    // What the writer needs, shared with the main thread's lists: the node
    // list is encoded there when it changed since its last encoding.
    const quint64 revision = subscriptionRevision;
    const quint64 save = ++lastSave;
    std::optional<QByteArray> nodesReady;
    if (subscription && encodedSubscriptionRevision == revision)
        nodesReady = encodedSubscription;
    std::optional<AppStateStore::EncodedRawText> raw;
    if (subscription && encodedRaw && encodedRawRevision == revision)
        raw = encodedRaw;
    else
        encodedRaw.reset(); // made for a record since replaced: a save inflates the packed text instead
    auto encoded = std::make_shared<QByteArray>();
    AppSnapshot stored = snapshot;
    auto write = [store = stateStore, keepAlive = deps.preferences, snapshot = std::move(stored),
                  nodesReady = std::move(nodesReady), raw = std::move(raw), encoded]() mutable {
        try {
            if (snapshot.subscription)
                *encoded = nodesReady ? *nodesReady : SubscriptionRecord::encodeNodes(snapshot.subscription->nodes);
        } catch (const JsonEncodingError &) {
            return false;
        }
        return store.save(snapshot, *encoded, raw ? &*raw : nullptr);
    };
    auto done = [weak = weak_from_this(), revision, save, encoded](bool saved) {
        const std::shared_ptr<Core> self = weak.lock();
        if (!self)
            return;
        if (!encoded->isEmpty() && self->subscriptionRevision == revision
            && self->encodedSubscriptionRevision != revision) {
            self->encodedSubscription = *encoded;
            self->encodedSubscriptionRevision = revision;
        }
        if (saved && self->encodedRaw && self->encodedRawRevision == revision)
            self->encodedRaw.reset(); // stored now; later saves leave the text alone
        if (!saved && self->storedSnapshotSave == save)
            self->storedSnapshot.reset(); // what the store holds is not known now
    };
    storedSnapshot = std::move(snapshot);
    storedSnapshotRevision = revision;
    storedSnapshotSave = save;
    return saveQueue->enqueue(std::move(write), std::move(done));
}

QCoro::Task<bool> AppViewModel::Core::persistAndAwait()
{
    const Completion<bool> saving = persist();
    const bool saved = co_await saving;
    co_return saved;
}

QCoro::Task<> AppViewModel::Core::awaitSavesSettled()
{
    const std::shared_ptr<AppStateSaveQueue> queue = saveQueue;
    auto settling = queue->settled();
    co_await settling;
}

// The wish is written to its own store at once and is not part of the snapshot, so it does not
// depend on persist.
void AppViewModel::Core::setUserWantsProxySession(bool wants)
{
    userWantsProxySession = wants;
    MacUserProxySessionIntentStore::setWantsSession(wants);
}

// ---- Log and alert --------------------------------------------------------

void AppViewModel::Core::appendDiagnostic(DiagnosticCategory category, const QString &message)
{
    // Works on a copy, because setDiagnostics compares with the current list and would see no
    // change if that list were edited in place.
    QList<DiagnosticLogEntry> next = diagnostics;
    DiagnosticLogEntry entry;
    // Each entry gets its own ID, so repeated messages remain separate entries here; appLogs
    // removes duplicates only for display.
    entry.id = QUuid::createUuid();
    entry.timestamp = ReferenceDate::fromUnixSeconds(now());
    entry.category = rawValue(category);
    entry.message = message;
    next.prepend(std::move(entry));
    // New entries go to the front, so trimming drops the oldest: a full list of 50 grows to 51 and
    // loses its last entry.
    if (next.size() > maximumDiagnostics)
        next.resize(maximumDiagnostics);
    setDiagnostics(std::move(next));
}

void AppViewModel::Core::publishUserAlert(const QString &message)
{
    // Repeating the message already on display does not replace the alert. Once it has been
    // cleared, the same text can be shown again.
    if (noticeAlert && noticeAlert->message == message)
        return;
    setNoticeAlert(UserNoticeAlert{QUuid::createUuid(), message});
}

// ---- Small helpers --------------------------------------------------------

double AppViewModel::Core::now() const
{
    return deps.clock->unixSecondsNow();
}

MainThreadStallWatchdog::Arm AppViewModel::Core::armStallWatchdog(const QString &reason) const
{
    if (!deps.armStallWatchdog)
        return MainThreadStallWatchdog::arm(reason);
    deps.armStallWatchdog(reason);
    return MainThreadStallWatchdog::Arm(deps.disarmStallWatchdog ? deps.disarmStallWatchdog : [] {});
}

// Does nothing when no termination dependency was supplied, so callers must still return properly
// afterwards.
void AppViewModel::Core::requestTermination() const
{
    if (deps.termination)
        deps.termination->requestTermination();
}

// ---- Derived values -------------------------------------------------------

std::optional<QString> AppViewModel::Core::selectedNodeName() const
{
    if (!subscription)
        return std::nullopt;
    const std::optional<NodeItem> node = subscription->selectedNode();
    if (!node)
        return std::nullopt;
    return node->name;
}

bool AppViewModel::Core::canConnect() const
{
    return subscription && subscription->selectedNode() && !sessionDisplayPhase.isBusy() && !isImporting
           && !isImportPrepInFlight && !isImportSheetPresented
           // A removal in progress locks connecting too.
           && !isUninstallingDaemon && !isQuitting;
}

bool AppViewModel::Core::isSessionInteractionLocked() const
{
    return sessionDisplayPhase.isBusy() || isTestingLatency || isImporting || isImportPrepInFlight
           || isImportSheetPresented || connectionOperationTask.isValid() || isUninstallingDaemon || isQuitting;
}

bool AppViewModel::Core::isConnectionButtonEnabled() const
{
    if (sessionDisplayPhase.isBusy() || isQuitting)
        return false;
    if (sessionDisplayPhase.isProxyActive())
        return true;
    return canConnect();
}

std::optional<QString> AppViewModel::Core::statusDetail() const
{
    return sessionDisplayPhase.failureText();
}

QString AppViewModel::Core::subscriptionShortcut() const
{
    if (!subscription)
        return localized("Not Imported", "Subscription shortcut when none imported");
    return makeSubscriptionShortcut(subscription->sourceURL);
}

bool AppViewModel::Core::isSubscriptionImported() const
{
    return subscription.has_value();
}

// A missing subscription and an expiry that cannot be parsed both give the default tone.
AccountExpire::Tone AppViewModel::Core::accountExpireTone() const
{
    if (!subscription)
        return AccountExpire::Tone::defaultTone;
    const std::optional<AccountExpire::Date> date = AccountExpire::parse(subscription->accountExpire);
    if (!date)
        return AccountExpire::Tone::defaultTone;
    const QDateTime today = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now() * 1000.0), Qt::UTC);
    return AccountExpire::tone(AccountExpire::remainDays(*date, today));
}

QList<DiagnosticLogEntry> AppViewModel::Core::appLogs() const
{
    QList<DiagnosticLogEntry> shown;
    // Entries of other categories, such as tunnel, stay in diagnostics and in the stored snapshot;
    // they are only left out of this view. Filtering comes first, so hidden entries take no part
    // in the duplicate check.
    for (const DiagnosticLogEntry &entry : diagnostics) {
        if (entry.category == QLatin1String("app") || entry.category == QLatin1String("importSuccess")
            || entry.category == QLatin1String("connectivity"))
            shown.append(entry);
    }
    return deduplicateDiagnosticsPreservingOrder(shown);
}

bool AppViewModel::Core::canUninstallDaemon() const
{
    if (isUninstallingDaemon || isQuitting)
        return false;
    switch (sessionDisplayPhase.kind()) {
    case TunnelSessionDisplayPhase::Kind::failed:
    case TunnelSessionDisplayPhase::Kind::idle:
    case TunnelSessionDisplayPhase::Kind::extensionReady:
        return true;
    default:
        return false;
    }
}

// ---- Tasks ----------------------------------------------------------------

namespace {

// Holds the core for a task's run and lets go of it on a later turn, so the
// core (and its task set) is never destroyed inside the set's own
// bookkeeping of the finishing task.
class HeldCore {
public:
    explicit HeldCore(std::shared_ptr<AppViewModel::Core> core) : m_core(std::move(core)) {}
    HeldCore(const HeldCore &) = default;
    // A moved-from holder has an empty pointer, so its destructor posts nothing.
    HeldCore(HeldCore &&) = default;
    // The reference moves into the posted closure, so this holder's share is dropped there and not
    // here. When the condition fails, ordinary member destruction releases it immediately.
    ~HeldCore()
    {
        // At exit there is no later turn: let go at once.
        if (m_core && QCoreApplication::instance() && !QCoreApplication::closingDown())
            postToMainThread([core = std::move(m_core)]() mutable { core.reset(); });
    }
    const std::shared_ptr<AppViewModel::Core> &get() const { return m_core; }

private:
    std::shared_ptr<AppViewModel::Core> m_core;
};

} // namespace

// The core must already be owned by a shared_ptr, or shared_from_this throws. The task set belongs
// to the core while the started callable holds the core, so that reference lasts until the
// callable is destroyed.
TaskHandle<void> AppViewModel::Core::startTask(const QString &name, Body body)
{
    HeldCore held(shared_from_this());
    return tasks.start<void>(name, [held = std::move(held), body = std::move(body)](CancellationToken token) {
        return body(held.get(), std::move(token));
    });
}

} // namespace tarvo
