#include "app/Persistence/AppStateStore.h"

#include "TarvoMacCore/JsonTextWriter.h"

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
        snapshot = AppSnapshot::fromJsonBytes(*bytes);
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

AppStateStore::EncodedRawText AppStateStore::EncodedRawText::of(const QString &rawContent)
{
    EncodedRawText encoded;
    static_cast<PreferencesStore::PreparedText &>(encoded) = PreparedText::of(trimmingWhitespaceAndNewlines(rawContent));
    JsonTextWriter w;
    w.string(encoded.text);
    encoded.json = w.take();
    return encoded;
}

bool AppStateStore::save(const AppSnapshot &snapshot, const QByteArray &encodedNodes, const EncodedRawText *encodedRaw)
{
    AppSnapshot copy = snapshot;
    const QString raw = copy.subscription ? trimmingWhitespaceAndNewlines(copy.subscription->rawContent) : QString();
    if (!raw.isEmpty())
        copy.subscription->rawContent = QString();
    QByteArray bytes;
    try {
        bytes = copy.toJsonBytes(encodedNodes);
    } catch (const JsonEncodingError &) {
        return false;
    }

    if (raw.isEmpty()) {
        // A blank text stays in the snapshot and the raw key as it is. The
        // raw key goes only after the snapshot that no longer needs it, so a
        // crash in between loads the new snapshot, which ignores it.
        if (!m_defaults->setData(m_snapshotKey, bytes))
            return false;
        return copy.subscription || m_defaults->remove(m_subscriptionRawKey);
    }

    const auto storedRaw = m_defaults->string(m_subscriptionRawKey);
    if (storedRaw && (storedRaw->isSharedWith(raw) || *storedRaw == raw))
        return m_defaults->setData(m_snapshotKey, bytes);

    // A new raw text. The snapshot is written first with the text inside it
    // (which wins over the raw key on loading), then the raw key, then the
    // snapshot without the text: a crash after any step loads the old pair or
    // the new one, never new text beside old nodes.
    copy.subscription->rawContent = raw;
    QByteArray carryingRaw;
    // The nodes' encoded form is the one already made for this save, and so
    // may be the text's.
    const bool rawReady = encodedRaw && (encodedRaw->text.isSharedWith(raw) || encodedRaw->text == raw);
    try {
        carryingRaw = copy.toJsonBytes(encodedNodes, rawReady ? &encodedRaw->json : nullptr);
    } catch (const JsonEncodingError &) {
        return false;
    }
    const auto previous = m_defaults->data(m_snapshotKey);
    if (!m_defaults->setData(m_snapshotKey, carryingRaw))
        return false;
    if (!writeSubscriptionRaw(raw, rawReady ? encodedRaw : nullptr)) {
        restorePrevious(previous, storedRaw);
        return false;
    }
    // Should this write fail, the snapshot keeps carrying its text: the pair
    // is whole and loads as saved.
    m_defaults->setData(m_snapshotKey, bytes);
    return true;
}

void AppStateStore::restorePrevious(const std::optional<QByteArray> &previous, const std::optional<QString> &previousRaw)
{
    if (m_defaults->string(m_subscriptionRawKey) != previousRaw) {
        // The store kept something else under the raw key: put the old text
        // back before the old snapshot, or keep the new snapshot that carries
        // its own text.
        const bool rawRestored = previousRaw ? writeSubscriptionRaw(*previousRaw) : m_defaults->remove(m_subscriptionRawKey);
        if (!rawRestored)
            return;
    }
    if (previous)
        m_defaults->setData(m_snapshotKey, *previous);
    else
        m_defaults->remove(m_snapshotKey);
}

bool AppStateStore::writeSubscriptionRaw(const QString &raw, const PreferencesStore::PreparedText *prepared)
{
    // `prepared`, when given, holds this same text.
    const bool kept = prepared ? m_defaults->setPreparedString(m_subscriptionRawKey, *prepared)
                               : m_defaults->setString(m_subscriptionRawKey, raw);
    if (!kept)
        return false;
    const QString stored = m_defaults->string(m_subscriptionRawKey).value_or(QString());
    return stored.isSharedWith(raw) || stored == raw;
}

} // namespace tarvo
