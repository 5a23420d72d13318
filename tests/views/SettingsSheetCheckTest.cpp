/*
 * Checks the sheet that reviews the system settings for one app: its summary, its items with
 * severity and link, and its tips. The app comes from the real catalogue, while the settings come
 * from a callback and the settings program is replaced by a recorder. One test compares whole
 * sheets for chosen settings, one clicks the links, and one changes the settings behind an open
 * sheet and activates it again.
 */
#include "app/Services/MacForeignAppCopy.h"
#include "app/Views/MacAppCheckSheet.h"
#include "app/Views/SheetParts.h"
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "views/SettingsSheetDoubles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

using Pane = SystemSettingsOpener::Pane;

// An unknown id throws, so a misspelt one fails the test instead of checking another app.
const ForeignAppDefinition &catalogApp(const QString &id)
{
    for (const ForeignAppDefinition &app : ForeignAppCatalog::apps()) {
        if (app.id == id)
            return app;
    }
    throw std::out_of_range("no such app");
}

// One expected line of the sheet. The tone is turned into a colour with the sheet's own palette,
// and link tells whether the line has a button to the settings.
struct ItemExpectation {
    QString title;
    QString severity;
    TextTone tone;
    bool link;
    QString detail; // empty: not looked at
};

} // namespace

TEST(SettingsSheetCheck, SummaryItemsAndTipsPerAppAndSettings)
{
    const QString warnings = "Some settings may reduce reliability. Fix the warnings when possible.";
    const QString clean = "No major issues detected. Still review the in-app tips below.";
    // The time zone and the locale raise no warning here. The language warning comes from
    // zh-Hans-CN, although it is second in the list of preferred languages.
    const ForeignAppEnvironment simplifiedChinese{"Europe/Berlin", "en_US", {"en-US", "zh-Hans-CN"}};
    // Each case sets off something different: WhatsApp the time zone warning, YouTube none, TikTok
    // the language warning. YouTube also shows that an Info item leaves the summary at "No major
    // issues", since only its warnings would change it.
    struct Case {
        QString app;
        ForeignAppEnvironment environment;
        QString summary;
        QList<ItemExpectation> items;
        QList<ForeignAppTipID> tips;
    } cases[] = {
        {"whatsapp",
         test::mainlandTimeZoneEnvironment,
         warnings,
         {{"System time zone", "Warning", TextTone::orange, true, MacForeignAppCopy::detail("timezone_china")},
          {"System language", "OK", TextTone::accent, false,
           "Not using Simplified Chinese (English, Traditional Chinese, etc. are fine)."}},
         {ForeignAppTipID::genericInApp, ForeignAppTipID::whatsappScam, ForeignAppTipID::whatsappWarmup}},
        {"youtube",
         test::cleanEnvironment,
         clean,
         {{"System time zone", "OK", TextTone::accent, false, "Not using a mainland China time zone."},
          {"System language", "OK", TextTone::accent, false, {}},
          {"Location permission", "Info", TextTone::secondary, false, MacForeignAppCopy::detail("location_manual")}},
         {}},
        {"tiktok",
         simplifiedChinese,
         warnings,
         {{"System time zone", "OK", TextTone::accent, false, {}},
          {"System language", "Warning", TextTone::orange, true, MacForeignAppCopy::detail("locale_china")},
          {"Location permission", "Info", TextTone::secondary, false, {}},
          {"SIM card", "Info", TextTone::secondary, false,
           "Could not confirm SIM operator. If you use a mainland SIM, consider removing it when using TikTok."}},
         {ForeignAppTipID::tiktokAds, ForeignAppTipID::tiktokLanguage, ForeignAppTipID::accountWarmup,
          ForeignAppTipID::scamCodes}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.app.toStdString());
        const ForeignAppEnvironment environment = c.environment;
        // The sheet gets a function instead of a value, so it can ask for the settings again
        // later; here the answer stays the same.
        MacAppCheckSheet sheet(catalogApp(c.app), false, [environment] { return environment; },
                               std::make_shared<test::RecordingSettingsOpener>());
        EXPECT_EQ(sheet.size(), QSize(440, 520));
        EXPECT_EQ(sheet.doneButton()->text(), "Done");
        EXPECT_EQ(sheet.summary()->text(), c.summary);
        // Has to hold before the loop, which uses one index for both lists.
        ASSERT_EQ(sheet.items().size(), c.items.size());
        for (int i = 0; i < c.items.size(); ++i) {
            const MacAppCheckSheet::ItemView &view = sheet.items().at(i);
            const ItemExpectation &want = c.items.at(i);
            EXPECT_EQ(view.title->text(), want.title);
            EXPECT_EQ(view.severity->text(), want.severity);
            EXPECT_EQ(view.severity->color(), toneColor(want.tone, sheet.palette())) << want.title.toStdString();
            // A button is expected on warnings and not on OK or Info items.
            EXPECT_EQ(view.openSettings != nullptr, want.link) << want.title.toStdString();
            if (view.openSettings) {
                EXPECT_EQ(view.openSettings->text(), "Open settings");
            }
            if (!want.detail.isEmpty()) {
                EXPECT_EQ(view.detail->text(), want.detail);
            }
        }
        // The heading exists exactly when there are tips; for YouTube, with an empty list, it must
        // be null.
        ASSERT_EQ(sheet.tipsHeading() != nullptr, !c.tips.isEmpty());
        if (sheet.tipsHeading()) {
            EXPECT_EQ(sheet.tipsHeading()->text(), "Please confirm in the app");
        }
        QStringList tips;
        for (const SheetText *line : sheet.tips())
            tips << line->text();
        // Each tip is one line with a bullet and a space in front, in the order of the case.
        QStringList expectedTips;
        for (ForeignAppTipID tip : c.tips)
            expectedTips << QStringLiteral("\u2022 ") + MacForeignAppCopy::tip(tip);
        EXPECT_EQ(tips, expectedTips);
    }
}

TEST(SettingsSheetCheck, OpenSettingsOpensThePanelOfItsItem)
{
    // Both the time zone and the language give a warning, so both items have a button to click.
    const ForeignAppEnvironment both{"Asia/Urumqi", "zh_CN", {"zh-CN"}};
    auto opener = std::make_shared<test::RecordingSettingsOpener>();
    MacAppCheckSheet sheet(catalogApp("telegram"), true, [both] { return both; }, opener);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Telegram has just these two items, without the location or SIM lines seen for TikTok.
    ASSERT_EQ(sheet.items().size(), 2);
    for (const MacAppCheckSheet::ItemView &item : sheet.items()) {
        ASSERT_TRUE(item.openSettings);
        QTest::mouseClick(item.openSettings, Qt::LeftButton);
    }
    // The recorder keeps the order of the clicks, so this also proves that each button belongs to
    // its own item.
    EXPECT_EQ(opener->opened, QList<Pane>({Pane::dateTime, Pane::language}));
    EXPECT_TRUE(sheet.isVisible());

    // A desktop without a language panel gets no link there, the warning stays.
    opener->missing = {Pane::language};
    // The same opener now answers false to canOpen for the language panel, and a new sheet is
    // built to ask it.
    MacAppCheckSheet without(catalogApp("telegram"), true, [both] { return both; }, opener);
    EXPECT_TRUE(without.items().at(0).openSettings);
    EXPECT_FALSE(without.items().at(1).openSettings);
    EXPECT_EQ(without.items().at(1).severity->text(), "Warning");
}

TEST(SettingsSheetCheck, FollowsTheSettingsWhenActiveAgain)
{
    // Captured by reference, so the change made below is what the sheet reads next time.
    ForeignAppEnvironment now = test::mainlandTimeZoneEnvironment;
    MacAppCheckSheet sheet(catalogApp("gemini"), false, [&now] { return now; },
                           std::make_shared<test::RecordingSettingsOpener>());
    EXPECT_EQ(sheet.items().first().severity->text(), "Warning");

    // The user fixed the time zone in the settings program and came back.
    now.timeZoneID = QStringLiteral("Asia/Taipei");
    // Sent directly and handled before sendEvent returns, so the checks can follow without waiting
    // for a real change of focus.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&sheet, &activate);
    // The items are fetched anew after the event, not kept from before, as the sheet may have
    // replaced its widgets.
    EXPECT_EQ(sheet.items().first().severity->text(), "OK");
    EXPECT_EQ(sheet.items().first().openSettings, nullptr);
    EXPECT_EQ(sheet.summary()->text(), "No major issues detected. Still review the in-app tips below.");
    EXPECT_EQ(sheet.tipsHeading(), nullptr); // no tips, not even a heading
}
