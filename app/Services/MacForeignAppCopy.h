#pragma once

#include "TarvoMacCore/CompatibilityReport.h"
#include "TarvoMacCore/ForeignAppTipID.h"

#include <QString>

namespace tarvo {

// The words of the environment check: titles and details of its items, its
// tips, the summary line and the severity labels.
class MacForeignAppCopy {
public:
    MacForeignAppCopy() = delete;

    // An unknown key comes back as it is, without a lookup.
    static QString title(const QString &titleKey);
    static QString detail(const QString &detailKey);
    static QString tip(ForeignAppTipID tip);

    static QString summary(const CompatibilityReport &report);
    static QString severityLabel(CompatibilitySeverity severity);
};

} // namespace tarvo
