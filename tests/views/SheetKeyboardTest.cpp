#include "app/Views/AboutSheet.h"
#include "app/Views/AppLogSheets.h"
#include "app/Views/ImportSubscriptionSheet.h"
#include "app/Views/MacAppCheckSheet.h"
#include "app/Views/SettingsSheet.h"
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "views/ImportSheetFakes.h"
#include "views/Screenshots.h"
#include "views/SettingsSheetDoubles.h"
#include "views/ViewsFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QTest>

#include <functional>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Every control of a sheet the mouse can use: reached by Tab, drawn with a
// ring while it holds the focus, and named for a screen reader.
class SheetKeyboard : public ViewsTest {
protected:
    // The sheet's buttons and fields, and any other widget that takes the keys.
    static QList<QWidget *> controls(QDialog *sheet, QList<QWidget *> extra = {})
    {
        QList<QWidget *> found = std::move(extra);
        for (QWidget *w : sheet->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w);
            // A control inside another one (the placeholder in the camera area) is reached through it.
            if (control && w->isVisibleTo(sheet) && w->focusPolicy() != Qt::NoFocus)
                found << w;
        }
        return found;
    }

    static QString accessibleName(QWidget *w)
    {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        return a ? a->text(QAccessible::Name) : QString();
    }

    void check(QDialog *sheet, const char *what, QList<QWidget *> extra = {})
    {
        SCOPED_TRACE(what);
        sheet->show();
        // Focus needs an active window, which nothing else gives it without a window manager.
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        // As after a press of Tab: the style draws focus for the keyboard only.
        sheet->setAttribute(Qt::WA_KeyboardFocusChange);
        const QList<QWidget *> all = controls(sheet, std::move(extra));
        ASSERT_FALSE(all.isEmpty());
        for (QWidget *w : all) {
            const QString name = w->objectName().isEmpty() ? accessibleName(w) : w->objectName();
            SCOPED_TRACE(name.toStdString() + " (" + w->metaObject()->className() + ")");
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
            EXPECT_FALSE(accessibleName(w).trimmed().isEmpty());
            if (!w->isEnabled())
                continue;
            w->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(w->hasFocus());
            const QImage focused = w->grab().toImage();
            w->clearFocus();
            const QImage unfocused = w->grab().toImage();
            EXPECT_NE(focused, unfocused) << "no focus ring";
        }
        // Tab walks the sheet's controls, every one of them.
        QSet<QWidget *> reached;
        all.first()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 4 * all.size() && QApplication::focusWidget(); ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget *w : all) {
            if (w->isEnabled()) {
                EXPECT_TRUE(reached.contains(w)) << accessibleName(w).toStdString() << " not reached by Tab";
            }
        }
        sheet->hide();
    }

    static const ForeignAppDefinition &app(const QString &id)
    {
        for (const ForeignAppDefinition &a : ForeignAppCatalog::apps()) {
            if (a.id == id)
                return a;
        }
        throw std::out_of_range("no such app");
    }
};

} // namespace

TEST_F(SheetKeyboard, EverySheetControlTakesTheKeysShowsARingAndHasAName)
{
    QApplication::setPalette(lightPalette());
    make();
    core().setDiagnostics({logEntry("app", "Connected to HK · Node 3.")});

    ImportSubscriptionSheet::Options importOptions;
    importOptions.cameraAccess = std::make_shared<FakeCameraAccess>();
    importOptions.makeCameraSource = [log = std::make_shared<FakeCameraFrameSource::Log>()] {
        return std::make_unique<FakeCameraFrameSource>(log);
    };
    ImportSubscriptionSheet import(controller.get(), importOptions);
    check(&import, "import sheet", {import.cameraArea()});

    SettingsSheet settings(false, true, false, {},
                           sheetServices({"org.telegram.desktop"}, std::make_shared<RecordingSettingsOpener>()));
    check(&settings, "settings sheet");

    AboutSheet about;
    check(&about, "about sheet");

    MacAppCheckSheet appCheck(app("whatsapp"), false, [] { return mainlandTimeZoneEnvironment; },
                              std::make_shared<RecordingSettingsOpener>());
    check(&appCheck, "check sheet");

    AppLogListSheet logs(controller.get());
    check(&logs, "log sheet");
    AppLogDetailSheet detail(controller->appLogs().first());
    check(&detail, "log detail sheet");
}
