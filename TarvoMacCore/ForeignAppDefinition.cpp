/*
 * Builds catalog entries, moving each argument into its field, and hashes them for Qt's hashed
 * containers.
 */
#include "TarvoMacCore/ForeignAppDefinition.h"

#include <QHashFunctions>

namespace tarvo {

ForeignAppDefinition::ForeignAppDefinition(QString id, QString displayName, ForeignAppProfile profile,
                                           QStringList iosURLSchemes, QStringList bundleIdentifiers,
                                           QList<ForeignAppTipID> tipIDs)
    : id(std::move(id)),
      displayName(std::move(displayName)),
      profile(profile),
      iosURLSchemes(std::move(iosURLSchemes)),
      bundleIdentifiers(std::move(bundleIdentifiers)),
      tipIDs(std::move(tipIDs))
{
}

// Must use the id alone, as operator== does: equal entries have to hash alike.
size_t qHash(const ForeignAppDefinition &app, size_t seed) noexcept
{
    return ::qHash(app.id, seed);
}

} // namespace tarvo
