/*
 * Loads the diagnostic log in two steps: the outer one finds the path and takes the file lock, the
 * inner one reads and decodes the file and must run inside that lock call.
 */
#include "app/Tunnel/TunnelDiagnosticsStore.h"

#include "TarvoMacCore/AppGroupFileLock.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "platform/SmallFileReader.h"

namespace tarvo {

QList<DiagnosticLogEntry> TunnelDiagnosticsStore::load() const
{
    const auto path = TarvoStoragePaths::supportFile(m_fileName);
    if (!path)
        return {};
    return AppGroupFileLock::withExclusiveAccess(*path, [this] { return loadUnlocked(); });
}

QList<DiagnosticLogEntry> TunnelDiagnosticsStore::loadUnlocked() const
{
    const auto located = TarvoStoragePaths::supportFile(m_fileName);
    if (!located)
        return {};
    // Only a regular file is read (a FIFO here would block the main thread).
    const SmallFileReader::Result file = SmallFileReader::read(*located, maxFileBytes);
    // Past this point the bytes come from a successful read within maxFileBytes.
    if (!file.ok())
        return {};
    const QByteArray &bytes = file.bytes;
    if (bytes.isEmpty())
        return {};
    // A document that does not decode is dropped whole; no partial list is returned.
    try {
        return DiagnosticLogEntry::listFromJson(bytes);
    } catch (const JsonDecodingError &) {
        return {};
    }
}

} // namespace tarvo
