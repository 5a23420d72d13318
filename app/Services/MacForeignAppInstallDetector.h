#pragma once

#include "app/Services/MacForeignAppStatus.h"

#include <QList>

namespace tarvo {

class InstalledApplicationLookup;

class MacForeignAppInstallDetector {
public:
    MacForeignAppInstallDetector() = delete;

    // One status per catalog app: installed ones first, each group in id order.
    static QList<MacForeignAppStatus> statuses(const InstalledApplicationLookup &lookup);
};

} // namespace tarvo
