// Shared by the fuzz targets (header only: every .cpp here is a program).
#pragma once

#include "TarvoMacCore/TarvoStoragePaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tarvo::fuzz {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline QByteArray bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A private folder for the whole run, on tmpfs where there is one so that
// the stores' fsyncs cost nothing; the stores' support directory points
// into it. Removed at exit.
inline QString storageBase()
{
    static QTemporaryDir dir = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        if (shm.isDir() && shm.isWritable())
            return QTemporaryDir(QStringLiteral("/dev/shm/tarvo-fuzz-XXXXXX"));
        return QTemporaryDir();
    }();
    check(dir.isValid());
    static const bool pointed = [] {
        TarvoStoragePaths::setBaseDirectoryForTesting(dir.path());
        return true;
    }();
    (void)pointed;
    return dir.path();
}

// Replaces the support file `name` with `bytes` as another process would
// leave it (a plain write, not the stores' own writer).
inline void putSupportFile(const QString &name, const QByteArray &bytes)
{
    storageBase();
    const auto path = TarvoStoragePaths::supportFile(name);
    check(path.has_value());
    QFile file(*path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(bytes) == bytes.size());
}

} // namespace tarvo::fuzz
