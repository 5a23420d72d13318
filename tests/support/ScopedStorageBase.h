#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tarvo::test {

// Points TarvoStoragePaths at a fresh temporary folder (standing in for
// $XDG_DATA_HOME) for the life of this object, then back to the real one.
// supportDirectory() is then <path()>/TarvoTun.
class ScopedStorageBase {
public:
    ScopedStorageBase();
    ~ScopedStorageBase();
    ScopedStorageBase(const ScopedStorageBase &) = delete;
    ScopedStorageBase &operator=(const ScopedStorageBase &) = delete;

    QString path() const { return m_dir.path(); }
    // <path()>/TarvoTun (not created by this call).
    QString supportPath() const;

private:
    QTemporaryDir m_dir;
};

} // namespace tarvo::test
