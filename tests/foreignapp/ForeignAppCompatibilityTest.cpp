/*
 * Checks the pure half of the foreign app feature: the catalog of apps, and the report that the
 * compatibility check derives from an app, a VPN flag and an environment. Time zone, locale and
 * preferred languages are passed in as a plain value, so the results do not depend on the machine
 * running the tests. Definitions are fetched from the catalog by id or built by hand, run through
 * the check, and the items and tips compared as ordered lists. The tables of zone names and
 * language tags call the two classifiers directly.
 */
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "TarvoMacCore/ForeignAppCompatibility.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

using T = ForeignAppTipID;

// Neither the zone nor a language here counts as mainland China, so a report made with it holds no
// warning, and a test can blame a warning on what it changed.
const ForeignAppEnvironment kClean{"Europe/Berlin", "en_US", {"en-US"}};

// The result refers into the catalog's own list, so it stays valid only while that list lives. An
// unknown id throws, so a typo in a table ends the test instead of checking the wrong app.
const ForeignAppDefinition &app(const QString &id)
{
    for (const ForeignAppDefinition &a : ForeignAppCatalog::apps()) {
        if (a.id == id)
            return a;
    }
    throw std::logic_error("no such app");
}

QStringList titleKeys(const CompatibilityReport &r)
{
    QStringList keys;
    for (const CompatibilityCheckItem &i : r.items)
        keys << i.titleKey;
    return keys;
}

} // namespace

TEST(ForeignAppCatalog, HoldsTheFourteenAppsInOrderWithUniqueIds)
{
    QStringList ids;
    for (const ForeignAppDefinition &a : ForeignAppCatalog::apps())
        ids << a.id;
    EXPECT_EQ(ids, (QStringList{"whatsapp", "tiktok", "facebook", "youtube", "gemini", "chatgpt", "instagram",
                                "linkedin", "telegram", "x", "gmail", "google_maps", "discord", "spotify"}));
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 14);
    EXPECT_EQ(app("google_maps").displayName, "Google Maps");
    EXPECT_EQ(app("telegram").bundleIdentifiers.last(), "org.telegram.desktop");
    EXPECT_EQ(app("tiktok").iosURLSchemes, (QStringList{"snssdk1233", "musically", "tiktok"}));
}

// Two definitions with the same id are equal even when name, profile, schemes, bundle ids and tips
// all differ. The hashes must then agree as well, or sets and hash tables would hold such a pair
// twice.
TEST(ForeignAppCatalog, IdentityIsTheIdAlone)
{
    const ForeignAppDefinition a("x", "X", ForeignAppProfile::generic, {}, {}, {});
    const ForeignAppDefinition b("x", "Twitter", ForeignAppProfile::google, {"t"}, {"b"}, {T::scamCodes});
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, ForeignAppDefinition("y", "X", ForeignAppProfile::generic, {}, {}, {}));
}

TEST(ForeignAppCompatibility, ReportsOfTheCatalogInACleanEnvironment)
{
    // Shared by the two apps of one row below. The comparison is between lists, so the order of
    // the tips is part of what is pinned.
    const QList<T> meta{T::tarvoStableNode, T::metaProfile, T::metaWarmup, T::metaTwoFactor, T::metaInApp, T::scamCodes};
    // One row holds the apps that must produce the same report: item title keys first, then tips,
    // both in display order.
    struct Row {
        QStringList apps;
        QStringList items;
        QList<T> tips;
    } rows[] = {
        {{"whatsapp"}, {"timezone", "locale"}, {T::genericInApp, T::whatsappScam, T::whatsappWarmup}},
        {{"tiktok"}, {"timezone", "locale", "location", "sim"}, {T::tiktokAds, T::tiktokLanguage, T::accountWarmup, T::scamCodes}},
        {{"facebook", "instagram"}, {"timezone", "locale"}, meta},
        {{"youtube", "gemini", "gmail", "google_maps"}, {"timezone", "locale", "location"}, {}},
        {{"chatgpt", "spotify"}, {"timezone", "locale"}, {T::genericInApp}},
        {{"linkedin"}, {"timezone", "locale"}, {T::genericInApp, T::accountWarmup}},
        {{"telegram"}, {"timezone", "locale"}, {T::genericInApp, T::telegramScam, T::accountWarmup}},
        {{"x", "discord"}, {"timezone", "locale"}, {T::genericInApp, T::accountWarmup, T::scamCodes}},
    };
    // Counts apps, not rows: 1 + 1 + 2 + 4 + 2 + 1 + 1 + 2 = 14. An app added to the catalog
    // without a row here makes the count differ and fails the test.
    int covered = 0;
    for (const Row &row : rows) {
        for (const QString &id : row.apps) {
            SCOPED_TRACE(id.toStdString());
            // The expectations are the same for both values, so the flag must not change the title
            // keys, the tips or the absence of warnings.
            for (bool vpn : {false, true}) {
                const CompatibilityReport r = ForeignAppCompatibility::run(app(id), vpn, kClean);
                EXPECT_EQ(titleKeys(r), row.items);
                EXPECT_EQ(r.tipIDs, row.tips);
                EXPECT_FALSE(r.hasWarnings());
                EXPECT_FALSE(r.hasFailures());
                EXPECT_EQ(r.items.at(0), (CompatibilityCheckItem{"timezone", "timezone_ok", CompatibilitySeverity::pass,
                                                                 CompatibilityAction::none}));
            }
            ++covered;
        }
    }
    EXPECT_EQ(covered, ForeignAppCatalog::apps().size());

    const CompatibilityReport tiktok = ForeignAppCompatibility::run(app("tiktok"), true, kClean);
    EXPECT_EQ(tiktok.items.last(),
              (CompatibilityCheckItem{"sim", "sim_unknown", CompatibilitySeverity::info, CompatibilityAction::none}));
    // The id joins title key, detail key and severity name without a separator: "sim" +
    // "sim_unknown" + "info".
    EXPECT_EQ(tiktok.items.last().id(), "simsim_unknowninfo");
}

TEST(ForeignAppCompatibility, MainlandSettingsWarnWithTheirSettingsAction)
{
    // The current locale is American English. The locale warning comes from the second preferred
    // language alone, so one mainland entry anywhere in that list is enough.
    const ForeignAppEnvironment china{"Asia/Shanghai", "en_US", {"en-US", "zh-Hans-CN"}};
    const CompatibilityReport r = ForeignAppCompatibility::run(app("chatgpt"), false, china);
    // Stops the test here on a wrong count, because the lines below index both items.
    ASSERT_EQ(r.items.size(), 2);
    EXPECT_EQ(r.items[0], (CompatibilityCheckItem{"timezone", "timezone_china", CompatibilitySeverity::warn,
                                                  CompatibilityAction::openDateTimeSettings}));
    EXPECT_EQ(r.items[1], (CompatibilityCheckItem{"locale", "locale_china", CompatibilitySeverity::warn,
                                                  CompatibilityAction::openLanguageSettings}));
    EXPECT_TRUE(r.hasWarnings());
    EXPECT_FALSE(r.hasFailures());
}

TEST(ForeignAppCompatibility, TimeZoneTable)
{
    // Zone names and offset spellings are both accepted. Etc/GMT-8 belongs here because the Etc
    // zones invert the sign: it lies eight hours ahead of UTC.
    for (const char *zone : {"Asia/Shanghai", "Asia/Urumqi", "Asia/Chongqing", "Asia/Harbin", "GMT+0800", "GMT+08:00",
                             "gmt+08", "UTC+08:00", "Etc/GMT-8"})
        EXPECT_TRUE(ForeignAppCompatibility::looksLikeMainlandChinaTimeZone(zone)) << zone;
    // Hong Kong, Macau, Taipei and Singapore share the +8 offset but must not match by name. Names
    // are case-sensitive, as "asia/shanghai" shows, while the offset form "gmt+08" above is not.
    for (const char *zone : {"Asia/Hong_Kong", "Asia/Macao", "Asia/Macau", "Asia/Taipei", "Asia/Singapore",
                             "Etc/GMT-08", "GMT+0900", "", "asia/shanghai"})
        EXPECT_FALSE(ForeignAppCompatibility::looksLikeMainlandChinaTimeZone(zone)) << zone;
}

TEST(ForeignAppCompatibility, LanguageTagTable)
{
    // Each tag alone as the current locale with no further languages.
    for (const char *tag : {"zh-Hans", "zh_CN", "zh-Hans-HK", "ZH-HANS", "zh-Latn-CN", "zh-cn-x"})
        EXPECT_TRUE(ForeignAppCompatibility::isMainlandChinaLocale(tag, {"UTC", tag, {}})) << tag;
    // The script outranks the region: zh-Hant-CN is refused despite CN, while zh-Hans-HK above
    // passes despite HK. A bare zh has neither hint, and en-CN fails on its language. Doubled
    // hyphens do not hide the hant subtag.
    for (const char *tag : {"zh-Hant-CN", "zh-TW", "zh-HK", "zh", "en-CN", "", "zh--hant--cn"})
        EXPECT_FALSE(ForeignAppCompatibility::isMainlandChinaLocale(tag, {"UTC", tag, {}})) << tag;
}

TEST(ForeignAppCompatibility, PreferredLanguagesCountOnlyForTheCurrentLocale)
{
    // Asking about en_US, the environment's own locale, brings in the language list and finds
    // zh-Hans-CN. Asking about en_GB judges that tag alone.
    const ForeignAppEnvironment env{"UTC", "en_US", {"en-US", "zh-Hans-CN"}};
    EXPECT_TRUE(ForeignAppCompatibility::isMainlandChinaLocale("en_US", env));
    EXPECT_FALSE(ForeignAppCompatibility::isMainlandChinaLocale("en_GB", env));
}

TEST(ForeignAppCompatibility, OwnTipRepeatingAProfileTipShowsOnceAtItsFirstPlace)
{
    // The profile contributes tiktokAds and tiktokLanguage first. Of the app's own three tips,
    // tiktokAds is already present and the second scamCodes repeats the first, so five entries
    // shrink to three.
    const ForeignAppDefinition custom("custom", "Custom", ForeignAppProfile::tiktok, {}, {},
                                      {T::scamCodes, T::tiktokAds, T::scamCodes});
    const CompatibilityReport r = ForeignAppCompatibility::run(custom, false, kClean);
    EXPECT_EQ(r.tipIDs, (QList<T>{T::tiktokAds, T::tiktokLanguage, T::scamCodes}));
}

TEST(ForeignAppCompatibility, RawValuesAreExactAndCaseSensitive)
{
    EXPECT_EQ(enumFromRawValue<T>(u"tiktokAds"), T::tiktokAds);
    // A different letter case gives no value at all instead of the nearest match.
    EXPECT_EQ(enumFromRawValue<T>(u"TikTokAds"), std::nullopt);
    EXPECT_EQ(rawValue(T::tarvoStableNode), "tarvoStableNode");
    EXPECT_EQ(allCases<T>().size(), 14);
    EXPECT_EQ(enumFromRawValue<ForeignAppProfile>(u"google"), ForeignAppProfile::google);
    EXPECT_EQ(enumFromRawValue<ForeignAppProfile>(u"Google"), std::nullopt);
    EXPECT_EQ(rawValue(CompatibilityAction::openDateTimeSettings), "openDateTimeSettings");
    // The order is part of the contract: the severity label test walks the same list and compares
    // the labels by position.
    EXPECT_EQ(allCases<CompatibilitySeverity>(),
              (QList<CompatibilitySeverity>{CompatibilitySeverity::pass, CompatibilitySeverity::warn,
                                            CompatibilitySeverity::fail, CompatibilitySeverity::info}));
}
