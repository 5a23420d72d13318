// Subscription refresh: the subscription downloaded again from its URL,
// the node choice kept by name, and the one way a downloaded record is
// installed (adoption, rolled back when it cannot be saved).

#include "app/Controller/AppViewModelCore.h"

#include "platform/Concurrency/DetachedWork.h"
#include "platform/FreedMemory.h"

#include "app/Controller/ScopeExit.h"
#include "app/Services/SubscriptionImporter.h"
#include "TarvoMacCore/LocalizedText.h"
#include "TarvoMacCore/NodeDNSResolver.h"
#include "TarvoMacCore/TextTrimming.h"

namespace tarvo {

// Only the cheap tests are made here; the work runs in a task of its own. The busy flag is first
// set inside performRefresh, which repeats the test, so a second call that slips in before then
// ends there without downloading.
void AppViewModel::Core::refreshSubscription()
{
    if (!subscription)
        return;
    // The URL as the user gave it, escapes and all.
    const QString urlText = subscription->sourceURLString();
    // The trimmed copy serves this test alone: a URL of nothing but spaces or newlines counts as
    // none, while the untrimmed text goes on to validation.
    if (trimmingWhitespaceAndNewlines(urlText).isEmpty())
        return;
    if (isImporting || isRefreshingSubscription)
        return;
    startTask(QStringLiteral("refresh"), [urlText](std::shared_ptr<Core> self, CancellationToken) -> QCoro::Task<> {
        auto refreshing = self->performRefresh(urlText);
        co_await refreshing;
    });
}

QCoro::Task<> AppViewModel::Core::performRefresh(QString urlText)
{
    // No suspension between the test and the set.
    if (isImporting || isRefreshingSubscription)
        co_return;
    setIsRefreshingSubscription(true);
    // Every path below ends with the flag cleared.
    ScopeExit clearFlag([this] { setIsRefreshingSubscription(false); });

    appendDiagnostic(DiagnosticCategory::importFlow, localized("Refreshing subscription.", "Refresh start log"));

    // A rejected URL and a failed download both end up here. The subscription has not been touched
    // at that point, so the old record stays in use.
    std::exception_ptr failure;
    SubscriptionImportResult result;
    try {
        const TarvoDirectGETURL url = SubscriptionImporter::validateURL(urlText);
        // A local share keeps the importer alive for as long as the download is suspended.
        std::shared_ptr<SubscriptionImporter> downloader = importer;
        auto downloading = downloader->importFromURL(url);
        result = co_await downloading;
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        applyImportErrorPolicy(failure, /*silently*/ false);
        co_return;
    }
    // Quitting waits for running adoptions and then sets this flag. Nothing suspends between this
    // test and the count raised below, so the quit either waits for this adoption or has already
    // shut it out.
    if (adoptionsClosed)
        co_return;
    AdoptionInFlight adopting(shared_from_this());

    // The raw text is moved out so that it is not held twice; the nodes are copied because the
    // record below still needs them.
    auto preparing = prepareAdoption(std::exchange(result.rawContent, {}), result.nodes);
    AdoptionPrework prework = co_await preparing;

    // The current record is read after the last wait: a selection changed
    // meanwhile is the one carried over.
    SubscriptionRecord record;
    const std::optional<NodeItem> previousNode = subscription ? subscription->selectedNode() : std::nullopt;
    record.sourceURL = result.sourceURL;
    record.sourceURLText = result.sourceURLText;
    record.rawContent = prework.packed;
    record.nodes = result.nodes;
    if (previousNode) {
        // The choice is carried over by name, and the new node's own id is stored. With B selected
        // and A, B, B downloaded, the first B wins.
        for (const NodeItem &node : std::as_const(record.nodes)) {
            if (node.name == previousNode->name) {
                record.selectedNodeID = node.id;
                break;
            }
        }
    }
    // Reached when nothing was selected before or the old name is gone. An empty node list leaves
    // the record without a selection.
    if (!record.selectedNodeID && !record.nodes.isEmpty())
        record.selectedNodeID = record.nodes.first().id;
    record.importedAt = ReferenceDate::fromUnixSeconds(now());
    // A download that names no expiry keeps the one already known.
    record.accountExpire = result.accountExpire ? result.accountExpire
                                                : (subscription ? subscription->accountExpire : std::nullopt);

    // Counted now, as the record is moved away on the next line.
    const qsizetype nodeCount = record.nodes.size();
    // The current subscription is passed by value, so the copy to roll back to exists before the
    // new record replaces it.
    auto adoptingRecord = adoptSubscriptionRecord(std::move(record), subscription, std::move(prework));
    if (!co_await adoptingRecord)
        co_return;
    // Lowered before the success line is logged; the scope guard merely repeats it on return.
    setIsRefreshingSubscription(false);
    appendDiagnostic(DiagnosticCategory::importSuccess,
                     localizedFormat("Subscription refreshed, %d nodes.", "Refresh success notice",
                                     {QString::number(nodeCount)}));
    persist(); // the line is kept even when the application quits next
}

// Counts one adoption for as long as the object lives, on every way out of the coroutine. The
// shared pointer keeps the core alive until the count is lowered again.
AppViewModel::Core::AdoptionInFlight::AdoptionInFlight(std::shared_ptr<Core> core) : m_core(std::move(core))
{
    ++m_core->adoptionsInFlight;
}

AppViewModel::Core::AdoptionInFlight::~AdoptionInFlight()
{
    if (--m_core->adoptionsInFlight > 0)
        return;
    // The list is emptied before anyone is woken, so a waiter that registers again lands in a new
    // list and not in the one being walked.
    for (Completion<void> &waiter : std::exchange(m_core->adoptionsEndedWaiters, {}))
        waiter.setValue();
}

QCoro::Task<> AppViewModel::Core::awaitAdoptionsEnded()
{
    // Tested again after each wake, since another adoption may have begun before this coroutine
    // resumed.
    while (adoptionsInFlight > 0) {
        Completion<void> ended;
        adoptionsEndedWaiters.push_back(ended);
        co_await ended;
    }
}

// Both arguments are moved into the worker, which shares no state with the core. If the nodes
// cannot be encoded, encodedNodes stays empty, and adoptSubscriptionRecord then skips it.
QCoro::Task<AppViewModel::Core::AdoptionPrework> AppViewModel::Core::prepareAdoption(QByteArray document,
                                                                                  QList<NodeItem> nodes)
{
    // The resolver's reading of a large document, the stored form of its
    // nodes and the document as a JSON string are made off the main thread.
    auto preparing = runDetached([document = std::move(document), nodes = std::move(nodes)] {
        AdoptionPrework prework;
        prework.resolver = NodeDNSResolver::readConfiguration(document);
        try {
            prework.encodedNodes = SubscriptionRecord::encodeNodes(nodes);
        } catch (...) {
            // The save encodes again and reports it.
        }
        // The record holds the document packed from here on.
        prework.packed = CompactText(document);
        prework.encodedRaw = AppStateStore::EncodedRawText::of(document, prework.packed);
        return prework;
    });
    AdoptionPrework prework = co_await preparing;
    co_return prework;
}

TunnelRuntimeConfiguration AppViewModel::Core::runtimeConfiguration(const SubscriptionRecord &record,
                                                                     const NodeItem &node) const
{
    TunnelRuntimeConfiguration configuration;
    configuration.rawSubscription = record.rawContent;
    configuration.selectedNodeName = node.name;
    configuration.mode = mode;
    return configuration;
}

// Raising the generation makes any configuration still being read by configureResolverFromStored
// out of date.
void AppViewModel::Core::configureResolver(const NodeDNSResolver::Configuration &configuration)
{
    ++resolverGeneration;
    NodeDNSResolver::configure(configuration);
}

void AppViewModel::Core::configureResolver(const std::optional<QByteArray> &document)
{
    configureResolver(NodeDNSResolver::readConfiguration(document));
}

// Reads the stored document off the main thread and applies the result only if nothing newer came
// first. If this call takes generation 5 and an adoption raises it to 6, the late result is
// dropped.
void AppViewModel::Core::configureResolverFromStored(CompactText document)
{
    const quint64 generation = ++resolverGeneration;
    startTask(QStringLiteral("resolver-configuration"),
              [generation, document = std::move(document)](std::shared_ptr<Core> self,
                                                            CancellationToken) -> QCoro::Task<> {
                  auto read = [document] {
                      std::optional<QByteArray> text;
                      try {
                          text = document.utf8();
                      } catch (const CompactTextError &) {
                          // No list can be read from it: the built-in one.
                      }
                      NodeDNSResolver::Configuration configuration = NodeDNSResolver::readConfiguration(text);
                      // Released first, so that the text's memory is already free when the next
                      // call runs.
                      text.reset();
                      // The load's, the inflation's and this parse's temporaries.
                      releaseFreedMemory();
                      return configuration;
                  };
                  auto reading = runDetached(std::move(read));
                  const NodeDNSResolver::Configuration configuration = co_await reading;
                  // A document adopted meanwhile has configured its own.
                  if (self->resolverGeneration == generation)
                      NodeDNSResolver::configure(configuration);
              });
}

// Installs the record in memory, saves it, and points the resolver at it only once the save has
// succeeded. A failed save puts the previous record back, alerts the user and returns false, so
// callers need not report it.
QCoro::Task<bool> AppViewModel::Core::adoptSubscriptionRecord(SubscriptionRecord record,
                                                              std::optional<SubscriptionRecord> reverting,
                                                              AdoptionPrework prework)
{
    setSubscription(std::move(record));
    // The revision is read after setSubscription, which ties the prepared encoding to the record
    // just installed.
    if (!prework.encodedNodes.isEmpty()) {
        encodedSubscription = std::move(prework.encodedNodes);
        encodedSubscriptionRevision = subscriptionRevision;
    }
    if (prework.encodedRaw) {
        encodedRaw = std::move(prework.encodedRaw);
        encodedRawRevision = subscriptionRevision;
    }
    const Completion<bool> saving = persist();
    if (co_await saving) {
        configureResolver(prework.resolver);
        co_return true;
    }
    setSubscription(reverting);
    // Saves the restored record again; with no earlier record, nothing more is written here.
    if (reverting)
        persist();
    if (reverting)
        configureResolverFromStored(reverting->rawContent);
    else
        configureResolver(std::nullopt);
    const QString text = localized("Could not save app data on this Mac.\n\nFree iCloud or disk space if storage is "
                                   "full, fully quit Tarvo (⌘Q), then import or refresh again before connecting.",
                                   "Snapshot persist failed");
    publishUserAlert(text);
    appendDiagnostic(DiagnosticCategory::app, text);
    co_return false;
}

} // namespace tarvo
