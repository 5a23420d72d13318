#include "app/Views/ControlPanel.h"
#include "app/Views/LogSidebar.h"
#include "app/Views/TextBlock.h"
#include "views/ViewsFixture.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

using namespace tarvo;
using namespace tarvo::test;

namespace {

struct ApplicationFontScope {
    QFont saved = QApplication::font();
    ~ApplicationFontScope() { QApplication::setFont(saved); }
};

// The first `length` characters of a log line such as the controller writes,
// cut at any character: the sweep passes every wrap point of the row.
QString latinMessage(int length)
{
    static const QString words = QStringLiteral(
        "Subscription imported successfully, 12 nodes. The node list now holds the latest servers from the provider "
        "and every one of them was read again.");
    return words.left(length).trimmed();
}

QString chineseMessage(int length)
{
    static const QString words = QStringLiteral("订阅导入成功，共 12 个节点。节点列表现在包含服务商提供的最新服务器，"
                                                "每一个都已重新读取，连接检查也已完成。");
    return words.left(length / 2).trimmed();
}

class LogCardTest : public ViewsTest {
protected:
    LogSidebar &sidebar() const { return *content().controlPanel()->logSidebar(); }
    QAbstractScrollArea *list() const { return sidebar().list(); }

    // A fresh window whose views are built with the desktop's sans at `points`.
    void showWithFont(qreal points)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(points);
        QApplication::setFont(font);
        window.reset();
        show();
    }

    // The log card from empty to `logs`, as a first import finds it.
    void publishFromEmpty(const QList<DiagnosticLogEntry> &logs)
    {
        core().setDiagnostics({});
        drainEvents();
        core().setDiagnostics(logs);
        drainEvents();
    }

    // Every row is whole in the viewport or wholly out of it; the rows in
    // view run on from the scroll bar's row; each row has the height its
    // text needs at the width it got, its time line on one line. Returns the
    // rows in view.
    int checkWholeRows()
    {
        const QWidget *viewport = list()->viewport();
        const QList<QWidget *> rows = sidebar().rows();
        int first = -1;
        int shown = 0;
        for (int i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "row " << i);
            QWidget *row = rows.at(i);
            const QRect at = row->geometry();
            EXPECT_GE(at.height(), row->heightForWidth(at.width()));
            EXPECT_LE(at.right(), viewport->width() - 1);
            const bool inView = at.top() >= 0 && at.bottom() < viewport->height();
            if (!inView) {
                EXPECT_TRUE(at.bottom() < 0 || at.top() >= viewport->height())
                    << "cut: " << at.top() << ".." << at.bottom() << " in " << viewport->height();
                continue;
            }
            if (first < 0)
                first = i;
            EXPECT_EQ(i, first + shown) << "the rows in view are not consecutive";
            ++shown;
            const QList<TextBlock *> texts = row->findChildren<TextBlock *>();
            const TextBlock *message = texts.first();
            const TextBlock *hint = texts.last();
            EXPECT_LE(message->visibleLines(message->width()).size(), 2);
            EXPECT_EQ(hint->visibleLines(hint->width()).size(), 1);
            const int hintBottom = hint->mapTo(viewport, QPoint(0, hint->height() - 1)).y();
            EXPECT_LT(hintBottom, viewport->height()) << "the time line is cut";
        }
        EXPECT_GT(shown, 0);
        EXPECT_EQ(first, list()->verticalScrollBar()->value());
        EXPECT_LE(list()->height(), LogSidebar::listHeight);
        return shown;
    }

    void scrollOneNotchDown()
    {
        QWidget *viewport = list()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -QWheelEvent::DefaultDeltasPerStep),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
        drainEvents();
    }
};

} // namespace

// A message that fits on one line at the list's width but would wrap beside
// a scroll bar gave the list a bar it did not need and cut the row's time
// line: every length around that point, for one to three rows, at the
// desktop's sizes.
TEST_F(LogCardTest, RowsThatFitShowWholeWithoutAScrollBarAtEveryLength)
{
    ApplicationFontScope fontScope;
    make();
    for (qreal points : {9.0, 10.0, 11.0}) {
        showWithFont(points);
        for (const auto &message : {&latinMessage, &chineseMessage}) {
            for (int count = 1; count <= 3; ++count) {
                for (int length = 20; length <= 120; ++length) {
                    SCOPED_TRACE(testing::Message() << points << " pt, " << count << " rows of \""
                                                    << message(length).toStdString() << "\"");
                    QList<DiagnosticLogEntry> logs;
                    for (int i = 0; i < count; ++i)
                        logs << logEntry(i == 0 ? "importSuccess" : "app", message(length), 800000000 - i);
                    publishFromEmpty(logs);
                    ASSERT_EQ(sidebar().rows().size(), count);
                    EXPECT_FALSE(list()->verticalScrollBar()->isVisible());
                    EXPECT_EQ(list()->verticalScrollBar()->maximum(), 0);
                    EXPECT_EQ(checkWholeRows(), count);
                    // The rows get the list's whole width.
                    EXPECT_EQ(sidebar().rows().first()->width(), list()->width());
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

// Rows that do not fit: whole rows down to the list's height, a wheel notch
// moves one row, the last row is reached whole, and Tab brings a row out of
// view in whole.
TEST_F(LogCardTest, RowsThatDoNotFitShowWholeAndScrollByRows)
{
    ApplicationFontScope fontScope;
    make();
    for (qreal points : {9.0, 10.0, 11.0}) {
        showWithFont(points);
        activate(); // focus moves only in the active window
        for (int length : {30, 45, 60, 90, 120}) {
            for (int count : {6, 9, 40}) {
                SCOPED_TRACE(testing::Message() << points << " pt, " << count << " rows of " << length << " chars");
                QList<DiagnosticLogEntry> logs;
                for (int i = 0; i < count; ++i)
                    logs << logEntry("app", QString::number(i) + QStringLiteral(" ") + latinMessage(length),
                                     800000000 - i);
                publishFromEmpty(logs);
                QScrollBar *bar = list()->verticalScrollBar();
                if (bar->maximum() == 0) {
                    // Short rows: they all fit after all.
                    EXPECT_EQ(checkWholeRows(), count);
                    continue;
                }
                EXPECT_TRUE(bar->isVisible());
                EXPECT_EQ(bar->value(), 0);
                const int shownAtTop = checkWholeRows();
                EXPECT_LT(shownAtTop, count);
                // The list holds no less than its whole rows: one more would not fit.
                const QWidget *next = sidebar().rows().at(shownAtTop);
                EXPECT_GT(sidebar().rows().at(shownAtTop - 1)->geometry().bottom() + 8 + next->height(),
                          list()->viewport()->height());

                scrollOneNotchDown();
                EXPECT_EQ(bar->value(), 1);
                checkWholeRows();
                for (int step = 0; step < count && bar->value() < bar->maximum(); ++step)
                    scrollOneNotchDown();
                EXPECT_EQ(bar->value(), bar->maximum());
                checkWholeRows();
                const QRect last = sidebar().rows().last()->geometry();
                EXPECT_TRUE(last.top() >= 0 && last.bottom() < list()->viewport()->height());

                // Back at the top, focus on a row out of view brings it in.
                bar->setValue(0);
                drainEvents();
                QWidget *hidden = sidebar().rows().at(shownAtTop + (count - shownAtTop) / 2);
                hidden->setFocus(Qt::TabFocusReason);
                drainEvents();
                ASSERT_EQ(QApplication::focusWidget(), hidden);
                checkWholeRows();
                EXPECT_TRUE(hidden->geometry().top() >= 0
                            && hidden->geometry().bottom() < list()->viewport()->height());
                hidden->clearFocus();
                if (HasFailure())
                    return;
            }
        }
    }
}

// New entries as a session goes on: the list grows row by row while the
// rows fit and takes a bar only once they do not.
TEST_F(LogCardTest, TheBarComesOnlyWhenTheRowsStopFitting)
{
    ApplicationFontScope fontScope;
    make();
    for (qreal points : {9.0, 10.0, 11.0}) {
        showWithFont(points);
        core().setDiagnostics({});
        drainEvents();
        QList<DiagnosticLogEntry> logs;
        int previousHeight = 0;
        bool overflowed = false;
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(testing::Message() << points << " pt, " << i + 1 << " rows");
            logs.prepend(logEntry(i % 2 ? "app" : "importSuccess", latinMessage(36 + 3 * i), 800000000 + i));
            core().setDiagnostics(logs);
            drainEvents();
            checkWholeRows();
            const bool bar = list()->verticalScrollBar()->isVisible();
            if (!bar) {
                EXPECT_FALSE(overflowed) << "the bar went away as rows were added";
                EXPECT_GT(list()->height(), previousHeight);
            }
            overflowed = overflowed || bar;
            previousHeight = list()->height();
        }
        EXPECT_TRUE(overflowed);
    }
}

// A new entry rebuilds the rows: the keyboard stays on the entry it was on,
// or where it was when that entry left the card.
TEST_F(LogCardTest, AFocusedRowKeepsTheFocusWhenANewEntryArrives)
{
    make();
    show();
    activate(); // focus moves only in the active window
    QList<DiagnosticLogEntry> logs;
    for (int i = 0; i < LogSidebar::shownEntries; ++i)
        logs << logEntry("app", QStringLiteral("entry %1").arg(i), 800000000 - i);
    publishFromEmpty(logs);
    for (const int at : {1, LogSidebar::shownEntries - 1}) {
        SCOPED_TRACE(at);
        sidebar().rows().at(at)->setFocus(Qt::TabFocusReason);
        drainEvents();
        const QString focusedMessage = logs.at(at).message;
        logs.prepend(logEntry("app", QStringLiteral("newest %1").arg(at), 800000001 + at));
        core().setDiagnostics(logs);
        drainEvents();
        QWidget *focused = QApplication::focusWidget();
        ASSERT_TRUE(sidebar().rows().contains(focused));
        const qsizetype index = sidebar().rows().indexOf(focused);
        if (at + 1 < LogSidebar::shownEntries) {
            EXPECT_EQ(index, at + 1);
            EXPECT_EQ(focused->accessibleName(), focusedMessage);
        } else {
            // Its entry left the card: the last row, where it was.
            EXPECT_EQ(index, at);
        }
        const QRect shown = focused->geometry();
        EXPECT_TRUE(shown.top() >= 0 && shown.bottom() < list()->viewport()->height());
    }
}
