/*
 * Works out where small files go, from a data location and a runtime location. The base and
 * runtime lookups consult a test override first, both guarded by one mutex, and then ask the
 * platform. The other paths build on the base directory: the support directory is made on disk and
 * a file path is formed inside it, while the geo update path is only spelled out. When a step
 * gives nothing, the steps that depend on it give nothing too.
 */
#include "TarvoMacCore/TarvoStoragePaths.h"

#include "platform/AtomicFileWriter.h"
#include "platform/PrivateDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace tarvo {

namespace {

std::mutex &overrideMutex()
{
    static std::mutex m;
    return m;
}

// The caller must hold overrideMutex() for as long as it uses the returned reference.
std::optional<QString> &overrideBase()
{
    static std::optional<QString> base;
    return base;
}

std::optional<QString> &overrideRuntime()
{
    static std::optional<QString> runtime;
    return runtime;
}

} // namespace

QString TarvoStoragePaths::runtimeDirectory()
{
    {
        // The lock ends with this block, so the environment and the file system are read without
        // it.
        std::lock_guard lock(overrideMutex());
        if (overrideRuntime())
            return *overrideRuntime();
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative path, a missing folder or a plain file is passed over in favour of the temporary
    // folder.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime);
    return QDir::tempPath();
}

void TarvoStoragePaths::setRuntimeDirectoryForTesting(std::optional<QString> directory)
{
    std::lock_guard lock(overrideMutex());
    overrideRuntime() = std::move(directory);
}

std::optional<QString> TarvoStoragePaths::baseDirectory()
{
    {
        std::lock_guard lock(overrideMutex());
        if (overrideBase()) {
            // An empty override ends the lookup here; falling through would reach the real data
            // location.
            if (overrideBase()->isEmpty())
                return std::nullopt;
            return *overrideBase();
        }
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return base;
}

void TarvoStoragePaths::setBaseDirectoryForTesting(std::optional<QString> base)
{
    std::lock_guard lock(overrideMutex());
    overrideBase() = std::move(base);
}

std::optional<QString> TarvoStoragePaths::supportDirectory()
{
    const auto base = baseDirectory();
    if (!base)
        return std::nullopt;
    const QString path = QDir::cleanPath(*base + u'/' + QLatin1StringView(directoryName));
    if (!PrivateDirectory::ensure(path))
        return std::nullopt;
    // Comes after ensure(), so the clean-up is not tried on a folder that could not be made.
    AtomicFileWriter::removeStaleTemporaryFilesOnce(path);
    return path;
}

std::optional<QString> TarvoStoragePaths::supportFile(QStringView fileName)
{
    const auto dir = supportDirectory();
    if (!dir)
        return std::nullopt;
    return *dir + u'/' + fileName.toString();
}

std::optional<QString> TarvoStoragePaths::geoUpdateDirectory()
{
    const auto base = baseDirectory();
    if (!base)
        return std::nullopt;
    // A base of /data gives /data/Tarvo/geo-update, which lies beside the support directory
    // /data/TarvoTun, not inside it.
    return QDir::cleanPath(*base + QStringLiteral("/Tarvo/geo-update"));
}

} // namespace tarvo
