/*
 * Sets the storage base on construction and clears it on destruction. It does not bring back an
 * earlier override, so the lifetimes of two such objects must not overlap.
 */
#include "support/ScopedStorageBase.h"

#include "TarvoMacCore/TarvoStoragePaths.h"

namespace tarvo::test {

ScopedStorageBase::ScopedStorageBase()
{
    TarvoStoragePaths::setBaseDirectoryForTesting(m_dir.path());
}

ScopedStorageBase::~ScopedStorageBase()
{
    TarvoStoragePaths::setBaseDirectoryForTesting(std::nullopt);
}

QString ScopedStorageBase::supportPath() const
{
    return m_dir.path() + QStringLiteral("/") + QLatin1StringView(TarvoStoragePaths::directoryName);
}

} // namespace tarvo::test
