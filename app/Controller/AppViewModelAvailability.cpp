// The post-connect availability check through the tunnel, and the writing
// of latency results into the published subscription (never saved here).

#include "app/Controller/AppViewModelCore.h"

#include "app/Controller/ConnectivityProbe.h"
#include "app/DeviceTimeDiagnosis.h"
#include "platform/Clock.h"
#include "platform/Concurrency/DetachedWork.h"
#include "TarvoMacCore/LocalizedText.h"

#include <cmath>

namespace tarvo {

// Runs the check as its own task, so connect() does not wait for it. The name is captured by copy,
// since the caller's string may be gone while the task still runs.
void AppViewModel::Core::verifyConnectedNodeAvailability(const QString &selectedNodeName)
{
    startTask(QStringLiteral("availability-check"),
              [selectedNodeName](std::shared_ptr<Core> self, CancellationToken token) -> QCoro::Task<> {
                  if (token.isCancelled() || !self->face)
                      co_return;
                  auto checking = self->performAvailabilityCheck(selectedNodeName);
                  co_await checking;
              });
}

// Sends two HEAD requests through the probe and times only the second. The selected node and the
// phase are tested again after each, because the user may switch or disconnect during the wait.
// The name is a by-value parameter so that the coroutine frame keeps it.
QCoro::Task<> AppViewModel::Core::performAvailabilityCheck(QString name)
{
    std::shared_ptr<ConnectivityProbe> probe = deps.connectivityProbe;
    if (!probe || !isSelectedProxyActive(name))
        co_return;
    const QUrl url = deps.connectivityCheckURL;
    // Warm-up; its outcome does not matter.
    auto warmUp = probe->head(url, deps.timings.availabilityWarmUpTimeout);
    co_await warmUp;
    if (!isSelectedProxyActive(name))
        co_return;
    // The monotonic clock is used, so setting the system time during the probe cannot distort the
    // figure.
    const auto start = deps.clock->monotonicNow();
    auto timed = probe->head(url, deps.timings.availabilityTimedTimeout);
    const std::optional<int> status = co_await timed;
    // Nothing is written once the node or the session changed.
    if (!isSelectedProxyActive(name))
        co_return;
    // An empty status, or a code other than 200 and 204 such as 302, goes to the failure path
    // below.
    if (status && (*status == 200 || *status == 204)) {
        currentNodeAvailable = true;
        const double elapsed = std::chrono::duration<double>(deps.clock->monotonicNow() - start).count();
        // Truncates to whole milliseconds: 0.0837 s becomes 83.7 and then 83.
        const qint64 latency = static_cast<qint64>(std::trunc(elapsed * 1000.0));
        applyLatencyPartial({{name, latency}});
        appendDiagnostic(DiagnosticCategory::latency,
                         localizedFormat("Connected-node availability: %dms.", "Post-connect availability check result",
                                         {QString::number(latency)}));
        co_return;
    }
    currentNodeAvailable = false;
    markLatencyTimeout(name);
    auto diagnosing = diagnoseDeviceTime(true);
    const std::optional<DeviceTimeDiagnosis::Result> result = co_await diagnosing;
    if (result) {
        const double current = now();
        // Limits how often the hint appears: with a spacing of 60 and a hint shown at 1000, one at
        // 1059 is withheld and one at 1060 is shown. The initial -1e300 lets the first one
        // through. Shown or withheld, a clock explanation ends the check without setting the
        // health to degraded.
        if (current - lastTimeHintShownAt >= deps.timings.timeHintSpacingSeconds) {
            lastTimeHintShownAt = current;
            publishUserAlert(result->message);
        }
        co_return;
    }
    healthStatus = HealthStatus::degraded;
    appendDiagnostic(DiagnosticCategory::latency,
                     localized("Connected-node availability check failed.", "Post-connect availability check failure"));
}

bool AppViewModel::Core::isSelectedProxyActive(const QString &nodeName) const
{
    if (!subscription || !sessionDisplayPhase.isProxyActive())
        return false;
    const std::optional<NodeItem> node = subscription->selectedNode();
    return node && node->name == nodeName;
}

void AppViewModel::Core::markLatencyTimeout(const QString &nodeName)
{
    if (!subscription)
        return;
    const auto found = nodeIndexByName().constFind(nodeName);
    if (found == m_nodeIndexByName.constEnd())
        return;
    const ReferenceDate testedAt = ReferenceDate::fromUnixSeconds(now());
    SubscriptionRecord record = *subscription;
    // Several nodes can share the name, and each of them is marked with a test time but no
    // latency.
    for (const qsizetype i : found.value()) {
        NodeItem &node = record.nodes[i];
        node.latencyMilliseconds.reset();
        node.lastTestedAt = testedAt;
    }
    setSubscription(std::move(record), true);
    // Names and positions are unchanged, so the index still fits; it takes the revision as it
    // stands after setSubscription(), or it could look out of date.
    nodeIndexRevision = subscriptionRevision;
}

QCoro::Task<QString> AppViewModel::Core::lastTunnelDiagnosticsText() const
{
    // The worker gets a copy of the store, so it does not touch the core, which belongs to the
    // main thread.
    const TunnelDiagnosticsStore store = tunnelDiagnosticsStore;
    auto loading = runDetached([store] { return store.load(); });
    const QList<DiagnosticLogEntry> entries = co_await loading;
    QStringList messages;
    // With 13 entries the loop starts at index 3; with 4 the difference is negative and max()
    // gives 0.
    for (qsizetype i = std::max<qsizetype>(0, entries.size() - 10); i < entries.size(); ++i)
        messages.append(entries.at(i).message);
    co_return messages.join(QLatin1Char('\n'));
}

QCoro::Task<std::optional<DeviceTimeDiagnosis::Result>> AppViewModel::Core::diagnoseDeviceTime(bool connected)
{
    auto reading = lastTunnelDiagnosticsText();
    const QString joined = co_await reading;
    std::shared_ptr<const DeviceTimeDiagnosis> diagnosis = deps.deviceTime;
    auto diagnosing = diagnosis->diagnose(mode.rawValue(), connected, usesChinese(), false,
                                          joined.isEmpty() ? std::nullopt : std::optional<QString>(joined));
    const std::optional<DeviceTimeDiagnosis::Result> result = co_await diagnosing;
    co_return result;
}

} // namespace tarvo
