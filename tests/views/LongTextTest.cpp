#include "app/Views/AppLogSheets.h"
#include "app/Views/NodeListCard.h"
#include "app/Views/NodeListModel.h"
#include "views/ViewsFixture.h"

#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextEdit>
#include <QToolTip>

using namespace tarvo;
using namespace tarvo::test;

namespace {

class LongTextTest : public ViewsTest {};

// The tip Qt shows now, as a widget.
QWidget *shownToolTip()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

} // namespace

// A node name far wider than the screen: its tip wraps within the screen,
// between words where it can and anywhere in a run without spaces, and
// still shows the name verbatim as plain text.
TEST_F(LongTextTest, ANodeNamesToolTipWrapsWithinTheScreen)
{
    const QString words = QStringLiteral("Hong Kong <b>Premium</b> relay 03 &amp; IPLC  streaming ").repeated(6);
    const QString unbroken = QStringLiteral("relay-") + QString(294, QLatin1Char('x'));
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({words.left(300), unbroken, QStringLiteral("HK-1")});
    store(snapshot);
    make();
    show();
    QListView *list = content().nodeList()->list();
    for (int row = 0; row < 3; ++row) {
        const QString name = snapshot.subscription->nodes.at(row).name;
        SCOPED_TRACE(name.toStdString());
        const QPoint at = list->visualRect(content().nodeList()->model()->index(row)).center();
        const QPoint global = list->viewport()->mapToGlobal(at);
        QHelpEvent help(QEvent::ToolTip, at, global);
        QCoreApplication::sendEvent(list->viewport(), &help);
        ASSERT_TRUE(QToolTip::isVisible());
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        QString plain = shown.toPlainText();
        const int lines = int(plain.count(QChar::LineSeparator) + plain.count(QLatin1Char('\n'))) + 1;
        plain.remove(QChar::LineSeparator).remove(QLatin1Char('\n'));
        EXPECT_EQ(plain, name);
        if (row < 2)
            EXPECT_GT(lines, 1);
        else
            EXPECT_EQ(lines, 1);
        // Placed as it is shown; a window manager may hide (and delete) it
        // on the next turn, so it is measured now.
        QWidget *tip = shownToolTip();
        ASSERT_NE(tip, nullptr);
        const QRect screen = list->screen()->availableGeometry();
        EXPECT_LE(tip->width(), screen.width());
        EXPECT_TRUE(screen.contains(tip->geometry())) << tip->geometry().x() << "," << tip->geometry().y() << " "
                                                      << tip->width() << "x" << tip->height();
        QToolTip::hideText();
        drainEvents();
    }
}

// A long unbroken text wraps in both log sheets: nothing scrolls sideways.
TEST_F(LongTextTest, LogSheetsWrapALongUnbrokenText)
{
    make();
    show();
    const DiagnosticLogEntry entry =
        logEntry("app", QStringLiteral("https://sub.example.org/s/") + QString(600, QLatin1Char('x')));
    core().setDiagnostics({entry});
    content().presentAppLogDetail(entry);
    AppLogDetailSheet *detail = content().appLogDetailSheet();
    ASSERT_NE(detail, nullptr);
    drainEvents();
    EXPECT_FALSE(detail->messageText()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(detail->messageText()->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(detail->messageText()->document()->firstBlock().layout()->lineCount(), 3);
    detail->close();
    drainEvents();

    content().presentAppLogSheet();
    AppLogListSheet *list = content().appLogSheet();
    ASSERT_NE(list, nullptr);
    drainEvents();
    EXPECT_FALSE(list->lines()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(list->lines()->horizontalScrollBar()->maximum(), 0);
}
