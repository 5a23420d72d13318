#include "views/ViewsFixture.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

using namespace tarvo;
using namespace tarvo::test;

namespace {

class NoticeAlertTest : public ViewsTest {
protected:
    QMessageBox *alert() const { return content().noticeAlert(); }
    QLabel *label(const char *name) const { return alert()->findChild<QLabel *>(QLatin1String(name)); }

    struct Shape {
        int width;
        int messageWidth;
        int left;  // from the alert's edge to the title and the message
        int right; // from the message's edge to the alert's
    };
    Shape shape() const
    {
        drainEvents();
        QLabel *message = label("qt_msgbox_informativelabel");
        QLabel *title = label("qt_msgbox_label");
        EXPECT_TRUE(message && title);
        if (!message || !title)
            return {};
        EXPECT_EQ(title->x(), message->x());
        return {alert()->width(), message->width(), message->x(),
                alert()->width() - message->geometry().right() - 1};
    }
};

} // namespace

// A replaced alert keeps the width a fresh one has for the same message, and
// no empty icon column pushes the text to the right.
TEST_F(NoticeAlertTest, AReplacedAlertHasTheShapeOfAFreshOne)
{
    make();
    show();
    const QString timedOut = QStringLiteral("Connection timed out. Please try again.");
    const QString longer = QStringLiteral("Could not connect: the daemon did not answer in time. Check that the "
                                          "network service is running, then try again.");
    for (const QString &message : {timedOut, longer}) {
        SCOPED_TRACE(message.toStdString());
        core().publishUserAlert(message);
        ASSERT_NE(alert(), nullptr);
        const Shape fresh = shape();
        const int freshHeight = alert()->height();
        EXPECT_GE(fresh.width, 320);
        EXPECT_EQ(fresh.left, fresh.right);
        // The short message stands on one line.
        if (message == timedOut) {
            EXPECT_GE(fresh.messageWidth, QFontMetrics(label("qt_msgbox_informativelabel")->font()).horizontalAdvance(message));
        }

        for (const QString &other : {QStringLiteral("Another message"), message}) {
            core().publishUserAlert(other);
            ASSERT_EQ(alert()->informativeText(), other);
        }
        const Shape replaced = shape();
        EXPECT_EQ(replaced.width, fresh.width);
        EXPECT_EQ(replaced.messageWidth, fresh.messageWidth);
        EXPECT_EQ(alert()->height(), freshHeight);
        EXPECT_EQ(replaced.left, fresh.left);
        EXPECT_EQ(replaced.right, fresh.right);

        core().setNoticeAlert(std::nullopt);
        drainEvents();
    }
}
