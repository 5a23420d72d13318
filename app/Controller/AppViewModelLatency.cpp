// The latency test: its guards, the test as the one connection operation,
// the poller that shows the probe's results as they arrive, and the one
// writer of latency values into the nodes.

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/ScopeExit.h"
#include "app/Engine/CoreEngine.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/Sleep.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

void AppViewModel::Core::testAllLatency()
{
    if (connectionOperationTask.isValid())
        return;
    if (isTestingLatency || isSessionInteractionLocked())
        return;
    if (isImporting || !subscription)
        return;
    if (!sessionDisplayPhase.isProxyActive()) {
        showStatusInfo(localized("Connect first to test latency.", "Latency requires active connection"));
        return;
    }
    setIsTestingLatency(true);
    clearLatencyDisplay();
    LatencyProgressStore::clear();
    appendDiagnostic(DiagnosticCategory::latency,
                     localized("Starting latency test for all nodes.", "Latency test start log"));
    latencyTestOperation = beginConnectionOperation(QStringLiteral("latency-test"),
                             [copy = *subscription](std::shared_ptr<Core> self, CancellationToken token,
                                                    qint64) -> QCoro::Task<> {
                                 auto testing = self->performLatencyTest(copy, token);
                                 co_await testing;
                             });
}

QCoro::Task<> AppViewModel::Core::performLatencyTest(SubscriptionRecord copy, CancellationToken cancellation)
{
    // Every path from here ends with the flag down and no stale progress.
    ScopeExit end([this] {
        setIsTestingLatency(false);
        LatencyProgressStore::clear();
    });
    auto bootstrap = awaitLaunchBootstrapIfNeeded();
    co_await bootstrap;
    if (cancellation.isCancelled() || !sessionDisplayPhase.isProxyActive())
        co_return;

    TaskHandle<void> poller = startTask(QStringLiteral("latency-progress"),
                                        [](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
                                            auto polling = self->pollLatencyProgress(token);
                                            co_await polling;
                                        });
    ScopeExit stopPoller([poller]() mutable { poller.cancel(); });

    const std::optional<NodeItem> selected = copy.selectedNode();
    std::shared_ptr<CoreEngine> engine = proxyEngine;
    auto measuring = engine->testLatency(copy.nodes, copy.rawContent, mode,
                                         selected ? std::optional<QString>(selected->name) : std::nullopt);
    const QList<LatencyMeasurement> results = co_await measuring;
    poller.cancel();
    // A superseded or interrupted test keeps what the poller showed.
    if (cancellation.isCancelled())
        co_return;
    auto readingProgress = readResolvedProgress();
    const ResolvedProgress progress = co_await readingProgress;
    if (cancellation.isCancelled())
        co_return;
    applyLatency(results, progress.updates);
    persist();
    auto refreshing = refreshSessionDisplay(false);
    co_await refreshing;
}

QCoro::Task<> AppViewModel::Core::pollLatencyProgress(CancellationToken cancellation)
{
    // The file is read, compared and resolved to node positions off the main
    // thread (it may be large, and the probe holds its lock while writing);
    // the main thread only writes a change into the nodes.
    std::shared_ptr<const LatencyProgressStore::Progress> lastApplied =
        std::make_shared<const LatencyProgressStore::Progress>();
    // The dictionary applied before the last one, freed off the main thread.
    std::shared_ptr<const LatencyProgressStore::Progress> retired;
    while (!cancellation.isCancelled()) {
        // The node positions by name, built off the main thread as well when
        // the node list changed since they were last built.
        const quint64 revision = subscriptionRevision;
        const bool indexCurrent = nodeIndexRevision == revision;
        const QHash<QString, QList<qsizetype>> currentIndex = indexCurrent ? m_nodeIndexByName : NodeIndex();
        const QList<NodeItem> nodes = indexCurrent || !subscription ? QList<NodeItem>() : subscription->nodes;
        auto reading = runDetached([lastApplied, currentIndex, nodes, indexCurrent,
                                    retired = std::move(retired)]() mutable -> ResolvedProgress {
            retired.reset();
            ResolvedProgress read;
            const NodeIndex index = indexCurrent ? currentIndex : buildNodeIndex(nodes);
            if (!indexCurrent)
                read.builtIndex = index;
            read.progress = LatencyProgressStore::read();
            read.changed = !read.progress.isEmpty() && read.progress != *lastApplied;
            if (read.changed)
                read.updates = resolveProgress(index, read.progress);
            return read;
        });
        ResolvedProgress read = co_await reading;
        if (cancellation.isCancelled())
            break;
        if (read.builtIndex && subscriptionRevision == revision) {
            m_nodeIndexByName = std::move(*read.builtIndex);
            nodeIndexRevision = revision;
        }
        if (read.changed) {
            retired = std::exchange(lastApplied, std::make_shared<const LatencyProgressStore::Progress>(
                                                     std::move(read.progress)));
            if (subscriptionRevision == revision)
                writeLatencies(nullptr, read.updates);
            else
                applyLatencyPartial(*lastApplied); // the nodes moved meanwhile
        } else {
            // An unchanged read is freed off the main thread with the next one.
            retired = std::make_shared<const LatencyProgressStore::Progress>(std::move(read.progress));
        }
        auto sleeping = sleepFor(deps.timings.latencyProgressPoll, cancellation);
        co_await sleeping;
    }
}

QCoro::Task<AppViewModel::Core::ResolvedProgress> AppViewModel::Core::readResolvedProgress()
{
    const QHash<QString, QList<qsizetype>> index = nodeIndexByName();
    const quint64 revision = subscriptionRevision;
    auto reading = runDetached([index] {
        ResolvedProgress read;
        read.progress = LatencyProgressStore::read();
        read.updates = resolveProgress(index, read.progress);
        return read;
    });
    ResolvedProgress read = co_await reading;
    if (subscriptionRevision != revision)
        read.updates = resolveProgress(nodeIndexByName(), read.progress);
    co_return read;
}

void AppViewModel::Core::applyLatency(const QList<LatencyMeasurement> &results, const LatencyUpdates &progress)
{
    if (!subscription)
        return;
    writeLatencies(&results, progress);
    appendDiagnostic(DiagnosticCategory::latency, localized("Latency test completed.", "Latency test completion log"));
}

AppViewModel::Core::LatencyUpdates
AppViewModel::Core::resolveProgress(const QHash<QString, QList<qsizetype>> &index,
                                    const QMap<QString, qint64> &progress)
{
    // The map is walked rather than the nodes: it is small while a probe
    // runs. Every node of a name takes its value.
    LatencyUpdates updates;
    for (auto it = progress.constBegin(); it != progress.constEnd(); ++it) {
        if (it.value() <= 0)
            continue;
        const auto found = index.constFind(it.key());
        if (found == index.constEnd())
            continue;
        for (const qsizetype i : found.value())
            updates.emplace_back(i, it.value());
    }
    return updates;
}

const QHash<QString, QList<qsizetype>> &AppViewModel::Core::nodeIndexByName()
{
    if (nodeIndexRevision != subscriptionRevision) {
        m_nodeIndexByName = subscription ? buildNodeIndex(subscription->nodes) : NodeIndex();
        nodeIndexRevision = subscriptionRevision;
    }
    return m_nodeIndexByName;
}

AppViewModel::Core::NodeIndex AppViewModel::Core::buildNodeIndex(const QList<NodeItem> &nodes)
{
    NodeIndex index;
    index.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i)
        index[nodes.at(i).name].append(i);
    return index;
}

void AppViewModel::Core::applyLatencyPartial(const QMap<QString, qint64> &progress)
{
    // The latency test's writer, with progress values only.
    if (!subscription || progress.isEmpty())
        return;
    writeLatencies(nullptr, resolveProgress(nodeIndexByName(), progress));
}

void AppViewModel::Core::clearLatencyDisplay()
{
    if (!subscription)
        return;
    SubscriptionRecord record = *subscription;
    bool changed = false;
    for (const NodeItem &node : std::as_const(record.nodes))
        changed = changed || node.latencyMilliseconds || node.lastTestedAt;
    if (changed) {
        for (NodeItem &node : record.nodes) {
            node.latencyMilliseconds.reset();
            node.lastTestedAt.reset();
        }
    }
    const bool indexCurrent = nodeIndexRevision == subscriptionRevision;
    setSubscription(std::move(record));
    if (indexCurrent)
        nodeIndexRevision = subscriptionRevision; // same names, same places
}

void AppViewModel::Core::writeLatencies(const QList<LatencyMeasurement> *results, const LatencyUpdates &progress)
{
    if (!subscription)
        return;
    const ReferenceDate testedNow = ReferenceDate::fromUnixSeconds(now());
    SubscriptionRecord record = *subscription;
    bool changed = false;

    // Positive progress values, by the node positions they were resolved to.
    // The node list is copied once, when the first node changes.
    for (const auto &[i, value] : progress) {
        if (i < 0 || i >= record.nodes.size())
            continue;
        NodeItem &node = record.nodes[i];
        node.latencyMilliseconds = value;
        node.lastTestedAt = testedNow;
        changed = true;
    }

    // Final results by node id (the first per id) over the progress values;
    // a result without a usable value shows a node that has no value as
    // timed out.
    if (results) {
        QHash<QUuid, const LatencyMeasurement *> byNode;
        byNode.reserve(results->size());
        for (const LatencyMeasurement &result : *results) {
            if (!byNode.contains(result.nodeID))
                byNode.insert(result.nodeID, &result);
        }
        for (qsizetype i = 0; i < record.nodes.size() && !byNode.isEmpty(); ++i) {
            const LatencyMeasurement *result = byNode.value(record.nodes.at(i).id, nullptr);
            if (!result)
                continue;
            if (result->valueMilliseconds && *result->valueMilliseconds >= 1) {
                NodeItem &node = record.nodes[i];
                node.latencyMilliseconds = *result->valueMilliseconds;
                node.lastTestedAt = result->testedAt;
                changed = true;
            } else if (!record.nodes.at(i).latencyMilliseconds) {
                NodeItem &node = record.nodes[i];
                node.lastTestedAt = result->testedAt;
                changed = true;
            }
        }
    }

    // Final results publish the record whether or not a node changed;
    // progress alone publishes only a change.
    if (!changed && !results)
        return;
    setSubscription(std::move(record), changed);
    if (changed)
        nodeIndexRevision = subscriptionRevision; // same names, same places
}

} // namespace tarvo

namespace tarvo {

void AppViewModel::testAllLatency() { if (!d->isQuitting) d->testAllLatency(); }

} // namespace tarvo
