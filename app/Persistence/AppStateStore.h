#pragma once

#include "app/Models/AppSnapshot.h"
#include "platform/PreferencesStore.h"

#include <QString>

namespace tarvo {

// Keeps the application snapshot across launches in the preferences store:
// the snapshot JSON under `snapshotKey`, and the subscription's raw text on
// its own under `subscriptionRawKey` (written and read back before the
// snapshot). Main thread; blocks on the preferences store.
class AppStateStore {
public:
    explicit AppStateStore(PreferencesStore &defaults, QString snapshotKey = QStringLiteral("tarvo.snapshot"),
                           QString subscriptionRawKey = QStringLiteral("tarvo.subscription.raw"));

    const QString &snapshotKey() const { return m_snapshotKey; }
    const QString &subscriptionRawKey() const { return m_subscriptionRawKey; }

    // Never fails: nothing stored or unreadable bytes give AppSnapshot::empty().
    AppSnapshot load() const;
    // True when the raw text (if any) was stored and verified and the
    // snapshot bytes were set.
    bool save(const AppSnapshot &snapshot);
    // The same, with the subscription's node list already encoded by
    // SubscriptionRecord::encodeNodes(): a caller that saves the same nodes
    // often encodes them once per change. Same stored bytes as save().
    bool save(const AppSnapshot &snapshot, const QByteArray &encodedNodes);

private:
    void mergeSubscriptionRawIntoSnapshot(AppSnapshot &snapshot) const;
    bool writeSubscriptionRaw(const QString &raw);

    PreferencesStore *m_defaults;
    QString m_snapshotKey;
    QString m_subscriptionRawKey;
};

} // namespace tarvo
