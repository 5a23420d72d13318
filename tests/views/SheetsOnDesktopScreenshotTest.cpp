#include "app/Views/AboutSheet.h"
#include "app/Views/AppLogSheets.h"
#include "app/Views/ImportSubscriptionSheet.h"
#include "app/Views/SettingsSheet.h"
#include "views/ImportSheetFakes.h"
#include "views/Screenshots.h"
#include "views/SettingsSheetDoubles.h"
#include "views/ViewsFixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QScreen>
#include <QWindow>

#include <algorithm>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// The window with its real sheets, as a desktop shows them: each sheet a
// frameless dialog hanging from the top of the window and following it.
class SheetsOnDesktop : public ViewsTest {
protected:
    ContentView::Options sheetOptions()
    {
        ContentView::Options o = options();
        o.makeSettingsSheet = [](AppViewModel *vm, QWidget *parent) -> QDialog * {
            return SettingsSheet::forController(
                vm, sheetServices({"org.telegram.desktop"}, std::make_shared<RecordingSettingsOpener>()), parent);
        };
        ImportSubscriptionSheet::Options importOptions;
        importOptions.cameraAccess = std::make_shared<FakeCameraAccess>();
        importOptions.makeCameraSource = [log = std::make_shared<FakeCameraFrameSource::Log>()] {
            return std::make_unique<FakeCameraFrameSource>(log);
        };
        o.makeImportSheet = ImportSubscriptionSheet::builder(importOptions);
        return o;
    }

    // Where a sheet of `host` hangs: centred across it, at the top of its
    // client area, moved in as far as it would leave the screen's available area.
    static QPoint hangingPoint(QWidget *host, QWidget *sheet)
    {
        const QRect g = host->geometry();
        QPoint at(g.x() + (g.width() - sheet->width()) / 2, g.y());
        const QRect area = host->screen()->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - sheet->width()));
        at.setY(std::clamp(at.y(), area.top(), area.bottom() + 1 - sheet->height()));
        return at;
    }

    void expectAttached(QWidget *sheet, QWidget *host, const char *what)
    {
        SCOPED_TRACE(what);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_TRUE(sheet->isWindow());
        EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(sheet->windowType(), Qt::Dialog);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        ASSERT_NE(sheet->windowHandle(), nullptr);
        EXPECT_EQ(sheet->windowHandle()->transientParent(), host->windowHandle());
        EXPECT_TRUE(waitUntil([&] { return sheet->pos() == hangingPoint(host, sheet); }))
            << "at " << sheet->pos().x() << "," << sheet->pos().y();
    }

    // Moves the window and waits until `sheet` has followed it.
    void moveWindowBy(const QPoint &delta, QWidget *sheet, QWidget *host)
    {
        window->move(window->pos() + delta);
        EXPECT_TRUE(waitUntil([&] { return sheet->pos() == hangingPoint(host, sheet); }))
            << "sheet left behind at " << sheet->pos().x() << "," << sheet->pos().y();
    }

    // What the desktop shows, window-manager frames included; only on a real X server.
    void saveDesktop(const QString &name)
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        drainEvents();
        EXPECT_FALSE(saveDesktopScreenshot(name).isEmpty()) << name.toStdString();
    }
};

} // namespace

TEST_F(SheetsOnDesktop, EverySheetHangsFromTheWindowWithoutAFrameAndFollowsIt)
{
    QApplication::setPalette(lightPalette());
    make();
    show(sheetOptions());
    window->move(200, 120);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    saveDesktop("desktop-window");

    controller->setImportSheetPresented(true);
    ASSERT_TRUE(waitUntil([&] { return content().importSheet() != nullptr; }));
    QDialog *import = content().importSheet();
    expectAttached(import, window.get(), "import sheet");
    saveDesktop("desktop-import-sheet");
    moveWindowBy(QPoint(-120, -60), import, window.get());
    saveDesktop("desktop-import-sheet-moved");
    import->reject();
    ASSERT_TRUE(waitUntil([&] { return content().importSheet() == nullptr; }));

    content().presentSettingsSheet();
    auto *settings = qobject_cast<SettingsSheet *>(content().settingsSheet());
    expectAttached(settings, window.get(), "settings sheet");
    saveDesktop("desktop-settings-sheet");
    // A sheet over a sheet hangs from that one and follows the window through it.
    settings->aboutButton()->click();
    AboutSheet *about = settings->aboutSheet();
    expectAttached(about, settings, "about sheet");
    saveDesktop("desktop-about-sheet");
    moveWindowBy(QPoint(90, 40), settings, window.get());
    EXPECT_TRUE(waitUntil([&] { return about->pos() == hangingPoint(settings, about); }));
    saveDesktop("desktop-about-sheet-moved");
    about->reject();
    settings->reject();
    ASSERT_TRUE(waitUntil([&] { return content().settingsSheet() == nullptr; }));

    core().setDiagnostics({logEntry("app", "Connected to HK · Node 3.")});
    content().presentAppLogSheet();
    expectAttached(content().appLogSheet(), window.get(), "log sheet");
    saveDesktop("desktop-log-sheet");
    content().appLogSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return content().appLogSheet() == nullptr; }));

    core().publishUserAlert(QStringLiteral("Please enter a valid HTTP or HTTPS subscription URL."));
    expectAttached(content().noticeAlert(), window.get(), "notice alert");
    saveDesktop("desktop-alert");
    moveWindowBy(QPoint(-40, 30), content().noticeAlert(), window.get());
    content().noticeAlert()->close();
}

// A sheet wider than its window, with the window at the screen's left edge
// (or its right one), moves in so that its title and its times stay on the screen.
TEST_F(SheetsOnDesktop, ASheetWiderThanItsWindowStaysOnTheScreen)
{
    QApplication::setPalette(lightPalette());
    make();
    core().setDiagnostics({logEntry("app", "Connected to HK · Node 3.")});
    show(sheetOptions());
    window->move(0, 120);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect area = window->screen()->availableGeometry();
    ASSERT_LT(window->geometry().width(), 720);
    ASSERT_LE(window->geometry().left(), area.left() + (720 - window->geometry().width()) / 2);

    content().presentAppLogSheet();
    QDialog *logs = content().appLogSheet();
    ASSERT_NE(logs, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(logs));
    EXPECT_EQ(logs->width(), 720);
    EXPECT_TRUE(waitUntil([&] { return area.contains(logs->frameGeometry()); }))
        << "at " << logs->x() << "," << logs->y() << " on " << area.width() << "x" << area.height();
    EXPECT_EQ(logs->x(), area.left());
    EXPECT_EQ(logs->y(), window->geometry().y());
    saveDesktop("desktop-log-sheet-at-screen-edge");

    // Following the window along the edge it stays in; once the window is
    // clear of the edge it hangs centred again.
    window->move(area.right() + 1 - window->frameGeometry().width(), 140);
    EXPECT_TRUE(waitUntil([&] { return logs->pos() == hangingPoint(window.get(), logs); }));
    EXPECT_TRUE(area.contains(logs->frameGeometry()));
    EXPECT_EQ(logs->geometry().right(), area.right());
    window->move(area.center().x() - window->width() / 2, 140);
    EXPECT_TRUE(waitUntil([&] {
        const QRect g = window->geometry();
        return logs->pos() == QPoint(g.x() + (g.width() - 720) / 2, g.y());
    }));
    logs->reject();
}
