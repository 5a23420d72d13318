/*
 * Renders the settings, about and app check sheets in a light and a dark pass, and fails when a
 * picture could not be saved. Sheets live on the stack, with test doubles where they take
 * services; each is given its palette, shown and waited for, then saved under a name ending in the
 * theme. The light pass also opens the removal confirmation and takes it together with its sheet.
 */
#include "app/Views/AboutSheet.h"
#include "app/Views/MacAppCheckSheet.h"
#include "app/Views/SettingsSheet.h"
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "views/Screenshots.h"
#include "views/SettingsSheetDoubles.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

const ForeignAppDefinition &catalogApp(const QString &id)
{
    for (const ForeignAppDefinition &app : ForeignAppCatalog::apps()) {
        if (app.id == id)
            return app;
    }
    // An unknown id throws, so a misspelt one fails the test rather than picturing another app.
    throw std::out_of_range("no such app");
}

void shoot(QDialog &sheet, bool dark, const QString &name)
{
    sheet.setPalette(dark ? test::darkPalette() : test::lightPalette());
    sheet.show();
    // A failed wait leaves this helper alone; the test goes on with its next step.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_FALSE(test::saveScreenshot(&sheet, name + (dark ? "-dark" : "-light")).isEmpty());
}

} // namespace

TEST(SettingsSheetScreenshots, SettingsAboutAndCheckSheetsInLightAndDark)
{
    for (const bool dark : {false, true}) {
        // Light: the removal can start; dark: one is under way.
        SettingsSheet settings(false, !dark, dark, {},
                               test::sheetServices({"org.telegram.desktop", "com.spotify.client"},
                                                   std::make_shared<test::RecordingSettingsOpener>()));
        shoot(settings, dark, "settings-sheet");
        auto *scroll = settings.findChild<QScrollArea *>();
        ASSERT_TRUE(scroll);
        // The bar's range follows from the layout, so this comes after the sheet is shown. The
        // second picture has the end of the content.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        EXPECT_FALSE(test::saveScreenshot(&settings, dark ? "settings-sheet-end-dark" : "settings-sheet-end-light")
                         .isEmpty());
        if (!dark) {
            QTest::mouseClick(settings.removeButton(), Qt::LeftButton);
            QMessageBox *confirmation = settings.uninstallConfirmation();
            ASSERT_TRUE(confirmation);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(confirmation));
            EXPECT_FALSE(
                test::saveScreenshotWithSheet(&settings, confirmation, "settings-removal-confirmation-light").isEmpty());
            // Dismissed without accepting, before the settings sheet goes out of scope.
            confirmation->reject();
        }

        AboutSheet about;
        shoot(about, dark, "about-sheet");

        MacAppCheckSheet check(catalogApp("tiktok"), true, [] { return test::mainlandTimeZoneEnvironment; },
                               std::make_shared<test::RecordingSettingsOpener>());
        shoot(check, dark, "check-sheet-tiktok");
    }
}
