#pragma once

#include "TarvoMacCore/CompatibilityAction.h"
#include "TarvoMacCore/CompatibilitySeverity.h"

#include <QString>

namespace tarvo {

// One line of an environment check. The keys name a setting and a finding;
// the application turns them into words.
struct CompatibilityCheckItem {
    QString titleKey;
    QString detailKey;
    CompatibilitySeverity severity;
    CompatibilityAction action;

    QString id() const { return titleKey + detailKey + rawValue(severity); }

    bool operator==(const CompatibilityCheckItem &) const = default;
};

} // namespace tarvo
