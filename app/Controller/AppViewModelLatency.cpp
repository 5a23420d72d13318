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
    beginConnectionOperation(QStringLiteral("latency-test"),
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
    // Final results are matched by node id, the first result per id wins.
    QHash<QUuid, const LatencyMeasurement *> byNode;
    if (results) {
        byNode.reserve(results->size());
        for (const LatencyMeasurement &result : *results)
            if (!byNode.contains(result.nodeID))
                byNode.insert(result.nodeID, &result);
    }
    const ReferenceDate testedNow = ReferenceDate::fromUnixSeconds(now());
    SubscriptionRecord record = *subscription;
    bool changed = false;
    // The node list is detached only once a node changes.
    for (qsizetype i = 0; i < record.nodes.size(); ++i) {
        const NodeItem &current = record.nodes.at(i);
        const LatencyMeasurement *result = byNode.value(current.id, nullptr);
        if (result && result->valueMilliseconds && *result->valueMilliseconds >= 1) {
            NodeItem &node = record.nodes[i];
            node.latencyMilliseconds = *result->valueMilliseconds;
            node.lastTestedAt = result->testedAt;
            changed = true;
            continue;
        }
        const auto found = progress.constFind(current.name);
        if (found != progress.constEnd() && found.value() > 0) {
            NodeItem &node = record.nodes[i];
            node.latencyMilliseconds = found.value();
            node.lastTestedAt = testedNow;
            changed = true;
            continue;
        }
        // A result without a usable value shows the node as timed out.
        if (result && !current.latencyMilliseconds) {
            NodeItem &node = record.nodes[i];
            node.latencyMilliseconds.reset();
            node.lastTestedAt = result->testedAt;
            changed = true;
        }
    }
    // Final results publish the record whether or not a node changed;
    // progress alone publishes only a change.
    if (changed || results)
        setSubscription(std::move(record));
}

} // namespace tarvo

namespace tarvo {

void AppViewModel::testAllLatency() { d->testAllLatency(); }

} // namespace tarvo
