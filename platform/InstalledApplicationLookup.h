#pragma once

#include <QString>

namespace tarvo {

// Whether an application is installed, asked by the identifier the foreign-app
// catalog gives it (a bundle identifier such as "org.telegram.desktop").
class InstalledApplicationLookup {
public:
    virtual ~InstalledApplicationLookup() = default;
    virtual bool isInstalled(const QString &bundleIdentifier) const = 0;
};

} // namespace tarvo
