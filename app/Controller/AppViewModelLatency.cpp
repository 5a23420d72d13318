// Latency values in the published subscription: results applied by node
// name, and the display cleared before a connect or a test.

#include "app/Controller/AppViewModelCore.h"

#include "platform/Clock.h"

namespace tarvo {

const QHash<QString, QList<qsizetype>> &AppViewModel::Core::nodeIndexByName()
{
    if (nodeIndexRevision != subscriptionRevision) {
        m_nodeIndexByName.clear();
        if (subscription) {
            m_nodeIndexByName.reserve(subscription->nodes.size());
            for (qsizetype i = 0; i < subscription->nodes.size(); ++i)
                m_nodeIndexByName[subscription->nodes.at(i).name].append(i);
        }
        nodeIndexRevision = subscriptionRevision;
    }
    return m_nodeIndexByName;
}

void AppViewModel::Core::applyLatencyPartial(const QMap<QString, qint64> &progress)
{
    if (!subscription || progress.isEmpty())
        return;
    const ReferenceDate testedAt = ReferenceDate::fromUnixSeconds(now());
    const QHash<QString, QList<qsizetype>> &index = nodeIndexByName();
    SubscriptionRecord record = *subscription;
    bool changed = false;
    // Every node named in the map with a positive value; the list is copied
    // once, when the first node changes.
    for (auto it = progress.constBegin(); it != progress.constEnd(); ++it) {
        if (it.value() <= 0)
            continue;
        const auto found = index.constFind(it.key());
        if (found == index.constEnd())
            continue;
        for (const qsizetype i : found.value()) {
            NodeItem &node = record.nodes[i];
            node.latencyMilliseconds = it.value();
            node.lastTestedAt = testedAt;
            changed = true;
        }
    }
    if (!changed)
        return;
    setSubscription(std::move(record), true);
    nodeIndexRevision = subscriptionRevision; // same names, same places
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
    setSubscription(std::move(record));
}

} // namespace tarvo
