#pragma once

#include "TarvoMacCore/ForeignAppProfile.h"
#include "TarvoMacCore/ForeignAppTipID.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarvo {

// One entry of the foreign-app catalog. Its identity is its id: two
// definitions with the same id are equal whatever else they hold.
struct ForeignAppDefinition {
    ForeignAppDefinition(QString id, QString displayName, ForeignAppProfile profile, QStringList iosURLSchemes,
                         QStringList bundleIdentifiers, QList<ForeignAppTipID> tipIDs);

    QString id;
    QString displayName;
    ForeignAppProfile profile;
    QStringList iosURLSchemes; // the phone edition's schemes; catalog data only
    QStringList bundleIdentifiers;
    QList<ForeignAppTipID> tipIDs;

    bool operator==(const ForeignAppDefinition &other) const { return id == other.id; }
};

size_t qHash(const ForeignAppDefinition &app, size_t seed = 0) noexcept;

} // namespace tarvo
