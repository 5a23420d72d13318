#pragma once

#include "TarvoMacCore/CompatibilityCheckItem.h"
#include "TarvoMacCore/ForeignAppTipID.h"

#include <QList>

#include <algorithm>

namespace tarvo {

// The items of one check, in rule order, and its tips without repeats.
struct CompatibilityReport {
    QList<CompatibilityCheckItem> items;
    QList<ForeignAppTipID> tipIDs;

    bool hasFailures() const { return hasSeverity(CompatibilitySeverity::fail); }
    bool hasWarnings() const { return hasSeverity(CompatibilitySeverity::warn); }

private:
    bool hasSeverity(CompatibilitySeverity s) const
    {
        return std::any_of(items.begin(), items.end(), [s](const CompatibilityCheckItem &i) { return i.severity == s; });
    }
};

} // namespace tarvo
