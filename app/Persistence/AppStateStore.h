#pragma once

#include "app/Models/AppSnapshot.h"
#include "platform/PreferencesStore.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarvo {

// Keeps the application snapshot across launches in the preferences store:
// the snapshot JSON under `snapshotKey`, and the subscription's raw text on
// its own under `subscriptionRawKey` (verified by reading it back). A save
// that changes the raw text writes the snapshot carrying the text first, so
// that a crash between the writes never pairs one save's text with another
// save's nodes. The loaded text is packed (CompactText) and marked in the
// preferences store as the one it holds, so a save of the same text writes
// and inflates nothing. Blocks on the preferences store: off the main thread.
class AppStateStore {
public:
    explicit AppStateStore(PreferencesStore &defaults, QString snapshotKey = QStringLiteral("tarvo.snapshot"),
                           QString subscriptionRawKey = QStringLiteral("tarvo.subscription.raw"));

    const QString &snapshotKey() const { return m_snapshotKey; }
    const QString &subscriptionRawKey() const { return m_subscriptionRawKey; }

    // Never fails: nothing stored or unreadable bytes give AppSnapshot::empty().
    AppSnapshot load() const;
    // The raw key's text as a load takes it: none when missing or blank,
    // else packed (on the calling thread), `exact` when it is the file's own
    // bytes (not a damaged file's decoded form).
    struct StoredRawText {
        CompactText text;
        bool exact = true;
    };
    static std::optional<StoredRawText> storedRawText(const std::optional<QByteArray> &raw);
    // The same, with the raw text as `readRaw` gives it (called only when
    // the snapshot does not carry its own), for a caller that reads and
    // packs the raw key ahead, beside the snapshot.
    AppSnapshot load(const std::function<std::optional<StoredRawText>()> &readRaw) const;
    // True when the raw text (if any) was stored and verified and the
    // snapshot bytes were set (and a raw key no longer needed was removed).
    // False when any of it failed; the previous snapshot then loads as
    // before, unless the store kept a changed raw text that could not be put
    // back, in which case the new snapshot loads whole.
    bool save(const AppSnapshot &snapshot);

    // A subscription text as a save stores it (trimmed UTF-8 for the raw
    // key) and as a JSON string, made ahead (off the main thread) for a
    // large new text, with the packed value it stands for (`packed`, the
    // record's rawContent): a save of that value needs no inflating.
    struct EncodedRawText {
        QByteArray utf8;
        QByteArray json;
        CompactText packed;
        static EncodedRawText of(const QByteArray &rawContent, CompactText packed);
    };
    // The same, with the subscription's node list already encoded by
    // SubscriptionRecord::encodeNodes() (a caller that saves the same nodes
    // often encodes them once per change) and the new raw text made ahead
    // when the caller has it (one that does not match the snapshot's text is
    // not used). Same stored bytes as save().
    bool save(const AppSnapshot &snapshot, const QByteArray &encodedNodes, const EncodedRawText *encodedRaw = nullptr);

private:
    static void mergeSubscriptionRawIntoSnapshot(AppSnapshot &snapshot,
                                                 const std::function<std::optional<StoredRawText>()> &readRaw,
                                                 PreferencesStore &defaults, const QString &rawKey);
    bool writeSubscriptionRaw(const QByteArray &raw);
    void restorePrevious(const std::optional<QByteArray> &previous, const std::optional<QByteArray> &previousRaw);

    PreferencesStore *m_defaults;
    QString m_snapshotKey;
    QString m_subscriptionRawKey;
};

} // namespace tarvo
