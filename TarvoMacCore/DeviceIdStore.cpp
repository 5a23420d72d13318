#include "TarvoMacCore/DeviceIdStore.h"

#include "TarvoMacCore/TextTrimming.h"

#include <QRandomGenerator>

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

QString DeviceIdStore::getOrCreate(PreferencesStore &defaults)
{
    if (const auto stored = defaults.string(key())) {
        const QString trimmed = trimmingWhitespaceAndNewlines(*stored);
        if (isValid(trimmed))
            return trimmed;
    }
    const QString fresh = generate();
    defaults.setString(key(), fresh);
    return fresh;
}

} // namespace tarvo
