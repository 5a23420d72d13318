/*
 * Names the tips a compatibility report can carry and ties each one to a fixed text through
 * RawValues. ForeignAppCompatibility::run puts these values into a report, some chosen by profile
 * and the rest taken from the app's definition.
 */
#pragma once

#include "TarvoMacCore/RawValueEnum.h"

namespace tarvo {

// One written tip of the environment check; the words live in the application.
enum class ForeignAppTipID {
    // Added for apps of the generic profile, except Facebook and Instagram.
    genericInApp,
    // This tip and tiktokLanguage are added by the tiktok profile itself.
    tiktokAds,
    tiktokLanguage,
    googleLocation,
    whatsappScam,
    whatsappWarmup,
    telegramScam,
    accountWarmup,
    scamCodes,
    // This tip, the meta ones and scamCodes make up ForeignAppCompatibility::metaSocialTipIDs().
    tarvoStableNode,
    metaProfile,
    metaWarmup,
    metaTwoFactor,
    metaInApp,
};

template <>
struct RawValues<ForeignAppTipID> {
    using T = ForeignAppTipID;
    // A new tip needs its own row here and a higher count.
    static constexpr RawValueTable<T, 14> table{{{{T::genericInApp, "genericInApp"},
                                                  {T::tiktokAds, "tiktokAds"},
                                                  {T::tiktokLanguage, "tiktokLanguage"},
                                                  {T::googleLocation, "googleLocation"},
                                                  {T::whatsappScam, "whatsappScam"},
                                                  {T::whatsappWarmup, "whatsappWarmup"},
                                                  {T::telegramScam, "telegramScam"},
                                                  {T::accountWarmup, "accountWarmup"},
                                                  {T::scamCodes, "scamCodes"},
                                                  {T::tarvoStableNode, "tarvoStableNode"},
                                                  {T::metaProfile, "metaProfile"},
                                                  {T::metaWarmup, "metaWarmup"},
                                                  {T::metaTwoFactor, "metaTwoFactor"},
                                                  {T::metaInApp, "metaInApp"}}},
                                                "ForeignAppTipID"};
};

} // namespace tarvo
