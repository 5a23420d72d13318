#pragma once

#include "TarvoMacCore/DiagnosticLogEntry.h"

#include <QList>
#include <QString>

namespace tarvo {

// Reads the tunnel side's diagnostic log, a JSON array of log entries in
// the support directory. Never writes it. Every failure gives an empty list.
class TunnelDiagnosticsStore {
public:
    explicit TunnelDiagnosticsStore(QString fileName = QStringLiteral("tunnel-diagnostics.json"))
        : m_fileName(std::move(fileName))
    {
    }

    // A larger file (or anything but a regular file) reads as the empty list.
    static constexpr qint64 maxFileBytes = 128LL * 1024 * 1024;

    const QString &fileName() const { return m_fileName; }

    // Entries in file order, read under the file lock (or without it after
    // the lock's deadline). Blocks for the lock wait and the read.
    QList<DiagnosticLogEntry> load() const;

private:
    QList<DiagnosticLogEntry> loadUnlocked() const;

    QString m_fileName;
};

} // namespace tarvo
