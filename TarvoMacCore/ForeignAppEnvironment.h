#pragma once

#include <QString>
#include <QStringList>

namespace tarvo {

// The system settings an environment check reads: the time zone's IANA id,
// the current locale's id ("en_US") and the preferred languages in order.
// The caller gathers them from the platform, tests choose them.
struct ForeignAppEnvironment {
    QString timeZoneID;
    QString localeID;
    QStringList preferredLanguages;
};

} // namespace tarvo
