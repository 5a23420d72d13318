/*
 * Asks the lookup about each catalog app, pairs the app with an installed flag, then sorts the
 * finished list. An app with no bundle identifiers counts as not installed, because any_of over an
 * empty range is false.
 */
#include "app/Services/MacForeignAppInstallDetector.h"

#include "TarvoMacCore/ForeignAppCatalog.h"
#include "platform/InstalledApplicationLookup.h"

#include <algorithm>

namespace tarvo {

QList<MacForeignAppStatus> MacForeignAppInstallDetector::statuses(const InstalledApplicationLookup &lookup)
{
    QList<MacForeignAppStatus> list;
    for (const ForeignAppDefinition &app : ForeignAppCatalog::apps()) {
        // The first identifier found is enough.
        const bool installed = std::any_of(app.bundleIdentifiers.begin(), app.bundleIdentifiers.end(),
                                           [&lookup](const QString &id) { return lookup.isInstalled(id); });
        list.append({app, installed});
    }
    std::stable_sort(list.begin(), list.end(), [](const MacForeignAppStatus &a, const MacForeignAppStatus &b) {
        // The ids are compared only between apps with the same flag.
        if (a.installed != b.installed)
            return a.installed;
        return a.app.id < b.app.id;
    });
    return list;
}

} // namespace tarvo
