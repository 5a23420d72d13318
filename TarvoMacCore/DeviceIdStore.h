#pragma once

#include "platform/PreferencesStore.h"

#include <QString>

namespace tarvo {

// The short random device identifier sent with every subscription download,
// kept in the preferences under "tarvo.device_id".
class DeviceIdStore {
public:
    DeviceIdStore() = delete;

    static constexpr int length = 8;
    static const QString &key();
    // "abcdefghijklmnopqrstuvwxyz0123456789"
    static const QString &alphabet();

    // The stored identifier when it is exactly 8 characters of the alphabet
    // (after trimming; the stored value is not rewritten), else a fresh one,
    // stored in place of whatever was there. Never fails: an identifier the
    // store refuses is reported once to the system log and kept for the
    // rest of the run (offered to the store again on each call), so imports
    // keep sending one identifier.
    static QString getOrCreate(PreferencesStore &defaults);

    // 8 characters drawn independently and uniformly from the alphabet with
    // the system's cryptographically secure generator.
    static QString generate();

    static bool isValid(const QString &identifier);
};

} // namespace tarvo
