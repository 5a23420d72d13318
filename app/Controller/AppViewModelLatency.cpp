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
    applyLatency(results);
    persist();
    auto refreshing = refreshSessionDisplay(false);
    co_await refreshing;
}

QCoro::Task<> AppViewModel::Core::pollLatencyProgress(CancellationToken cancellation)
{
    // The file is read and parsed off the main thread (it may be large and
    // its lock held by the probe); the main thread only sees a change.
    std::shared_ptr<const LatencyProgressStore::Progress> lastApplied =
        std::make_shared<const LatencyProgressStore::Progress>();
    while (!cancellation.isCancelled()) {
        auto reading = runDetached([lastApplied]() -> std::optional<LatencyProgressStore::Progress> {
            LatencyProgressStore::Progress progress = LatencyProgressStore::read();
            if (progress.isEmpty() || progress == *lastApplied)
                return std::nullopt;
            return progress;
        });
        std::optional<LatencyProgressStore::Progress> changed = co_await reading;
        if (cancellation.isCancelled())
            break;
        if (changed) {
            lastApplied = std::make_shared<const LatencyProgressStore::Progress>(*changed);
            applyLatencyPartial(*changed);
        }
        auto sleeping = sleepFor(deps.timings.latencyProgressPoll, cancellation);
        co_await sleeping;
    }
}

void AppViewModel::Core::applyLatency(const QList<LatencyMeasurement> &results)
{
    if (!subscription)
        return;
    writeLatencies(&results, LatencyProgressStore::read());
    appendDiagnostic(DiagnosticCategory::latency, localized("Latency test completed.", "Latency test completion log"));
}

void AppViewModel::Core::writeLatencies(const QList<LatencyMeasurement> *results,
                                        const QMap<QString, qint64> &progress)
{
    if (!subscription)
        return;
    const ReferenceDate testedNow = ReferenceDate::fromUnixSeconds(now());
    SubscriptionRecord record = *subscription;
    bool changed = false;

    // Positive progress values by name, every node of that name. The map is
    // walked rather than the nodes: it is small while a probe runs. The node
    // list is copied once, when the first node changes.
    if (!progress.isEmpty()) {
        const QHash<QString, QList<qsizetype>> &index = nodeIndexByName();
        for (auto it = progress.constBegin(); it != progress.constEnd(); ++it) {
            if (it.value() <= 0)
                continue;
            const auto found = index.constFind(it.key());
            if (found == index.constEnd())
                continue;
            for (const qsizetype i : found.value()) {
                NodeItem &node = record.nodes[i];
                node.latencyMilliseconds = it.value();
                node.lastTestedAt = testedNow;
                changed = true;
            }
        }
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

void AppViewModel::testAllLatency() { d->testAllLatency(); }

} // namespace tarvo
