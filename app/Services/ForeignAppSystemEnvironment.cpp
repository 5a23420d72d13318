/*
 * Builds one ForeignAppEnvironment from Qt's view of the system and the languages object the
 * caller passes in.
 */
#include "app/Services/ForeignAppSystemEnvironment.h"

#include "platform/PreferredLanguages.h"

#include <QLocale>
#include <QTimeZone>

namespace tarvo {

ForeignAppEnvironment currentForeignAppEnvironment(const PreferredLanguages &languages)
{
    return {QString::fromUtf8(QTimeZone::systemTimeZoneId()), QLocale::system().name(),
            languages.preferredLanguages()};
}

} // namespace tarvo
