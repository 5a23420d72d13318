/*
 * Judges whether the given time zone and language settings point to mainland China, and gathers
 * the findings with the app's tips into one report. ForeignAppCompatibility::run adds a time zone
 * item, then a locale item, then what the app's profile calls for, and last merges the profile's
 * tips with the app's own. The two judgements are static functions that work on text alone, so
 * they can also be called without building a report. The constant name sets are the only data kept
 * between calls.
 */
#include "TarvoMacCore/ForeignAppCompatibility.h"

#include <QSet>

namespace tarvo {

namespace {

const QSet<QString> &mainlandChinaTimeZones()
{
    // A function-local static is built on the first call, so it does not depend on the order in
    // which globals are initialised.
    static const QSet<QString> zones{"Asia/Shanghai", "Asia/Chongqing", "Asia/Harbin", "Asia/Urumqi"};
    return zones;
}

// Same offset as the mainland, but never counted as mainland.
const QSet<QString> &otherChinaPlusEightZones()
{
    static const QSet<QString> zones{"Asia/Hong_Kong", "Asia/Macau", "Asia/Macao", "Asia/Taipei"};
    return zones;
}

// Apps whose own tips replace the generic in-app one.
const QSet<QString> &metaInAppTipAppIDs()
{
    static const QSet<QString> ids{"facebook", "instagram"};
    return ids;
}

CompatibilityCheckItem manualLocationItem()
{
    return {"location", "location_manual", CompatibilitySeverity::info, CompatibilityAction::none};
}

} // namespace

QList<ForeignAppTipID> ForeignAppCompatibility::metaSocialTipIDs()
{
    using T = ForeignAppTipID;
    return {T::tarvoStableNode, T::metaProfile, T::metaWarmup, T::metaTwoFactor, T::metaInApp, T::scamCodes};
}

CompatibilityReport ForeignAppCompatibility::run(const ForeignAppDefinition &app, bool /*vpnActive*/,
                                                 const ForeignAppEnvironment &environment)
{
    CompatibilityReport report;
    QList<ForeignAppTipID> tips;

    if (looksLikeMainlandChinaTimeZone(environment.timeZoneID))
        report.items.append({"timezone", "timezone_china", CompatibilitySeverity::warn,
                             CompatibilityAction::openDateTimeSettings});
    else
        report.items.append({"timezone", "timezone_ok", CompatibilitySeverity::pass, CompatibilityAction::none});

    if (isMainlandChinaLocale(environment.localeID, environment))
        report.items.append(
            {"locale", "locale_china", CompatibilitySeverity::warn, CompatibilityAction::openLanguageSettings});
    else
        report.items.append({"locale", "locale_ok", CompatibilitySeverity::pass, CompatibilityAction::none});

    switch (app.profile) {
    case ForeignAppProfile::tiktok:
        report.items.append(manualLocationItem());
        tips << ForeignAppTipID::tiktokAds << ForeignAppTipID::tiktokLanguage;
        // mainlandSimSignal() is always unknown here.
        report.items.append({"sim", "sim_unknown", CompatibilitySeverity::info, CompatibilityAction::none});
        break;
    case ForeignAppProfile::google:
        report.items.append(manualLocationItem());
        break;
    case ForeignAppProfile::generic:
        // Facebook and Instagram skip the generic tip here; whatever tips they show come from
        // their own definition.
        if (!metaInAppTipAppIDs().contains(app.id))
            tips << ForeignAppTipID::genericInApp;
        break;
    }

    tips << app.tipIDs;
    // Keeps the first occurrence of each tip, so profile tips lead and an app that lists
    // genericInApp itself still shows it once.
    for (ForeignAppTipID tip : std::as_const(tips)) {
        if (!report.tipIDs.contains(tip))
            report.tipIDs.append(tip);
    }
    return report;
}

bool ForeignAppCompatibility::looksLikeMainlandChinaTimeZone(const QString &timeZoneID)
{
    if (mainlandChinaTimeZones().contains(timeZoneID))
        return true;
    if (otherChinaPlusEightZones().contains(timeZoneID))
        return false;
    // Offset-style ids are matched by prefix, so "GMT+0800" and "utc+08:00" count but "UTC+8" does
    // not. Etc zones carry the opposite sign: Etc/GMT-8 is eight hours ahead of UTC.
    const QString upper = timeZoneID.toUpper();
    return upper.startsWith(QLatin1StringView("GMT+08")) || upper.startsWith(QLatin1StringView("UTC+08")) ||
           upper == QLatin1StringView("ETC/GMT-8");
}

bool ForeignAppCompatibility::isMainlandChinaLocale(const QString &localeID, const ForeignAppEnvironment &environment)
{
    // A locale other than the current one is judged alone, because the preferred languages say
    // nothing about it.
    if (localeID != environment.localeID)
        return tagsContainSimplifiedChineseMainlandSignal({localeID});
    return tagsContainSimplifiedChineseMainlandSignal(QStringList{localeID} + environment.preferredLanguages);
}

bool ForeignAppCompatibility::tagsContainSimplifiedChineseMainlandSignal(const QStringList &tags)
{
    for (const QString &tag : tags) {
        // Brings both separators and any case to one form: "zh_Hans_CN" becomes "zh-hans-cn".
        const QString normalised = QString(tag).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
        if (normalised.startsWith(QLatin1StringView("zh-hans")) || normalised.startsWith(QLatin1StringView("zh-cn")))
            return true;
        const QStringList subtags = normalised.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        // Only Chinese tags go on, so "en-CN" is no signal despite its region.
        if (subtags.isEmpty() || subtags.first() != QLatin1StringView("zh"))
            continue;
        if (subtags.contains(QLatin1StringView("hans")))
            return true;
        // The region decides only without the traditional script: "zh-Hant-CN" is no signal.
        if (subtags.contains(QLatin1StringView("cn")) && !subtags.contains(QLatin1StringView("hant")))
            return true;
    }
    return false;
}

} // namespace tarvo
