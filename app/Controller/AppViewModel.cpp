/*
 * Builds the core behind the view model, restores the stored state into it and forwards the
 * window's calls to it. Construction takes two steps: the Core constructor completes the
 * dependencies, then construct() loads the state and connects the system events. The face holds
 * the core by shared_ptr, event handlers hold it weakly, and the termination flow takes a strong
 * reference of its own, so the core can outlive the face. Requests to connect, change mode, select
 * a node, refresh or uninstall are dropped once quitting has begun.
 */
#include "app/Controller/AppViewModel.h"

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"
#include "app/Services/SubscriptionImporter.h"
#include "app/DeviceTimeDiagnosis.h"
#include "platform/ClipboardTextSource.h"
#include "platform/Clock.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/FreedMemory.h"
#include "platform/SystemEvents.h"
#include "TarvoMacCore/MacUserProxySessionIntentStore.h"
#include "TarvoMacCore/NodeDNSResolver.h"

#include <stdexcept>

namespace tarvo {

namespace {

// Stands in when the entry gives no clipboard.
class NoClipboardText final : public ClipboardTextSource {
public:
    std::optional<QString> plainText() const override { return std::nullopt; }
};

// Fills the gaps in the dependencies and throws when preferences or engine is missing, as neither
// has a default. The order matters, because later defaults are built from earlier ones.
AppViewModelDependencies completed(AppViewModelDependencies deps)
{
    if (!deps.preferences || !deps.engine)
        throw std::invalid_argument("AppViewModel needs the user defaults and an engine");
    // The system clock is not owned here, so the deleter does nothing; the default one would try
    // to delete an object that was never handed over.
    if (!deps.clock)
        deps.clock = std::shared_ptr<const Clock>(&Clock::system(), [](const Clock *) {});
    // Dereferences the clock, so this has to follow the clock's own default. The other way round,
    // an entry without a clock would dereference null.
    if (!deps.deviceTime)
        deps.deviceTime = std::make_shared<DeviceTimeDiagnosis>(DeviceTimeDiagnosis::defaultProbeURLs(), *deps.clock);
    if (!deps.clipboard)
        deps.clipboard = std::make_shared<NoClipboardText>();
    if (!deps.importer)
        deps.importer = std::make_shared<SubscriptionImporter>(*deps.preferences);
    return deps;
}

} // namespace

// ---- Core construction ----------------------------------------------------

AppViewModel::Core::Core(AppViewModelDependencies dependencies)
    : deps(completed(std::move(dependencies)))
    , stateStore(*deps.preferences)
    , importer(deps.importer)
    , clipboardText(deps.clipboard)
    , clipboardSource(*clipboardText)
    , proxyEngine(deps.engine)
    , tunnelDiagnosticsStore(deps.tunnelDiagnosticsFileName)
{
}

AppViewModel::Core::~Core() = default;

// The second step of construction. It must run once a shared_ptr owns the core: inside the
// constructor weak_from_this() gives an empty pointer, and the handlers connected below could
// never lock it. A storedSnapshot function from the dependencies is taken out, called once and
// dropped; without one the state store is loaded.
void AppViewModel::Core::construct(AppViewModel *owner)
{
    // The stored snapshot gives the subscription and the mode.
    const AppSnapshot stored = deps.storedSnapshot ? std::exchange(deps.storedSnapshot, {})() : stateStore.load();
    subscription = stored.subscription;
    mode = stored.mode;
    // A snapshot read back is what the store holds (an empty one may stand
    // for a file that could not be read, which a save must still replace).
    if (stored.subscription) {
        // The snapshot is kept together with the subscription revision it was read at, so the two
        // must be set as a pair.
        storedSnapshot = stored;
        storedSnapshotRevision = subscriptionRevision;
    }
    // The host resolver follows the stored document, read off the main
    // thread: finding its list parses the whole document.
    if (subscription)
        configureResolverFromStored(subscription->rawContent);
    else
        configureResolver(std::nullopt);
    // Whatever was stored, the session starts idle.
    connectionState = ConnectionState::idle();
    sessionDisplayPhase = TunnelSessionDisplayPhase::idle();
    healthStatus = HealthStatus::unknown;
    diagnostics = deduplicateDiagnosticsPreservingOrder(stored.diagnostics);
    // The user's wish comes from its own store, not from the snapshot, so it can be true although
    // the session has just been set to idle.
    userWantsProxySession = MacUserProxySessionIntentStore::wantsSession();
    // Attached after the fields hold their restored values and before the first publish.
    face = owner;
    publishDerived();
    followAccountExpireDays();

    // Observers hold the core weakly and die with the face.
    if (SystemEvents *events = deps.systemEvents.data()) {
        // When the face is destroyed, its member d goes before the QObject base drops these
        // connections. The weak pointer covers that gap and keeps a handler from prolonging the
        // core's life. With no SystemEvents object none of the handlers is connected.
        std::weak_ptr<Core> weak = weak_from_this();
        QObject::connect(events, &SystemEvents::applicationBecameActive, owner, [weak] {
            if (auto self = weak.lock(); self && !self->isQuitting)
                self->enqueueDeferredSessionAlign(false);
        });
        QObject::connect(events, &SystemEvents::systemDidWake, owner, [weak] {
            if (auto self = weak.lock()) {
                // Only the alignment is withheld during a quit; the values that depend on the day
                // are refreshed after a wake in either case.
                if (!self->isQuitting)
                    self->enqueueDeferredSessionAlign(true);
                // A sleep may have passed a day boundary unseen by the timer.
                self->publishDerived();
                self->followAccountExpireDays();
            }
        });
        // The quit flag is not looked at here, so the request reaches the core even when a quit is
        // already under way.
        QObject::connect(events, &SystemEvents::openFilesExhaustedRelaunch, owner, [weak] {
            if (auto self = weak.lock())
                self->requestTermination();
        });
    }
}

// Cuts the core loose from a face that is being destroyed. The core may live on, for instance
// inside the termination flow, and would otherwise keep a dangling pointer. The face is cleared
// before the tasks are cancelled, so code that runs during the cancelling already finds it null.
void AppViewModel::Core::detach()
{
    face = nullptr;
    tasks.cancelAll();
}

// ---- The face -------------------------------------------------------------

AppViewModel::AppViewModel(AppViewModelDependencies dependencies, QObject *parent)
    : QObject(parent), d(std::make_shared<Core>(std::move(dependencies)))
{
    // By now the QObject base and d are complete, so the pointer can serve as the context of the
    // connections made in construct().
    d->construct(this);
}

AppViewModel::~AppViewModel()
{
    d->detach();
}

// The getters that return a reference point into the core: the value seen through it changes with
// the core, and the reference must not be kept beyond the core's life. Copy it to hold on to the
// present value.
const std::optional<SubscriptionRecord> &AppViewModel::subscription() const { return d->subscription; }
TunnelMode AppViewModel::mode() const { return d->mode; }
const ConnectionState &AppViewModel::connectionState() const { return d->connectionState; }
const TunnelSessionDisplayPhase &AppViewModel::sessionDisplayPhase() const { return d->sessionDisplayPhase; }
const QList<DiagnosticLogEntry> &AppViewModel::diagnostics() const { return d->diagnostics; }
bool AppViewModel::isImporting() const { return d->isImporting; }
bool AppViewModel::isRefreshingSubscription() const { return d->isRefreshingSubscription; }
bool AppViewModel::isImportPrepInFlight() const { return d->isImportPrepInFlight; }
bool AppViewModel::isTestingLatency() const { return d->isTestingLatency; }
const QString &AppViewModel::importURLText() const { return d->importURLText; }
const std::optional<UserNoticeAlert> &AppViewModel::noticeAlert() const { return d->noticeAlert; }
bool AppViewModel::isImportSheetPresented() const { return d->isImportSheetPresented; }
bool AppViewModel::isCoreLogSheetPresented() const { return d->isCoreLogSheetPresented; }
const std::optional<QString> &AppViewModel::statusInfoMessage() const { return d->statusInfoMessage; }
bool AppViewModel::isUninstallingDaemon() const { return d->isUninstallingDaemon; }
bool AppViewModel::isQuitting() const { return d->isQuitting; }

// From here to canUninstallDaemon() the answers come from methods of the core and are returned by
// value, so a result kept by the caller does not follow later changes.
std::optional<QString> AppViewModel::selectedNodeName() const { return d->selectedNodeName(); }
bool AppViewModel::canConnect() const { return d->canConnect(); }
bool AppViewModel::isSessionInteractionLocked() const { return d->isSessionInteractionLocked(); }
bool AppViewModel::isConnectionButtonEnabled() const { return d->isConnectionButtonEnabled(); }
std::optional<QString> AppViewModel::statusDetail() const { return d->statusDetail(); }
QString AppViewModel::subscriptionShortcut() const { return d->subscriptionShortcut(); }
bool AppViewModel::isSubscriptionImported() const { return d->isSubscriptionImported(); }
AccountExpire::Tone AppViewModel::accountExpireTone() const { return d->accountExpireTone(); }
QList<DiagnosticLogEntry> AppViewModel::appLogs() const { return d->appLogs(); }
bool AppViewModel::canUninstallDaemon() const { return d->canUninstallDaemon(); }

// Forwarded without the quit check that the commands below carry.
void AppViewModel::bootstrapOnLaunchIfNeeded() { d->bootstrapOnLaunchIfNeeded(); }
// While the quit is prepared nothing new starts.
void AppViewModel::toggleConnection() { if (!d->isQuitting) d->toggleConnection(); }
void AppViewModel::updateMode(TunnelMode mode) { if (!d->isQuitting) d->updateMode(mode); }
void AppViewModel::selectNode(const QUuid &id) { if (!d->isQuitting) d->selectNode(id); }
void AppViewModel::refreshSubscription() { if (!d->isQuitting) d->refreshSubscription(); }
void AppViewModel::uninstallDaemon() { if (!d->isQuitting) d->uninstallDaemon(); }
// The text, sheet and notice setters have no quit check either, so the window can still close a
// sheet or dismiss a notice while the quit is prepared.
void AppViewModel::setImportURLText(const QString &text) { d->setImportURLText(text); }
void AppViewModel::setImportSheetPresented(bool presented) { d->setIsImportSheetPresented(presented); }
void AppViewModel::setCoreLogSheetPresented(bool presented) { d->setIsCoreLogSheetPresented(presented); }
void AppViewModel::dismissNoticeAlert() { d->setNoticeAlert(std::nullopt); }

QCoro::Task<> AppViewModel::prepareForTermination()
{
    // The core, not the face, carries the flow: the face may go first.
    std::shared_ptr<Core> core = d;
    // The inner task is declared after the core reference, and locals are destroyed in reverse
    // order, so the task goes before that reference is released. Nothing after the co_await may
    // touch a member of the face, which may be gone by then.
    auto prepare = core->prepareForTermination();
    co_await prepare;
}

} // namespace tarvo
