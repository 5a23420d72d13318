/*
 * Stores a map of 64-bit integers as one flat JSON object and reads it back. Each call works out
 * the path afresh; without one, writing and clearing do nothing and reading gives an empty map.
 * Reading parses the bytes while still holding the lock.
 */
#include "TarvoMacCore/LatencyProgressStore.h"

#include "TarvoMacCore/AppGroupFileLock.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "platform/AtomicFileWriter.h"
#include "platform/SmallFileReader.h"

#include <QFile>

namespace tarvo {

namespace {

std::optional<QString> filePath()
{
    return TarvoStoragePaths::supportFile(QString::fromLatin1(LatencyProgressStore::fileName));
}

} // namespace

void LatencyProgressStore::write(const Progress &progress)
{
    if (progress.isEmpty())
        return;
    const auto path = filePath();
    if (!path)
        return;
    QJsonObject o;
    for (auto it = progress.constBegin(); it != progress.constEnd(); ++it)
        o.insert(it.key(), QJsonValue(it.value()));
    // Encoded before the lock is taken, so other users of the file wait only for the write.
    const QByteArray bytes = JsonCoding::compactBytes(o);
    AppGroupFileLock::withExclusiveAccess(*path, [&] { AtomicFileWriter::write(*path, bytes); });
}

LatencyProgressStore::Progress LatencyProgressStore::read()
{
    const auto path = filePath();
    if (!path)
        return {};
    return AppGroupFileLock::withExclusiveAccess(*path, [&]() -> Progress {
        const SmallFileReader::Result file = SmallFileReader::read(*path, maxFileBytes);
        if (!file.ok())
            return {};
        const QByteArray &bytes = file.bytes;
        try {
            const QJsonObject o = JsonCoding::objectValue(JsonCoding::parseDocument(bytes), {});
            Progress progress;
            // The map is local to the try block: a decoding error at a later entry discards those
            // already read, so the caller gets the whole file or nothing.
            for (auto it = o.constBegin(); it != o.constEnd(); ++it)
                progress.insert(it.key(), JsonCoding::int64Value(it.value(), it.key()));
            return progress;
        } catch (const JsonDecodingError &) {
            return {};
        }
    });
}

void LatencyProgressStore::clear()
{
    const auto path = filePath();
    if (!path)
        return;
    AppGroupFileLock::withExclusiveAccess(*path, [&] { QFile::remove(*path); });
}

} // namespace tarvo
