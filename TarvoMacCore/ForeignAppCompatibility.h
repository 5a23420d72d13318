#pragma once

#include "TarvoMacCore/CompatibilityReport.h"
#include "TarvoMacCore/ForeignAppDefinition.h"
#include "TarvoMacCore/ForeignAppEnvironment.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarvo {

// Rules that check this machine's settings for using a foreign app through
// the tunnel. Pure: they read only the environment they are given.
class ForeignAppCompatibility {
public:
    enum class SimSignal { none, mainlandChina, other, unknown };

    ForeignAppCompatibility() = delete;

    // The report does not depend on `vpnActive`.
    static CompatibilityReport run(const ForeignAppDefinition &app, bool vpnActive,
                                   const ForeignAppEnvironment &environment);

    static bool looksLikeMainlandChinaTimeZone(const QString &timeZoneID);
    // `localeID` is the locale to judge; when it is the environment's current
    // locale, the preferred languages count too.
    static bool isMainlandChinaLocale(const QString &localeID, const ForeignAppEnvironment &environment);
    // A desktop has no SIM card to read.
    static SimSignal mainlandSimSignal() { return SimSignal::unknown; }

    // The tips the Facebook and Instagram entries share.
    static QList<ForeignAppTipID> metaSocialTipIDs();

private:
    static bool tagsContainSimplifiedChineseMainlandSignal(const QStringList &tags);
};

} // namespace tarvo
