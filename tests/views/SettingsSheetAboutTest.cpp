/*
 * Checks the About sheet's version line, its texts in order, its links and what happens to a link
 * whose address is malformed. The sheets are given fixed versions or links where a test needs
 * known values and are read back through shownTexts() and linkRows(). Clicks on the links end in a
 * UrlRecorder, which must exist before the first click and stay alive until the last, or the https
 * addresses would go to the real browser.
 */
#include "app/Views/AboutSheet.h"

#include "TarvoBuildSettings.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Takes the place of the browser for https links.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // The handler is called by the slot's name, so open() has to stay a slot with this spelling
    // and the class needs Q_OBJECT, hence the moc include at the end.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Handlers are registered for the whole process, so this one is taken out before its object
    // goes away.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

TEST(SettingsSheetAbout, VersionText)
{
    using V = AboutSheet::Version;
    // The build number goes in brackets and a missing value becomes a dash: version 1.4.2 without
    // a build gives "1.4.2 (-)".
    struct Case {
        V version;
        QString text;
    } cases[] = {
        {{"1.4.2", "57"}, "1.4.2 (57)"},
        {{"1.4.2", std::nullopt}, "1.4.2 (-)"},
        {{std::nullopt, std::nullopt}, "- (-)"},
        {{"", ""}, " ()"}, // an empty value is not a missing one
    };
    for (const Case &c : cases)
        EXPECT_EQ(AboutSheet::appVersion(c.version), c.text);

    // The version line is the first text shown, so first() is enough here and below.
    EXPECT_EQ(AboutSheet(nullptr, AboutSheet::Links::standard(), {"1.4.2", std::nullopt}).shownTexts().first(),
              "Version 1.4.2 (-)");
    // Without arguments the sheet takes its version from the build settings, so the expected text
    // is built from the same constants.
    EXPECT_EQ(AboutSheet().shownTexts().first(), QStringLiteral("Version %1 (%2)")
                                                      .arg(QString::fromUtf8(TarvoBuildSettings::shortVersion),
                                                           QString::fromUtf8(TarvoBuildSettings::buildVersion)));
}

TEST(SettingsSheetAbout, TextsInOrderAndLinksOpenOutsideWhileTheSheetStays)
{
    UrlRecorder browser;
    // A fixed version keeps the whole list below independent of the build.
    AboutSheet sheet(nullptr, AboutSheet::Links::standard(), {"1.4.2", "57"});
    EXPECT_EQ(sheet.size(), QSize(560, 420));
    EXPECT_EQ(sheet.doneButton()->text(), "Done");
    // Compares the complete list, so an added, dropped or moved text fails here too.
    EXPECT_EQ(sheet.shownTexts(),
              QStringList({"Version 1.4.2 (57)",
                           "Core Version",
                           "Xray 26.11.9",
                           "Privacy & Support",
                           "Privacy Policy",
                           "Support",
                           "Independence",
                           "Tarvo is an independent client application. It is not affiliated with, sponsored by, or "
                           "endorsed by the Xray or XTLS projects or their operators.",
                           "Source Code",
                           "Tarvo source code is hosted on GitHub. Redistribution is subject to this app's license "
                           "and upstream Xray licensing terms.",
                           "Tarvo on GitHub",
                           "Open Source Components",
                           "Tarvo runs Xray-core through libXray inside a privileged TUN daemon (no system proxy). "
                           "Xray-core is licensed under the Mozilla Public License 2.0; libXray is licensed under MIT.",
                           "Xray-core License (MPL-2.0)",
                           "libXray License (MIT)",
                           "Xray-core Repository",
                           "If additional compliance documents are required, contact the developer."}));

    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // An assertion, because the indexes 0 to 5 below rely on six clicks.
    ASSERT_EQ(sheet.linkRows().size(), 6);
    for (QAbstractButton *row : sheet.linkRows()) {
        // A press anywhere on the row, its title included.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
    }
    // The handler runs within the click, so no waiting is needed, and the addresses are in row
    // order.
    ASSERT_EQ(browser.opened.size(), 6);
    for (const QUrl &url : browser.opened)
        EXPECT_EQ(url.scheme(), "https") << url.toString().toStdString();
    // The first two addresses are held to a path ending and a common host, not to a full address.
    EXPECT_TRUE(browser.opened.at(0).path().endsWith('/'));
    EXPECT_TRUE(browser.opened.at(1).path().endsWith("/support.html"));
    EXPECT_EQ(browser.opened.at(0).host(), browser.opened.at(1).host());
    EXPECT_EQ(browser.opened.at(2).host(), "github.com");
    EXPECT_EQ(browser.opened.at(3).toString(), "https://github.com/XTLS/Xray-core/blob/main/LICENSE");
    EXPECT_EQ(browser.opened.at(4).toString(), "https://github.com/XTLS/libXray/blob/main/LICENSE");
    EXPECT_EQ(browser.opened.at(5).toString(), "https://github.com/XTLS/Xray-core");
    EXPECT_TRUE(sheet.isVisible());
}

TEST(SettingsSheetAbout, AnAddressThatDoesNotParseHidesOnlyItsRow)
{
    // Refused are an empty address, a space in the host, an IPv6 bracket that is not closed and a
    // text without a scheme.
    for (const QString &bad : {QString(), QStringLiteral("https://exa mple.com/"), QStringLiteral("http://[::1"),
                               QStringLiteral("no-scheme/path")})
        EXPECT_FALSE(AboutSheet::linkURL(bad)) << bad.toStdString();
    EXPECT_TRUE(AboutSheet::linkURL("https://github.com/XTLS/Xray-core"));

    // Starts from the standard links and spoils two of the six, so four rows must be left.
    AboutSheet::Links links = AboutSheet::Links::standard();
    links.support.address = QStringLiteral("https://exa mple.com/support.html");
    links.source.address = QString();
    const AboutSheet sheet(nullptr, links);
    const QStringList texts = sheet.shownTexts();
    EXPECT_FALSE(texts.contains("Support"));
    EXPECT_FALSE(texts.contains("Tarvo on GitHub"));
    // The section headings stay although a link below them is gone.
    for (const char *kept : {"Privacy & Support", "Privacy Policy", "Source Code", "Independence"})
        EXPECT_TRUE(texts.contains(kept)) << kept;
    // The text right after the heading is still the description, so hiding the link did not
    // disturb the section.
    EXPECT_TRUE(texts.at(texts.indexOf("Source Code") + 1).startsWith("Tarvo source code is hosted on GitHub."));
    EXPECT_EQ(sheet.linkRows().size(), 4);
}

#include "SettingsSheetAboutTest.moc"
