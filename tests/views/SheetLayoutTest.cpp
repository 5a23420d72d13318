/*
 * Measures the sheets as laid out and drawn: text edges, row steps, button sizes, scroll bar
 * widths and pixel colours. The tests show a sheet through one helper that waits for the window
 * and settles its layout, and then read positions in the window's coordinates or colours from a
 * grabbed image. Log sheets need a diagnostics entry in the core before they are built, since the
 * detail sheet takes the first log.
 */
#include "app/Views/AboutSheet.h"
#include "app/Views/AppLogSheets.h"
#include "app/Views/ImportSubscriptionSheet.h"
#include "app/Views/MacAppCheckSheet.h"
#include "app/Views/SettingsSheet.h"
#include "app/Views/SheetParts.h"
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "views/ImportSheetFakes.h"
#include "views/Screenshots.h"
#include "views/SettingsSheetDoubles.h"
#include "views/ViewsFixture.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using namespace tarvo;
using namespace tarvo::test;

namespace {

class SheetLayout : public ViewsTest {
protected:
    static void showSheet(QDialog &sheet)
    {
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // Applies a pending layout now, so positions read right after this call are final.
        sheet.layout()->activate();
    }
    static QLabel *label(QWidget *in, const QString &text)
    {
        // The text must match in full. Callers hand the result straight to left(), so the title
        // they ask for has to exist.
        for (QLabel *l : in->findChildren<QLabel *>()) {
            if (l->text() == text)
                return l;
        }
        return nullptr;
    }
    // Mapping the widget's own origin to its window lets widgets at different depths be compared.
    static int left(QWidget *w) { return w->mapTo(w->window(), QPoint()).x(); }
    // How far apart two colours are, summed over the channels.
    static int distance(const QColor &a, const QColor &b)
    {
        // Runs from 0 to 765 and ignores alpha. Greys of 200 and 220 are 3 * 20 = 60 apart, which
        // does not pass a check for more than 60.
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
    }
};

} // namespace

TEST_F(SheetLayout, LogTextStartsAtItsTitlesEdge)
{
    make();
    core().setDiagnostics({logEntry("app", "Connected to HK · Node 3.")});
    AppLogListSheet list(controller.get());
    showSheet(list);
    AppLogDetailSheet detail(controller->appLogs().first());
    showSheet(detail);

    // Where the first character of the text is drawn, in the sheet.
    const auto textLeft = [](auto *edit) {
        // cursorRect() counts from the viewport, so the viewport's own offset is added. A new
        // cursor on the document stands before its first character.
        return left(edit->viewport()) + edit->cursorRect(QTextCursor(edit->document())).left();
    };
    EXPECT_LE(qAbs(textLeft(list.lines()) - left(label(&list, "App Logs"))), 1);
    EXPECT_LE(qAbs(textLeft(detail.messageText()) - left(label(&detail, "App Log Detail"))), 1);
}

TEST_F(SheetLayout, SettingsRowsAreEvenAndCheckIsSmall)
{
    SettingsSheet sheet(false, true, false, {},
                        sheetServices({"org.telegram.desktop", "com.spotify.client"},
                                      std::make_shared<RecordingSettingsOpener>()));
    showSheet(sheet);
    // The names stand at even steps down the list, with or without a button beside them.
    QSet<int> steps;
    const QList<SettingsSheet::RowView> &rows = sheet.rows();
    // Guards the fixed indexes below, and leaves at least three steps to compare.
    ASSERT_GT(rows.size(), 3);
    // A row with a button next to one without: otherwise the steps would not compare the two
    // kinds.
    EXPECT_TRUE(rows.at(1).check && !rows.at(2).check);
    for (qsizetype i = 1; i < rows.size(); ++i)
        steps.insert(rows.at(i).name->mapTo(&sheet, QPoint()).y() - rows.at(i - 1).name->mapTo(&sheet, QPoint()).y());
    // Equal steps collapse into one entry: names at 0, 40 and 80 give {40}, while 0, 40 and 84
    // give {40, 44} and fail.
    EXPECT_EQ(steps.size(), 1) << "rows of installed and missing apps differ in height";
    QPushButton *check = sheet.rows().first().check;
    ASSERT_NE(check, nullptr);
    EXPECT_LT(check->height(), sheet.doneButton()->height());
    // pointSizeF() is -1 for a font sized in pixels, so this comparison relies on both buttons
    // using point sizes.
    EXPECT_LT(check->font().pointSizeF(), sheet.doneButton()->font().pointSizeF());
}

TEST_F(SheetLayout, SheetsScrollWithTheWindowsSlimBar)
{
    make();
    core().setDiagnostics({logEntry("app", "Connected to HK · Node 3.")});
    SettingsSheet settings(false, true, false, {}, sheetServices({}, std::make_shared<RecordingSettingsOpener>()));
    AboutSheet about;
    MacAppCheckSheet check(ForeignAppCatalog::apps().first(), false, [] { return mainlandTimeZoneEnvironment; },
                           std::make_shared<RecordingSettingsOpener>());
    AppLogListSheet logs(controller.get());
    for (QDialog *sheet : std::initializer_list<QDialog *>{&settings, &about, &check, &logs}) {
        SCOPED_TRACE(sheet->windowTitle().toStdString());
        showSheet(*sheet);
        const QList<QScrollBar *> bars = sheet->findChildren<QScrollBar *>();
        // Without this a sheet that has no bars would pass the loop unchecked.
        ASSERT_FALSE(bars.isEmpty());
        for (QScrollBar *bar : bars) {
            if (bar->orientation() == Qt::Vertical) {
                // The size hint is what the style asks for, so a bar counts even while its content
                // fits and it is not shown.
                EXPECT_LE(bar->sizeHint().width(), 10) << "the style's arrowed bar";
            }
        }
    }
}

TEST_F(SheetLayout, TheURLFieldAndTheCameraAreaStandOutInBothThemes)
{
    make();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ImportSubscriptionSheet::Options o;
        o.cameraAccess = std::make_shared<FakeCameraAccess>();
        o.makeCameraSource = [log = std::make_shared<FakeCameraFrameSource::Log>()] {
            return std::make_unique<FakeCameraFrameSource>(log);
        };
        ImportSubscriptionSheet sheet(controller.get(), o);
        sheet.setPalette(dark ? darkPalette() : lightPalette());
        showSheet(sheet);
        // Takes the focus off the URL field, whose resting border is the one to measure.
        sheet.cameraArea()->setFocus();
        auto *field = sheet.findChild<QLineEdit *>("urlField");
        const QImage image = field->grab().toImage();
        const QColor window = sheet.palette().color(QPalette::Window);
        // Sampled four rows up from the bottom, inside the border.
        const QColor inside = image.pixelColor(image.width() / 2, image.height() - 4);
        // The border at the field's left edge, half way down, against the window and the field's inside.
        const QColor edge = image.pixelColor(0, image.height() / 2);
        // The border has to differ from both sides; matching either one would make the field's
        // outline vanish there.
        EXPECT_GT(distance(edge, window), 60);
        EXPECT_GT(distance(edge, inside), 60);

        // The camera area is filled like a control, not like a card.
        const QImage area = sheet.cameraArea()->grab().toImage();
        // An exact match, taken in the middle of the width and 20 pixels down, away from the
        // area's edge.
        EXPECT_EQ(area.pixelColor(area.width() / 2, 20), sheet.palette().color(QPalette::Base));
    }
}
