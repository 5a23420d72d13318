/*
 * Checks the English and Chinese translation tables at three levels: the .ts sources, lookups
 * through localized(), and the texts that windows and sheets show. The table tests parse the .ts
 * files with readTable() and compare them with what the installed table answers. The window tests
 * install a language before building any widget, then compare titles with the expected texts in
 * Shown or sweep all sheets with shownTexts(). The installed table is state shared by the whole
 * process, so each test that installs one also takes it out again, through TranslationsGuard or a
 * fixture destructor.
 */
#include "app/Views/AboutSheet.h"
#include "app/Views/ControlPanel.h"
#include "app/Views/ImportSubscriptionSheet.h"
#include "app/Views/MacAppCheckSheet.h"
#include "app/Views/SheetParts.h"
#include "app/Views/SettingsSheet.h"
#include "app/Views/TarvoSwitchToggle.h"
#include "app/Views/TextBlock.h"
#include "platform/linux/EnvironmentPreferredLanguages.h"
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "TarvoMacCore/LocalizedText.h"
#include "views/ImportSheetFakes.h"
#include "views/SettingsSheetDoubles.h"
#include "views/ViewsFixture.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocumentFragment>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <array>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// English comes first, so its keys become the reference that the Chinese table is compared with.
const QStringList languages{QStringLiteral("en"), QStringLiteral("zh_CN")};

// One message element of a .ts file. The comment stays empty when the message has none, and
// finished starts false until the translation element has been read.
struct Entry {
    QString source;
    QString comment;
    QString translation;
    bool finished = false;
};

// A table as it is written in translations/.
QList<Entry> readTable(const QString &language)
{
    // Reads the table from the source tree, not the built one, so the lookups through localized()
    // are checked against an independent copy.
    QFile file(QStringLiteral(TARVO_SOURCE_DIR "/translations/tarvo_") + language + QStringLiteral(".ts"));
    if (!file.open(QIODevice::ReadOnly)) {
        // ASSERT macros need a void function, so the failure is recorded by hand and an empty list
        // returned. Callers then loop over nothing, but the test has already failed.
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return {};
    }
    QList<Entry> entries;
    QXmlStreamReader xml(&file);
    Entry entry;
    // A malformed file also ends this loop, because atEnd() turns true on a parse error. The
    // hasError() check after the loop tells the two endings apart.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"message") {
            // Starts afresh for each message; otherwise one without a comment would inherit the
            // comment of the message before it.
            entry = Entry{};
        } else if (xml.name() == u"source") {
            entry.source = xml.readElementText();
        } else if (xml.name() == u"comment") {
            entry.comment = xml.readElementText();
        } else if (xml.name() == u"translation") {
            // The attributes have to be read before readElementText(), which moves the reader on
            // to the closing tag. Any type attribute, such as "unfinished", makes the entry count
            // as not finished.
            entry.finished = xml.attributes().value(QStringLiteral("type")).isEmpty();
            entry.translation = xml.readElementText();
            // The entry is complete only here, which relies on source and comment standing before
            // translation in each message. A message without a translation element yields no
            // entry.
            entries.append(entry);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return entries;
}

// The placeholders of a text: the ones taken in order as a sequence, the
// positional ones sorted, since a translation may move those.
QStringList placeholders(const QString &text)
{
    // The order of the alternatives matters. "%%" comes first so that "%%d" is an escaped percent
    // sign and a letter, not "%d"; the "$" forms come before the bare numbers so that "%1$@" is
    // not cut down to "%1".
    static const QRegularExpression any(QStringLiteral(R"(%%|%\d{1,2}\$(?:lld|llu|ld|lu|@|d|i|u|s)|%\d{1,2}|%n|)"
                                                       R"(%(?:lld|llu|ld|lu|@|d|i|u|s))"));
    // For example, "%2$@ of %1$lld, %d" gives "%d", "|", "%1$lld", "%2$@". Swapping the two
    // numbered ones gives the same list, while swapping "%d" and "%@" in a text does not.
    QStringList sequential;
    QStringList positional;
    for (const QRegularExpressionMatch &m : any.globalMatch(text)) {
        const QString p = m.captured();
        (p.size() > 1 && p.at(1).isDigit() ? positional : sequential).append(p);
    }
    positional.sort();
    return sequential + QStringList{QStringLiteral("|")} + positional;
}

// Takes the tables out on every way out of a test, including the early return of a failed ASSERT,
// so that later tests do not run in the wrong language.
class TranslationsGuard {
public:
    ~TranslationsGuard() { removeTranslations(); }
};

} // namespace

// Compares the two .ts files with each other, then each one with the table installed for its
// language.
TEST(Localization, EveryEntryIsFinishedKeepsItsPlaceholdersAndIsAnsweredByTheBuiltTable)
{
    TranslationsGuard guard;
    QSet<QString> firstKeys;
    for (const QString &language : languages) {
        SCOPED_TRACE(language.toStdString());
        const QList<Entry> entries = readTable(language);
        // Stops a file that parsed to little or nothing from passing the loops below unchecked.
        ASSERT_GT(entries.size(), 100);
        // Source and comment together identify a text. The null character between them cannot
        // occur in XML, so "ab" with "c" and "a" with "bc" stay different keys.
        QSet<QString> keys;
        for (const Entry &e : entries)
            keys.insert(e.source + QChar(0) + e.comment);
        // Both tables hold the same texts.
        if (firstKeys.isEmpty())
            firstKeys = keys;
        // Compares English with itself on the first pass; the Chinese pass is the one that finds a
        // text missing from either table.
        EXPECT_EQ(keys, firstKeys);

        ASSERT_TRUE(installTranslations(language));
        for (const Entry &e : entries) {
            SCOPED_TRACE(e.source.toStdString());
            EXPECT_TRUE(e.finished);
            EXPECT_FALSE(e.translation.isEmpty());
            EXPECT_EQ(placeholders(e.translation), placeholders(e.source));
            // An entry without a comment is looked up with an empty string, not a null pointer,
            // since constData() of an empty QByteArray still points to a terminator.
            const QByteArray source = e.source.toUtf8();
            const QByteArray comment = e.comment.toUtf8();
            EXPECT_EQ(localized(source.constData(), comment.constData()).toStdString(), e.translation.toStdString());
        }
    }
    // The loop left zh_CN installed. After the refused language "Connect" has to come back in
    // English, so a failed install must not leave the Chinese table answering.
    EXPECT_FALSE(installTranslations(QStringLiteral("xx")));
    EXPECT_EQ(localized("Connect", "Connect button connect"), "Connect");
}

// Holds the English table to a rule in both directions: a source text with a Mac word must be
// reworded, and one without must stay exactly as it is.
TEST(Localization, LinuxEnglishRewordsOnlyMacPlacesKeysAndTouchWords)
{
    // What a Linux user cannot find or do; KDE's own "System Settings" is a Linux place.
    static const QRegularExpression macWording(QStringLiteral(R"(\bMac\b|⌘|launchd|iCloud|\bTap\b|System Settings)"));
    // Removed from a copy of the translation before the search, because it contains "System
    // Settings". "KDE System Settings → Date & Time" passes, while a bare "System Settings" still
    // fails.
    static const QRegularExpression linuxPlace(QStringLiteral("KDE System Settings"));
    int reworded = 0;
    for (const Entry &e : readTable(QStringLiteral("en"))) {
        SCOPED_TRACE(e.source.toStdString());
        const bool namesMac = e.source.contains(macWording);
        EXPECT_EQ(e.translation != e.source, namesMac);
        reworded += namesMac ? 1 : 0;
        EXPECT_FALSE(QString(e.translation).remove(linuxPlace).contains(macWording)) << e.translation.toStdString();
    }
    // Without this floor the test would pass if the pattern stopped matching any source text.
    EXPECT_GE(reworded, 10);
    for (const Entry &e : readTable(QStringLiteral("zh_CN")))
        EXPECT_FALSE(e.translation.contains(macWording)) << e.translation.toStdString();
}

TEST(Localization, TheTableFollowsTheFirstPreferredLanguage)
{
    using Env = QHash<QString, QString>;
    // The first preference decides alone. "en_GB:zh_CN" gives English although Chinese follows,
    // and de_DE, which has no table, gives English even with a Chinese LANG. zh_TW and zh_HK both
    // get the zh_CN table, and an empty environment gives English.
    const struct {
        Env environment;
        const char *language;
    } cases[] = {
        {{{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {{{"LANGUAGE", "zh_TW:en"}}, "zh_CN"},
        {{{"LC_ALL", "zh_HK.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh_CN"},
        {{{"LANGUAGE", "en_GB:zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
        {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
        {{{"LANG", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "C"}}, "en"},
        {{}, "en"},
    };
    for (const auto &c : cases) {
        const QStringList preferred = EnvironmentPreferredLanguages(c.environment).preferredLanguages();
        EXPECT_EQ(translationLanguage(preferred), c.language) << preferred.join(',').toStdString();
    }
}

namespace {

// The expected texts for one language, in UTF-8. The values are filled in by position, so a new
// field has to go into both instances at the same place; aboutLinks follows the order of the
// sheet's rows.
struct Shown {
    const char *language;
    const char *idleTitle;
    const char *connectedTitle;
    const char *switchTitle;
    const char *alertTitle;
    const char *alertButton;
    const char *timeZonePlace;
    const char *noNodeSelected;
    std::array<const char *, 6> aboutLinks;
};

// GoogleTest finds this through the namespace of Shown, so it has to stay beside the struct;
// without it a failure would print the raw bytes of the parameter.
void PrintTo(const Shown &shown, std::ostream *os)
{
    *os << shown.language;
}

// The constructor installs the table before the test body calls make() and show(), so the widgets
// are built in that language.
class LocalizedWindow : public ViewsTest, public ::testing::WithParamInterface<Shown> {
protected:
    LocalizedWindow() { EXPECT_TRUE(installTranslations(QString::fromUtf8(GetParam().language))); }
    ~LocalizedWindow() override { removeTranslations(); }
};

// Returns a reference into the catalog's own list, valid only as long as that list is. A missing
// entry throws, which GoogleTest reports as a failure of the calling test.
const ForeignAppDefinition &whatsApp()
{
    for (const ForeignAppDefinition &app : ForeignAppCatalog::apps()) {
        if (app.id == QLatin1StringView("whatsapp"))
            return app;
    }
    throw std::out_of_range("no whatsapp");
}

} // namespace

// Follows one window from idle to connected to an alert, then builds the check sheet and the about
// sheet on their own.
TEST_P(LocalizedWindow, SwitchStatusAlertAndCheckDetailAreShownInTheLanguage)
{
    const Shown &want = GetParam();
    make();
    show();
    ControlPanel &panel = *content().controlPanel();
    EXPECT_EQ(panel.statusTitle()->text(), QString::fromUtf8(want.idleTitle));
    EXPECT_EQ(panel.nodeNameText()->text(), QString::fromUtf8(want.noNodeSelected));
    EXPECT_EQ(panel.connectionSwitch()->accessibleName(), QString::fromUtf8(want.switchTitle));
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    EXPECT_EQ(panel.statusTitle()->text(), QString::fromUtf8(want.connectedTitle));

    // The alert's frame is translated, the controller's message stays as it came.
    core().publishUserAlert(QStringLiteral("dial tcp: i/o timeout"));
    QMessageBox *alert = content().noticeAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QString::fromUtf8(want.alertTitle));
    EXPECT_EQ(alert->text(), QString::fromUtf8(want.alertTitle));
    EXPECT_EQ(alert->informativeText(), "dial tcp: i/o timeout");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), QString::fromUtf8(want.alertButton));

    MacAppCheckSheet sheet(whatsApp(), false, [] { return mainlandTimeZoneEnvironment; },
                           std::make_shared<RecordingSettingsOpener>());
    // The first item has to be the time zone one, since its detail is searched for timeZonePlace.
    // That is a substring match: the Chinese value names only the GNOME path.
    ASSERT_FALSE(sheet.items().isEmpty());
    EXPECT_TRUE(sheet.items().first().detail->text().contains(QString::fromUtf8(want.timeZonePlace)))
        << sheet.items().first().detail->text().toStdString();

    // The addresses are set here, so the six expected rows do not rest on what standard() holds
    // for these three. The loop goes over pointers because an initializer list of the links
    // themselves would hold constant copies.
    AboutSheet::Links links = AboutSheet::Links::standard();
    for (AboutSheet::Link *link : {&links.privacyPolicy, &links.support, &links.source})
        link->address = QStringLiteral("https://legal.example.com/");
    AboutSheet about(nullptr, links);
    QStringList titles;
    for (const QAbstractButton *row : about.linkRows())
        titles << row->accessibleName();
    QStringList wanted;
    for (const char *title : want.aboutLinks)
        wanted << QString::fromUtf8(title);
    EXPECT_EQ(titles, wanted);
    for (const QString &title : std::as_const(titles))
        EXPECT_TRUE(about.shownTexts().contains(title)) << title.toStdString();
}

// The last argument names each run after its language, as in ".../zh_CN". GoogleTest accepts only
// letters, digits and underscores there, so "zh-CN" would not do.
INSTANTIATE_TEST_SUITE_P(Languages, LocalizedWindow,
                         ::testing::Values(Shown{"en", "Not Connected", "Connected", "Connect", "Notice", "OK",
                                                 "GNOME Settings → Date & Time, or KDE System Settings → Date & Time",
                                                 "No Node Selected",
                                                 {"Privacy Policy", "Support", "Tarvo on GitHub",
                                                  "Xray-core License (MPL-2.0)", "libXray License (MIT)",
                                                  "Xray-core Repository"}},
                                           Shown{"zh_CN", "未连接", "已连接", "连接", "提示", "确定",
                                                 "GNOME 设置 → 日期和时间", "未选择节点",
                                                 {"隐私政策", "支持", "GitHub 上的 Tarvo", "Xray-core 许可证（MPL-2.0）",
                                                  "libXray 许可证（MIT）", "Xray-core 代码仓库"}}),
                         [](const auto &info) { return std::string(info.param.language); });

// Qt's own table is installed separately from the app's and may be absent from a system, in which
// case the test is skipped.
TEST(Localization, QtsOwnTextsFollowTheChineseTable)
{
    const QString qtTable = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    if (!QFile::exists(qtTable))
        GTEST_SKIP() << "no " << qtTable.toStdString();
    TranslationsGuard guard;
    ASSERT_TRUE(installTranslations(QStringLiteral("zh_CN")));
    // A text field's context menu.
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Copy"), "&Copy");
    // Switching from Chinese shows that Qt's table is also taken out; starting with English would
    // prove nothing.
    ASSERT_TRUE(installTranslations(QStringLiteral("en")));
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), "&Copy");
}

namespace {

// Every text a widget and its visible children show: labels, buttons, text
// blocks, field placeholders, tool tips and accessible names.
QSet<QString> shownTexts(QWidget *root)
{
    QSet<QString> texts;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : std::as_const(widgets)) {
        // isVisibleTo() asks whether the widget would show if the root did, so the root itself
        // need not be on screen. Dialogs that are children of the root are found too, and add
        // their window titles below.
        if (w != root && !w->isVisibleTo(root))
            continue;
        QStringList own{w->toolTip(), w->accessibleName(), w->accessibleDescription()};
        if (w->isWindow())
            own << w->windowTitle();
        if (auto *label = qobject_cast<QLabel *>(w))
            own << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            own << button->text();
        if (auto *block = qobject_cast<TextBlock *>(w))
            own << block->text();
        if (auto *field = qobject_cast<QLineEdit *>(w))
            own << field->placeholderText();
        for (QString text : std::as_const(own)) {
            // Markup is reduced to its plain text, so that tag and attribute names are not taken
            // for English words by the sweep.
            if (Qt::mightBeRichText(text))
                text = QTextDocumentFragment::fromHtml(text).toPlainText();
            if (!text.trimmed().isEmpty())
                texts.insert(text.trimmed());
        }
    }
    return texts;
}

// Builds the whole interface once per language. The controller lives on between the two calls of
// everyText(), while the window is built anew in each.
class EverySheetInTheLanguage : public ViewsTest {
protected:
    ~EverySheetInTheLanguage() override { removeTranslations(); }

    // The window in its states and every sheet, built in `language`.
    QSet<QString> everyText(const QString &language)
    {
        EXPECT_TRUE(installTranslations(language));
        auto opener = std::make_shared<RecordingSettingsOpener>();
        ContentView::Options o = options();
        o.makeSettingsSheet = SettingsSheet::builder(sheetServices({"org.telegram.desktop"}, opener));
        show(std::move(o));
        QSet<QString> texts;
        // Pending events run first, so that a change just made in the core has reached the widgets
        // before they are read. The widget must not be null.
        const auto collect = [&](QWidget *w) {
            drainEvents();
            texts += shownTexts(w);
        };
        collect(window.get());
        // Removed for one look at the window without a subscription, then put back for the states
        // that follow and for the next call.
        const std::optional<SubscriptionRecord> subscription = controller->subscription();
        core().setSubscription(std::nullopt);
        collect(window.get());
        core().setSubscription(subscription);
        setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
        // Literals fed in here and below read the same in both languages, so a new one also has to
        // be added to `names` in the test.
        core().setStatusInfoMessage(QStringLiteral("status message"));
        core().setIsTestingLatency(true);
        core().setIsRefreshingSubscription(true);
        collect(window.get());
        // The busy flags and the message are cleared first, so that the importing state is
        // collected without them.
        core().setIsTestingLatency(false);
        core().setIsRefreshingSubscription(false);
        core().setStatusInfoMessage(std::nullopt);
        core().setIsImporting(true);
        collect(window.get());
        core().setIsImporting(false);
        setPhase(TunnelSessionDisplayPhase::failed(QStringLiteral("daemon failure text")));
        collect(window.get());
        core().publishUserAlert(QStringLiteral("alert message"));
        collect(content().noticeAlert());
        content().noticeAlert()->close();
        content().presentAppLogSheet();
        collect(content().appLogSheet());
        content().appLogSheet()->close();
        // Needs at least one log entry, which the test's snapshot provides.
        content().presentAppLogDetail(controller->appLogs().first());
        collect(content().appLogDetailSheet());
        content().appLogDetailSheet()->close();
        content().presentSettingsSheet();
        // The cast holds because the builder put into the options above makes a SettingsSheet.
        auto *settings = static_cast<SettingsSheet *>(content().settingsSheet());
        collect(settings);
        QTest::mouseClick(settings->removeButton(), Qt::LeftButton);
        collect(settings->uninstallConfirmation());
        // Rejected, so the uninstall is only asked about and not confirmed.
        settings->uninstallConfirmation()->reject();
        settings->close();
        AboutSheet::Links links = AboutSheet::Links::standard();
        for (AboutSheet::Link *link : {&links.privacyPolicy, &links.support, &links.source})
            link->address = QStringLiteral("https://legal.example.com/");
        AboutSheet about(nullptr, links);
        about.show();
        collect(&about);
        ImportSubscriptionSheet::Options importOptions;
        importOptions.cameraAccess = std::make_shared<FakeCameraAccess>();
        // Hands out no camera source, so the sheet is read without a real camera.
        importOptions.makeCameraSource = [] { return std::unique_ptr<CameraFrameSource>(); };
        ImportSubscriptionSheet import(controller.get(), importOptions);
        import.show();
        collect(&import);
        for (const ForeignAppDefinition &app : ForeignAppCatalog::apps()) {
            MacAppCheckSheet check(app, true, [] { return mainlandTimeZoneEnvironment; }, opener);
            check.show();
            collect(&check);
        }
        drainEvents();
        // Destroys the window, so that the next call builds its widgets under its own language
        // instead of reusing these.
        window.reset();
        drainEvents();
        return texts;
    }
};

} // namespace

TEST_F(EverySheetInTheLanguage, NoTextOfTheAppStaysEnglishInTheChineseWindow)
{
    // Filled so that the node, expiry and log parts have something to show; everyText() cannot do
    // without the log entry.
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({QStringLiteral("HK-1"), QStringLiteral("JP-2")});
    snapshot.subscription->accountExpire = expiryInDays(2);
    snapshot.diagnostics = {logEntry("app", "log message")};
    store(snapshot);
    make();
    const QSet<QString> inEnglish = everyText(QStringLiteral("en"));
    const QSet<QString> chinese = everyText(QStringLiteral("zh_CN"));
    // What may read the same in both: the data above, the apps' and the
    // core's names, the window title, addresses, and texts without words.
    QSet<QString> names{"HK-1", "token123", "status message", "daemon failure text", "alert message", "log message",
                        "Xray 26.11.9", "https://example.com/subscription"};
    for (const ForeignAppDefinition &app : ForeignAppCatalog::apps())
        names.insert(app.displayName);
    // Two Latin letters in a row count as a word, so "12:30" or "5 s" is not reported.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QStringList english;
    // A text found in both sets was not translated. "Tarvo on GitHub" and "GitHub 上的 Tarvo" differ
    // as whole texts, so such a pair needs no exception although both contain English words.
    for (const QString &text : inEnglish & chinese) {
        if (!names.contains(text) && !text.startsWith("https://") && !text.startsWith("TarvoTun") &&
            text.contains(word))
            english << text;
    }
    // A QSet has no fixed order; sorting keeps the failure message the same from run to run.
    english.sort();
    EXPECT_EQ(english, QStringList());
    // The sweep saw the window and the sheets.
    EXPECT_GT(chinese.size(), 100);
}
