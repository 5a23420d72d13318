#include "app/Tunnel/TunnelDiagnosticsStore.h"

#include "TarvoMacCore/AppGroupFileLock.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TarvoStoragePaths.h"

#include <QFile>
#include <QFileInfo>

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
    const QString &path = *located;
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return {};
    try {
        return DiagnosticLogEntry::listFromJson(bytes);
    } catch (const JsonDecodingError &) {
        return {};
    }
}

} // namespace tarvo
