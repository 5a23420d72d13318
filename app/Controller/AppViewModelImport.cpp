// Subscription import: the "+" road with its silent clipboard try, the typed
// URL and the scanned code, one import routine with its error policy, and
// the session always torn down before the download.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/ErrorDescription.h"
#include "app/Controller/ScopeExit.h"
#include "app/DeviceTimeDiagnosis.h"
#include "app/Services/SubscriptionImporter.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QLocale>

namespace tarvo {

namespace {

// Failures a silent (clipboard) import still reports: they say something
// about the user's account or this build, not about the clipboard's text.
bool reportedEvenWhenSilent(SubscriptionImportError::Code code)
{
    using Code = SubscriptionImportError::Code;
    // A code not listed here stays quiet on the silent road, and so will a newly added one until
    // it gets its own case.
    switch (code) {
    case Code::tokenInvalid:
    case Code::accountExpired:
    case Code::deviceMismatch:
    case Code::rateLimited:
    case Code::missingVerifyCode:
    case Code::verifyCodeMismatch:
        return true;
    default:
        return false;
    }
}

} // namespace

void AppViewModel::Core::disconnectThenTryImportFromClipboardOrPresentSheet()
{
    // The sheet opens before anything else happens.
    setIsImportSheetPresented(true);
    setIsImportPrepInFlight(true);
    // The teardown runs first, then the clipboard try. A successful import closes the sheet; a
    // clipboard without a usable URL leaves it open for typing or scanning.
    startTask(QStringLiteral("import-prep"), [](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
        // The flag drops on every way out of the task, the cancelled one included.
        ScopeExit done([self] { self->setIsImportPrepInFlight(false); });
        auto teardown = self->ensureDisconnectedBeforeImport();
        co_await teardown;
        if (token.isCancelled())
            co_return;
        auto trying = self->tryImportFromClipboardSilently(token);
        co_await trying;
    });
}

void AppViewModel::Core::importFromManualURL()
{
    // The text is copied now, so edits to the field while the session is being torn down do not
    // change what is imported.
    const QString text = importURLText;
    startTask(QStringLiteral("import-typed"), [text](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
        auto importing = self->performImport(text, false, token);
        co_await importing;
    });
}

void AppViewModel::Core::importFromScannedCode(const QString &payload)
{
    // The payload also goes into the URL field, so a failed scan leaves its text there to correct.
    setImportURLText(payload);
    startTask(QStringLiteral("import-scanned"),
              [payload](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
                  auto importing = self->performImport(payload, false, token);
                  co_await importing;
              });
}

QCoro::Task<bool> AppViewModel::Core::tryImportFromClipboardSilently(CancellationToken cancellation)
{
    // Tested here as well as in performImport, so that the clipboard cannot overwrite the URL
    // field while another import or a refresh is running.
    if (isImporting || isRefreshingSubscription)
        co_return false;
    QString text;
    try {
        text = clipboardSource.readURLString();
        // Called only for its exception: unsuitable text ends the try before the field is touched.
        // performImport validates again to get the typed URL.
        SubscriptionImporter::validateURL(text);
    } catch (...) {
        // Whatever the clipboard holds is not the user's request.
        co_return false;
    }
    setImportURLText(text);
    auto importing = performImport(text, true, cancellation);
    const bool imported = co_await importing;
    co_return imported;
}

QCoro::Task<bool> AppViewModel::Core::performImport(QString text, bool silently, CancellationToken cancellation)
{
    // No suspension between the test and the set.
    if (isImporting || isRefreshingSubscription)
        co_return false;
    setIsImporting(true);
    ScopeExit clearFlag([this] { setIsImporting(false); });

    if (!silently)
        setIsImportSheetPresented(false);
    appendDiagnostic(DiagnosticCategory::importFlow, localized("Starting subscription import.", "Import start log"));

    // The session is down before the download, whatever follows.
    auto teardown = ensureDisconnectedBeforeImport();
    co_await teardown;
    if (cancellation.isCancelled())
        co_return false;

    SubscriptionImportResult result;
    try {
        const TarvoDirectGETURL url = SubscriptionImporter::validateURL(text);
        if (subscriptionDownloadForTesting) {
            auto downloading = subscriptionDownloadForTesting(url.url());
            result = co_await downloading;
        } else {
            std::shared_ptr<SubscriptionImporter> downloader = importer;
            auto downloading = downloader->importFromURL(url);
            result = co_await downloading;
        }
    } catch (...) {
        if (!cancellation.isCancelled())
            applyImportErrorPolicy(std::current_exception(), silently);
        co_return false;
    }
    if (cancellation.isCancelled() || adoptionsClosed)
        co_return false;
    AdoptionInFlight adoption(shared_from_this());

    // The previous expiry text stands in only for the same source: another
    // provider's date says nothing about this subscription.
    const std::optional<SubscriptionRecord> previous = subscription;
    SubscriptionRecord record;
    record.sourceURL = result.sourceURL;
    record.sourceURLText = result.sourceURLText;
    record.nodes = result.nodes;
    if (!record.nodes.isEmpty())
        record.selectedNodeID = record.nodes.first().id;
    record.importedAt = ReferenceDate::fromUnixSeconds(now());
    if (result.accountExpire)
        record.accountExpire = result.accountExpire;
    else if (previous && previous->sourceURL == result.sourceURL)
        record.accountExpire = previous->accountExpire;
    const qsizetype nodeCount = record.nodes.size();
    auto preparing = prepareAdoption(std::exchange(result.rawContent, {}), record.nodes);
    AdoptionPrework prework = co_await preparing;
    if (cancellation.isCancelled())
        co_return false;
    record.rawContent = prework.packed;
    auto adopting = adoptSubscriptionRecord(std::move(record), previous, std::move(prework));
    if (!co_await adopting)
        co_return false;

    healthStatus = HealthStatus::unknown;
    setConnectionState(ConnectionState::idle());
    setIsImportSheetPresented(false);
    // Counted as the node list's header counts them ("50,000 nodes").
    const QString count = QLocale().toString(nodeCount);
    appendDiagnostic(DiagnosticCategory::importSuccess,
                     localizedFormat("Subscription imported successfully, %d nodes.", "Import success notice", {count}));
    appendDiagnostic(DiagnosticCategory::importFlow,
                     localizedFormat("Subscription imported successfully, %d nodes.", "Import success log", {count}));
    persist(); // the lines are kept even when the application quits next
    co_return true;
}

QCoro::Task<> AppViewModel::Core::ensureDisconnectedBeforeImport()
{
    const bool sessionFound = sessionDisplayPhase.isProxyActive() || sessionDisplayPhase.isBusy()
                              || connectionOperationTask.isValid();
    if (sessionFound)
        appendDiagnostic(DiagnosticCategory::importFlow,
                         localized("Disconnecting current session before import.", "Disconnect before import log"));
    auto teardown = forceTeardownToIdle(QStringLiteral("import-prep"), true, deps.timings.teardownWait,
                                        deps.timings.teardownStopCheckBudget);
    co_await teardown;
}

void AppViewModel::Core::applyImportErrorPolicy(const std::exception_ptr &failure, bool silently)
{
    // Stays empty for an exception of another type. On the silent road such a failure is dropped,
    // while a typed or scanned import still shows and logs it.
    std::optional<SubscriptionImportError::Code> code;
    try {
        std::rethrow_exception(failure);
    } catch (const SubscriptionImportError &e) {
        code = e.code();
    } catch (...) {
    }
    // An empty code never equals a value, so other exception types pass on to the next test.
    if (code == SubscriptionImportError::Code::certificateTimeInvalid) {
        // A wrong clock is worth telling even on the silent road; the fixed
        // text is not logged.
        publishUserAlert(DeviceTimeDiagnosis::tlsTimeMessage(usesChinese()));
        return;
    }
    // Silently, rateLimited passes this line and is reported, while a code outside the list
    // returns here. With silently false nothing is held back.
    if (silently && !(code && reportedEvenWhenSilent(*code)))
        return;
    const QString text = describeError(failure);
    publishUserAlert(text);
    appendDiagnostic(DiagnosticCategory::app, text);
}

} // namespace tarvo

namespace tarvo {

void AppViewModel::disconnectThenTryImportFromClipboardOrPresentSheet()
{
    if (!d->isQuitting)
        d->disconnectThenTryImportFromClipboardOrPresentSheet();
}
void AppViewModel::importFromManualURL()
{
    if (!d->isQuitting)
        d->importFromManualURL();
}
void AppViewModel::importFromScannedCode(const QString &payload)
{
    if (!d->isQuitting)
        d->importFromScannedCode(payload);
}

} // namespace tarvo
