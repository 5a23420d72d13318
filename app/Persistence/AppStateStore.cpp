#include "app/Persistence/AppStateStore.h"

#include "TarvoMacCore/JsonTextWriter.h"

#include "TarvoMacCore/CanonicalText.h"
#include "app/Services/StrictUtf8.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TextTrimming.h"

namespace tarvo {

namespace {

// Blank after trimming; a damaged text counts as not blank (a save then
// fails on it rather than dropping it).
bool isBlank(const CompactText &text)
{
    if (text.isEmpty())
        return true;
    try {
        return trimmingWhitespaceAndNewlinesUtf8(text.utf8()).isEmpty();
    } catch (const CompactTextError &) {
        return false;
    }
}

} // namespace

AppStateStore::AppStateStore(PreferencesStore &defaults, QString snapshotKey, QString subscriptionRawKey)
    : m_defaults(&defaults)
    , m_snapshotKey(std::move(snapshotKey))
    , m_subscriptionRawKey(std::move(subscriptionRawKey))
{
}

AppSnapshot AppStateStore::load() const
{
    return load([this] { return storedRawText(m_defaults->stringUtf8(m_subscriptionRawKey)); });
}

std::optional<AppStateStore::StoredRawText> AppStateStore::storedRawText(const std::optional<QByteArray> &raw)
{
    if (!raw || trimmingWhitespaceAndNewlinesUtf8(*raw).isEmpty())
        return std::nullopt;
    // The file's own bytes, unless a damaged file holds some that are not
    // UTF-8: those read as the text a decoder makes of them.
    StoredRawText stored;
    stored.exact = StrictUtf8::isValid(*raw);
    stored.text = CompactText(stored.exact ? *raw : textOfUtf8(*raw).toUtf8());
    return stored;
}

AppSnapshot AppStateStore::load(const std::function<std::optional<StoredRawText>()> &readRaw) const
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
    mergeSubscriptionRawIntoSnapshot(snapshot, readRaw, *m_defaults, m_subscriptionRawKey);
    return snapshot;
}

void AppStateStore::mergeSubscriptionRawIntoSnapshot(AppSnapshot &snapshot,
                                                     const std::function<std::optional<StoredRawText>()> &readRaw,
                                                     PreferencesStore &defaults, const QString &rawKey)
{
    if (!snapshot.subscription)
        return;
    if (!isBlank(snapshot.subscription->rawContent))
        return;
    const auto raw = readRaw();
    if (!raw)
        return;
    // The store learns that the packed text is the one it holds, so a save
    // leaves it alone without inflating it.
    snapshot.subscription->rawContent = raw->text;
    if (raw->exact)
        defaults.markString(rawKey, raw->text.token());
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

AppStateStore::EncodedRawText AppStateStore::EncodedRawText::of(const QByteArray &rawContent, CompactText packed)
{
    EncodedRawText encoded;
    encoded.packed = std::move(packed);
    encoded.utf8 = trimmingWhitespaceAndNewlinesUtf8(rawContent);
    JsonTextWriter w;
    w.utf8String(encoded.utf8);
    encoded.json = w.take();
    return encoded;
}

bool AppStateStore::save(const AppSnapshot &snapshot, const QByteArray &encodedNodes, const EncodedRawText *encodedRaw)
{
    AppSnapshot copy = snapshot;
    const CompactText packed = copy.subscription ? copy.subscription->rawContent : CompactText();
    // The text the raw key holds, as marked when it was loaded or last
    // stored: the save leaves it alone without inflating it.
    const auto encoded = [&copy, &encodedNodes]() -> std::optional<QByteArray> {
        try {
            return copy.toJsonBytes(encodedNodes);
        } catch (const JsonEncodingError &) {
            return std::nullopt;
        }
    };
    if (copy.subscription && m_defaults->holdsMarkedString(m_subscriptionRawKey, packed.token())) {
        copy.subscription->rawContent = CompactText();
        const std::optional<QByteArray> bytes = encoded();
        return bytes && m_defaults->setData(m_snapshotKey, *bytes);
    }
    // The text made ahead for this very value, else the value inflated here
    // (on the writer's thread); one that does not inflate is not stored.
    const bool rawReady = encodedRaw && encodedRaw->packed.isSharedWith(packed);
    QByteArray raw;
    if (rawReady) {
        raw = encodedRaw->utf8;
    } else if (copy.subscription) {
        try {
            raw = trimmingWhitespaceAndNewlinesUtf8(packed.utf8());
        } catch (const CompactTextError &) {
            return false;
        }
    }
    if (!raw.isEmpty())
        copy.subscription->rawContent = CompactText();
    const std::optional<QByteArray> encodedBytes = encoded();
    if (!encodedBytes)
        return false;
    const QByteArray &bytes = *encodedBytes;

    if (raw.isEmpty()) {
        // A blank text stays in the snapshot and the raw key as it is. The
        // raw key goes only after the snapshot that no longer needs it, so a
        // crash in between loads the new snapshot, which ignores it.
        if (!m_defaults->setData(m_snapshotKey, bytes))
            return false;
        return copy.subscription || m_defaults->remove(m_subscriptionRawKey);
    }

    const auto storedRaw = m_defaults->stringUtf8(m_subscriptionRawKey);
    if (storedRaw && (storedRaw->isSharedWith(raw) || *storedRaw == raw)) {
        m_defaults->markString(m_subscriptionRawKey, packed.token());
        return m_defaults->setData(m_snapshotKey, bytes);
    }

    // A new raw text. The snapshot is written first with the text inside it
    // (which wins over the raw key on loading), then the raw key, then the
    // snapshot without the text: a crash after any step loads the old pair or
    // the new one, never new text beside old nodes.
    // Plain: the carrying snapshot is written once and gone.
    copy.subscription->rawContent = CompactText::plain(raw);
    QByteArray carryingRaw;
    // The nodes' encoded form is the one already made for this save, and so
    // may be the text's.
    try {
        carryingRaw = copy.toJsonBytes(encodedNodes, rawReady ? &encodedRaw->json : nullptr);
    } catch (const JsonEncodingError &) {
        return false;
    }
    const auto previous = m_defaults->data(m_snapshotKey);
    if (!m_defaults->setData(m_snapshotKey, carryingRaw))
        return false;
    if (!writeSubscriptionRaw(raw)) {
        restorePrevious(previous, storedRaw);
        return false;
    }
    m_defaults->markString(m_subscriptionRawKey, packed.token());
    // Should this write fail, the snapshot keeps carrying its text: the pair
    // is whole and loads as saved.
    m_defaults->setData(m_snapshotKey, bytes);
    return true;
}

void AppStateStore::restorePrevious(const std::optional<QByteArray> &previous, const std::optional<QByteArray> &previousRaw)
{
    if (m_defaults->stringUtf8(m_subscriptionRawKey) != previousRaw) {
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

bool AppStateStore::writeSubscriptionRaw(const QByteArray &raw)
{
    if (!m_defaults->setStringUtf8(m_subscriptionRawKey, raw))
        return false;
    const QByteArray stored = m_defaults->stringUtf8(m_subscriptionRawKey).value_or(QByteArray());
    return stored.isSharedWith(raw) || stored == raw;
}

} // namespace tarvo
