/*
 * Checks the settings sheet in two ways. The first fixture builds it by hand with a recorded
 * opener and a list of installed apps, and covers the rows, the texts, the sheets opened on top
 * and the confirmation before the network service is removed. The second builds it over a real
 * AppViewModel, so that the removal and the connection state come from there. Presented sheets
 * delete themselves when closed, so the tests hold them in a QPointer and wait for it to become
 * null.
 */
#include "app/Views/SettingsSheet.h"
#include "app/Views/SheetParts.h"
#include "app/Views/Spinner.h"
#include "controller/ControllerFixture.h"
#include "views/SettingsSheetDoubles.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace tarvo;

namespace {

// The order expected within each group. The list test derives its expectation from this one, so a
// new app has to be added at its sorted place.
const QStringList kAllIDsInOrder{"chatgpt", "discord", "facebook", "gemini", "gmail", "google_maps", "instagram",
                                 "linkedin", "spotify", "telegram", "tiktok", "whatsapp", "x", "youtube"};

// Finds a button by its visible text; null when the box has none with that title, which callers
// assert before they click.
QPushButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == title)
            return qobject_cast<QPushButton *>(b);
    }
    return nullptr;
}

// The window the sheets are modal to.
class SettingsSheetTest : public ::testing::Test {
protected:
    SettingsSheetTest()
    {
        // The parent is shown first, since the sheets are window modal to it.
        window.resize(601, 700);
        window.show();
    }

    // Presented as the main window presents it.
    SettingsSheet *present(SettingsSheet *sheet)
    {
        // Closing now also deletes the sheet, but later, from the event loop. A plain pointer to
        // it must not be used after that.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return sheet;
    }
    SettingsSheet *present(QStringList installed = {}, bool canUninstall = true, bool uninstalling = false)
    {
        // The lambda reads the member when it is called, so a test can put its own function into
        // onUninstall before or after presenting. The leading true is the connection state that
        // the check sheet later reports.
        return present(new SettingsSheet(true, canUninstall, uninstalling, [this] { onUninstall(); },
                                          test::sheetServices(std::move(installed), opener), &window));
    }
    std::function<void()> onUninstall = [] {};

    QWidget window;
    std::shared_ptr<test::RecordingSettingsOpener> opener = std::make_shared<test::RecordingSettingsOpener>();
};

} // namespace

TEST_F(SettingsSheetTest, ListsInstalledAppsFirstEachGroupInIdOrder)
{
    struct Case {
        QStringList installedBundleIDs;
        QStringList expectedInstalled;
    } cases[] = {
        {{}, {}},
        // WhatsApp by its second identifier, Telegram by its first.
        {{"net.whatsapp.WhatsAppSMB", "ph.telegra.Telegraph", "com.spotify.client"},
         {"spotify", "telegram", "whatsapp"}},
    };
    for (const Case &c : cases) {
        // Built by hand instead of through the short present(), to look at the rows before the
        // sheet is shown.
        auto *sheet = new SettingsSheet(false, true, false, {}, test::sheetServices(c.installedBundleIDs, opener),
                                        &window);
        EXPECT_TRUE(sheet->rows().isEmpty()); // filled when shown
        present(sheet);

        // Installed apps first, then the others in id order. With three installed the list starts
        // spotify, telegram, whatsapp and goes on with chatgpt, discord and so on.
        QStringList expected = c.expectedInstalled;
        for (const QString &id : kAllIDsInOrder) {
            if (!expected.contains(id))
                expected << id;
        }
        QStringList shown;
        for (const SettingsSheet::RowView &row : sheet->rows()) {
            shown << row.appID;
            const bool installed = c.expectedInstalled.contains(row.appID);
            SCOPED_TRACE(row.appID.toStdString());
            // The row was appended just above, so the size is 1 for the first row, which has no
            // divider, and larger for the others.
            EXPECT_EQ(row.dividerAbove, shown.size() > 1);
            EXPECT_EQ(row.name->opacity(), installed ? 1.0 : 0.45);
            // A row has either the button or the label, not both. These are assertions because the
            // matching pointer is used right below.
            ASSERT_EQ(row.check != nullptr, installed);
            ASSERT_EQ(row.notInstalled != nullptr, !installed);
            if (installed)
                EXPECT_EQ(row.check->text(), "Check");
            else
                EXPECT_EQ(row.notInstalled->text(), "Not installed");
        }
        EXPECT_EQ(shown, expected);
        // Names are shown in place of ids: with nothing installed the list starts with ChatGPT,
        // otherwise with Spotify.
        EXPECT_EQ(sheet->rows().first().name->text(), c.expectedInstalled.isEmpty() ? "ChatGPT" : "Spotify");
        // Deletes the sheet through its close attribute, so the next case starts with a new one.
        sheet->close();
    }
}

TEST_F(SettingsSheetTest, TextsAndTheAboutRow)
{
    SettingsSheet *sheet = present();
    EXPECT_EQ(sheet->size(), QSize(420, 520));
    EXPECT_EQ(sheet->doneButton()->text(), "Done");
    EXPECT_EQ(sheet->introTexts(),
              QStringList({"If you browse the web, disable WebRTC in the browser (or use a WebRTC leak-protection "
                           "setting/extension). Otherwise the browser may expose your real IP even while Tarvo is "
                           "connected.",
                           "Installed apps are listed first. Tap Check to review settings that affect use from "
                           "mainland China.",
                           "Apps"}));
    EXPECT_EQ(sheet->removeButton()->accessibleName(), "Remove Network Service");
    EXPECT_EQ(sheet->aboutButton()->accessibleName(), "About");

    // About opens over the sheet; Escape closes only the sheet on top.
    QTest::mouseClick(sheet->aboutButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->aboutSheet());
    // Tells when the sheet is really deleted, which hiding alone would not show.
    QPointer<AboutSheet> about = sheet->aboutSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_TRUE(about->isModal());
    QTest::keyClick(about, Qt::Key_Escape);
    // The deletion happens in the event loop, so it has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return about.isNull(); }));
    EXPECT_TRUE(sheet->isVisible());
    // Kept as a number, because this sheet is gone when the next one is compared with it.
    const int rows = int(sheet->rows().size());

    // After the wait below the plain pointer is stale until present() assigns a new sheet to it.
    QPointer<SettingsSheet> alive(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));

    // "Done" does the same as Escape; a new presentation starts afresh.
    sheet = present();
    EXPECT_EQ(sheet->rows().size(), rows);
    alive = sheet;
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));
}

TEST_F(SettingsSheetTest, CheckOpensTheCheckSheetOfThatRow)
{
    SettingsSheet *sheet = present({"ph.telegra.Telegraph", "net.whatsapp.WhatsApp"});
    // Looks through the rows anew on each call and gives null for an unknown id or an app that is
    // not installed. The cast at the end gives both returns the same type, which the lambda needs.
    const auto checkOf = [&](const QString &id) {
        for (const SettingsSheet::RowView &row : sheet->rows()) {
            if (row.appID == id)
                return row.check;
        }
        return static_cast<QPushButton *>(nullptr);
    };
    ASSERT_TRUE(checkOf("telegram"));
    QTest::mouseClick(checkOf("telegram"), Qt::LeftButton);
    QPointer<MacAppCheckSheet> check = sheet->checkSheet();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->app().id, "telegram");
    // The value given to the settings sheet in present() is handed on to the check sheet.
    EXPECT_TRUE(check->vpnActive());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(check));
    QTest::mouseClick(check->doneButton(), Qt::LeftButton);
    // Waits until the first check sheet is gone, so that the next click can open one for another
    // app.
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.isNull(); }));
    EXPECT_TRUE(sheet->isVisible());

    QTest::mouseClick(checkOf("whatsapp"), Qt::LeftButton);
    ASSERT_TRUE(sheet->checkSheet());
    EXPECT_EQ(sheet->checkSheet()->app().id, "whatsapp");
    EXPECT_EQ(sheet->rows().at(1).appID, "whatsapp"); // the list is as it was
}

TEST_F(SettingsSheetTest, RemoveButtonFollowsTheInputs)
{
    SettingsSheet *sheet = present();
    // All cases run on the same sheet, so each starts from the state the one before left. The
    // button is enabled when removal is possible and none is running; the spinner depends on the
    // second flag alone, so {true, true} gives a disabled button with a spinner.
    struct Case {
        bool can;
        bool uninstalling;
        bool enabled;
        bool spinner;
    } cases[] = {
        {true, false, true, false},
        {false, false, false, false}, // connected, connecting or disconnecting
        {false, true, false, true},
        {true, true, false, true},
        {true, false, true, false}, // the removal ended: the spinner goes away
    };
    for (const Case &c : cases) {
        sheet->setCanUninstallNetworkService(c.can);
        sheet->setIsUninstallingNetworkService(c.uninstalling);
        EXPECT_EQ(sheet->removeButton()->isEnabled(), c.enabled) << c.can << c.uninstalling;
        // isVisible() is false below a hidden window, so this check needs the sheet to be shown.
        EXPECT_EQ(sheet->removalSpinner()->isVisible(), c.spinner) << c.can << c.uninstalling;
    }
    // A disabled button asks nothing.
    sheet->setCanUninstallNetworkService(false);
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->uninstallConfirmation());
}

TEST_F(SettingsSheetTest, ConfirmationCancelKeepsTheSheetRemoveClosesItThenStarts)
{
    // Gets one entry per call, so it proves both how often the callback ran and whether the sheet
    // was still visible then.
    QList<bool> sheetVisibleAtCall;
    QPointer<SettingsSheet> sheet;
    // Captures the pointer by reference while it is still null; it is filled by the next line and
    // tested before use.
    onUninstall = [&] { sheetVisibleAtCall << (sheet && sheet->isVisible()); };
    sheet = present();

    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    QPointer<QMessageBox> box = sheet->uninstallConfirmation();
    ASSERT_TRUE(box);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Remove Network Service?");
    EXPECT_EQ(box->informativeText(), "This removes the root helper, its launchd job and logs. DNS and IPv6 settings "
                                      "are restored first. You need to reinstall Tarvo TUN to connect again.");
    ASSERT_TRUE(buttonTitled(box, "Cancel"));
    ASSERT_TRUE(buttonTitled(box, "Remove"));
    // Pressing Return right away must not remove anything.
    EXPECT_EQ(box->defaultButton(), buttonTitled(box, "Cancel"));
    // A second press while it is open asks once only.
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    // Counts the boxes below the sheet, which would be two if the second press had opened another.
    EXPECT_EQ(sheet->findChildren<QMessageBox *>().size(), 1);

    QTest::mouseClick(buttonTitled(box, "Cancel"), Qt::LeftButton);
    // The first box has to be gone before the next press, so that the pointer fetched then is a
    // new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
    EXPECT_TRUE(sheetVisibleAtCall.isEmpty());
    EXPECT_TRUE(sheet->isVisible());

    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    box = sheet->uninstallConfirmation();
    ASSERT_TRUE(box);
    QTest::mouseClick(buttonTitled(box, "Remove"), Qt::LeftButton);
    // Checked without waiting: the callback ran within the click, when the sheet was already
    // hidden.
    EXPECT_EQ(sheetVisibleAtCall, QList<bool>({false})); // once, after the sheet was dismissed
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
    // Still one after the event loop has run, so the deletion did not start a second removal.
    EXPECT_EQ(sheetVisibleAtCall.size(), 1);
}

// ---- Over the controller ----------------------------------------------------

namespace {

// Puts the sheet over a controller from the ControllerTest fixture and adds a script file in a
// temporary directory, which is deleted with the fixture.
class SettingsSheetControllerTest : public test::ControllerTest {
protected:
    SettingsSheetControllerTest()
    {
        scriptPath = scripts.path() + QStringLiteral("/uninstall-daemon.sh");
        QFile script(scriptPath);
        // Opening for writing creates the file. It stays empty, as the test compares its path with
        // what the runner recorded and not its content.
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        window.resize(601, 700);
        window.show();
    }
    AppViewModel &makeWithScript()
    {
        // The path has to be in the dependencies before the controller is constructed from them.
        AppViewModelDependencies deps = dependencies();
        deps.uninstallScriptPath = scriptPath;
        controller = std::make_unique<AppViewModel>(deps);
        // The fixture keeps the controller; the reference holds until another one takes its place.
        return *controller;
    }
    SettingsSheet *present(AppViewModel &vm)
    {
        // forController ties the sheet to the view model, so unlike in the other fixture no state
        // is passed in by hand.
        SettingsSheet *sheet = SettingsSheet::forController(
            &vm, test::sheetServices({"org.telegram.desktop"}, std::make_shared<test::RecordingSettingsOpener>()),
            &window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return sheet;
    }

    QTemporaryDir scripts;
    QString scriptPath;
    QWidget window;
};

} // namespace

TEST_F(SettingsSheetControllerTest, ConfirmedRemovalRunsInTheControllerWhileASheetShowsItRunning)
{
    AppViewModel &vm = makeWithScript();
    QPointer<SettingsSheet> sheet = present(vm);
    EXPECT_FALSE(sheet->vpnActive());
    ASSERT_TRUE(sheet->removeButton()->isEnabled());

    // The runner waits on its lock while the test holds it: the removal stays under way.
    std::unique_lock<QMutex> hold(uninstallRunner->mutex);
    // The click comes after the lock is taken, otherwise the removal could end before the test
    // looks at it.
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->uninstallConfirmation());
    QTest::mouseClick(buttonTitled(sheet->uninstallConfirmation(), "Remove"), Qt::LeftButton);
    // Already true when the click returns, while the sheet itself may still be waiting for its
    // deletion.
    EXPECT_TRUE(vm.isUninstallingDaemon());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));

    // A sheet opened in the middle of the removal must show it from the start, not only after the
    // next change.
    sheet = present(vm);
    EXPECT_FALSE(sheet->removeButton()->isEnabled());
    EXPECT_TRUE(sheet->removalSpinner()->isVisible());
    // Has to come before the wait below, which would otherwise run into its limit.
    hold.unlock();

    ASSERT_TRUE(test::waitUntil([&] { return !vm.isUninstallingDaemon(); }));
    // The open sheet followed the end of the removal without being presented again.
    EXPECT_FALSE(sheet->removalSpinner()->isVisible());
    EXPECT_TRUE(sheet->removeButton()->isEnabled());
    // The runner uses the same mutex, so its record is read under it. The earlier lock was
    // released above; taking the mutex twice in one thread would block.
    QMutexLocker lock(&uninstallRunner->mutex);
    EXPECT_EQ(uninstallRunner->ranWith, QStringList({scriptPath}));
}

TEST_F(SettingsSheetControllerTest, ConnectedDisablesTheRemovalAndReachesTheCheckSheet)
{
    storeWithSubscription();
    AppViewModel &vm = makeWithScript();
    SettingsSheet *sheet = present(vm);
    // Connects after the sheet is open, so the checks below show that it follows the controller
    // and does not just keep its first state.
    connectThroughSwitch();
    EXPECT_TRUE(sheet->vpnActive());
    EXPECT_FALSE(sheet->removeButton()->isEnabled());
    EXPECT_FALSE(sheet->removalSpinner()->isVisible());

    // Telegram is the one installed app, so the first row has a button.
    QTest::mouseClick(sheet->rows().first().check, Qt::LeftButton);
    ASSERT_TRUE(sheet->checkSheet());
    EXPECT_EQ(sheet->checkSheet()->app().id, "telegram");
    // The check sheet gets the state at the time of the click, not the one from when the settings
    // sheet was built.
    EXPECT_TRUE(sheet->checkSheet()->vpnActive());
}
