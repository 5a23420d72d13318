#include "app/Persistence/AppStateStore.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TextTrimming.h"

namespace tarvo {

AppStateStore::AppStateStore(PreferencesStore &defaults, QString snapshotKey, QString subscriptionRawKey)
    : m_defaults(&defaults)
    , m_snapshotKey(std::move(snapshotKey))
    , m_subscriptionRawKey(std::move(subscriptionRawKey))
{
}

AppSnapshot AppStateStore::load() const
{
    const auto bytes = m_defaults->data(m_snapshotKey);
    if (!bytes)
        return AppSnapshot::empty();
    AppSnapshot snapshot;
    try {
        snapshot = AppSnapshot::fromJson(JsonCoding::parseDocument(*bytes));
    } catch (const JsonDecodingError &) {
        return AppSnapshot::empty();
    }
    mergeSubscriptionRawIntoSnapshot(snapshot);
    return snapshot;
}

void AppStateStore::mergeSubscriptionRawIntoSnapshot(AppSnapshot &snapshot) const
{
    if (!snapshot.subscription)
        return;
    if (!trimmingWhitespaceAndNewlines(snapshot.subscription->rawContent).isEmpty())
        return;
    const auto raw = m_defaults->string(m_subscriptionRawKey);
    if (!raw || trimmingWhitespaceAndNewlines(*raw).isEmpty())
        return;
    snapshot.subscription->rawContent = *raw;
}

bool AppStateStore::save(const AppSnapshot &snapshot)
{
    QByteArray encodedNodes;
    try {
        if (snapshot.subscription)
            encodedNodes = SubscriptionRecord::encodeNodes(snapshot.subscription->nodes);
    } catch (const JsonEncodingError &) {
        return false;
    }
    return save(snapshot, encodedNodes);
}

bool AppStateStore::save(const AppSnapshot &snapshot, const QByteArray &encodedNodes)
{
    AppSnapshot copy = snapshot;
    const QString raw = copy.subscription ? trimmingWhitespaceAndNewlines(copy.subscription->rawContent) : QString();
    if (!raw.isEmpty()) {
        if (!writeSubscriptionRaw(raw))
            return false;
        copy.subscription->rawContent = QString();
    } else if (!copy.subscription) {
        m_defaults->remove(m_subscriptionRawKey);
    }
    QByteArray bytes;
    try {
        bytes = copy.toJsonBytes(encodedNodes);
    } catch (const JsonEncodingError &) {
        return false;
    }
    m_defaults->setData(m_snapshotKey, bytes);
    return true;
}

bool AppStateStore::writeSubscriptionRaw(const QString &raw)
{
    m_defaults->setString(m_subscriptionRawKey, raw);
    const QString stored = m_defaults->string(m_subscriptionRawKey).value_or(QString());
    return stored.isSharedWith(raw) || stored == raw;
}

} // namespace tarvo
