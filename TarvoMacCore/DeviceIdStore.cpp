#include "TarvoMacCore/DeviceIdStore.h"

#include "TarvoMacCore/TextTrimming.h"
#include "platform/SystemLog.h"

#include <QRandomGenerator>

#include <mutex>

namespace tarvo {

const QString &DeviceIdStore::key()
{
    static const QString k = QStringLiteral("tarvo.device_id");
    return k;
}

const QString &DeviceIdStore::alphabet()
{
    static const QString a = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    return a;
}

bool DeviceIdStore::isValid(const QString &identifier)
{
    if (identifier.size() != length)
        return false;
    for (const QChar c : identifier) {
        if (!alphabet().contains(c))
            return false;
    }
    return true;
}

QString DeviceIdStore::generate()
{
    const QString &a = alphabet();
    const auto size = static_cast<quint32>(a.size());
    // Rejection sampling: bytes at or above the largest multiple of 36 below
    // 256 are drawn again, so every character is equally likely.
    const quint32 limit = 256 - (256 % size);
    QString id;
    id.reserve(length);
    while (id.size() < length) {
        const quint32 byte = QRandomGenerator::system()->generate() & 0xFF;
        if (byte >= limit)
            continue;
        id.append(a.at(static_cast<qsizetype>(byte % size)));
    }
    return id;
}

namespace {

std::mutex &unstoredMutex()
{
    static std::mutex m;
    return m;
}

// A fresh identifier the store refused: this run keeps sending it (and
// offering it to the store) instead of a new one on every import.
QString &unstoredIdentifier()
{
    static QString id;
    return id;
}

} // namespace

QString DeviceIdStore::getOrCreate(PreferencesStore &defaults)
{
    if (const auto stored = defaults.string(key())) {
        const QString trimmed = trimmingWhitespaceAndNewlines(*stored);
        if (isValid(trimmed))
            return trimmed;
    }
    QString fresh;
    {
        std::lock_guard lock(unstoredMutex());
        fresh = unstoredIdentifier().isEmpty() ? generate() : unstoredIdentifier();
    }
    const bool stored = defaults.setString(key(), fresh);
    bool report = false;
    {
        std::lock_guard lock(unstoredMutex());
        if (stored) {
            unstoredIdentifier().clear();
        } else if (unstoredIdentifier() != fresh) {
            unstoredIdentifier() = fresh;
            report = true;
        }
    }
    if (report) {
        SystemLog::write(QStringLiteral("[DeviceId] the device identifier could not be stored; "
                                        "this run keeps its identifier, the next launch may send another"));
    }
    return fresh;
}

} // namespace tarvo
