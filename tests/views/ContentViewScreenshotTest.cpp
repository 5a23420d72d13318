/*
 * Renders the whole window in a row of states and saves one picture of each, in both themes. A
 * test stores its snapshot first, then builds and shows the window, and after that changes the
 * phase, banner, alert or sheet through the core or the content view, saving after each change. A
 * save passes when it yields a file path; the pictures are not compared with anything here. The
 * theme parameter picks both the palette and the end of the file name, so the two runs do not
 * overwrite each other.
 */
#include "app/Views/AppLogSheets.h"
#include "app/Views/NodeListCard.h"
#include "app/Views/NodeListModel.h"
#include "views/Screenshots.h"
#include "views/ViewsFixture.h"

#include <QListView>
#include <QMessageBox>
#include <QScrollBar>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Each state of the window rendered in a light and a dark theme; the theme
// is the application's, set before the window is built, as a desktop sets it.
class WindowScreenshots : public ViewsTest, public ::testing::WithParamInterface<bool> {
protected:
    WindowScreenshots() { QApplication::setPalette(GetParam() ? darkPalette() : lightPalette()); }

    // The state "failed" in the dark run becomes "window-failed-dark".
    QString name(const char *state) const
    {
        return QStringLiteral("window-%1-%2").arg(QLatin1String(state), GetParam() ? "dark" : "light");
    }
    void save(const char *state, QWidget *sheet = nullptr)
    {
        // Changes made just before are delivered first, so that the picture shows them.
        drainEvents();
        const QString path = sheet ? saveScreenshotWithSheet(window.get(), sheet, name(state))
                                   : saveScreenshot(window.get(), name(state));
        EXPECT_FALSE(path.isEmpty()) << state;
    }

    // The tests call this before make(), so that the window is built over the stored nodes and
    // log.
    void storeTwelveNodes()
    {
        // Even indexes give HK and odd ones JP, counted from 1: index 2 is "HK · Node 3", the name
        // the log entry below uses, and index 3 carries the overlong name.
        QStringList names;
        for (int i = 0; i < 12; ++i)
            names << QStringLiteral("%1 · Node %2%3")
                         .arg(i % 2 ? "JP" : "HK")
                         .arg(i + 1)
                         .arg(i == 3 ? " with a name far too long for its row" : "");
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith(names, 2);
        // Indexes 3, 7 and 11 get a test time but no latency, a node tested without a result. The
        // others run from 90 at index 0 to 460 at index 10.
        for (int i = 0; i < 12; ++i) {
            if (i % 4 != 3)
                snapshot.subscription->nodes[i].latencyMilliseconds = 90 + i * 37;
            snapshot.subscription->nodes[i].lastTestedAt = ReferenceDate(800000000);
        }
        snapshot.subscription->nodes[0].source = NodeSource::selector;
        snapshot.subscription->accountExpire = expiryInDays(10);
        // The times fall from entry to entry, and the long message comes last; AlertAndLogSheets
        // opens the last log for its detail picture.
        snapshot.diagnostics = {
            logEntry("importSuccess", "Subscription imported, 12 nodes.", 800000300),
            logEntry("app", "Connected to HK · Node 3.", 800000200),
            logEntry("connectivity", "Connected-node availability: 182ms.", 800000100),
            logEntry("app", "A long message that goes on and on so that the sidebar has to cut it after its "
                            "second line, while the detail sheet shows it whole.",
                     800000000),
        };
        store(snapshot);
    }
};

} // namespace

TEST_P(WindowScreenshots, IdleWithoutSubscription)
{
    make();
    show();
    save("idle-empty");
}

TEST_P(WindowScreenshots, TwelveNodesConnectingConnectedFailed)
{
    storeTwelveNodes();
    make();
    show();
    save("12-nodes");
    setPhase(TunnelSessionDisplayPhase::connecting());
    save("connecting");
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    core().setStatusInfoMessage(QStringLiteral("Node updated. Applying…"));
    save("connected-banner");
    // Taken away so that the banner does not reach the next pictures.
    core().setStatusInfoMessage(std::nullopt);
    setPhase(TunnelSessionDisplayPhase::failed(
        QStringLiteral("The daemon did not answer in time. Check that the network service is running.")));
    save("failed");
    // The failed phase is still set, so this picture shows an import running on top of it.
    core().setIsImporting(true);
    save("importing");
}

TEST_P(WindowScreenshots, AlertAndLogSheets)
{
    storeTwelveNodes();
    make();
    show();
    core().publishUserAlert(QStringLiteral("Could not connect: the subscription has no node named \"HK-9\"."));
    ASSERT_NE(content().noticeAlert(), nullptr);
    save("alert", content().noticeAlert());
    // Each sheet is closed and the events drained before the next one opens, so that a picture
    // holds one sheet.
    content().noticeAlert()->close();
    drainEvents();

    content().presentAppLogSheet();
    ASSERT_NE(content().appLogSheet(), nullptr);
    save("log-list", content().appLogSheet());
    content().appLogSheet()->close();
    drainEvents();

    content().presentAppLogDetail(controller->appLogs().last());
    ASSERT_NE(content().appLogDetailSheet(), nullptr);
    save("log-detail", content().appLogDetailSheet());
    content().appLogDetailSheet()->close();
    drainEvents();

    // Emptied while the window is up, so the list has to show its empty state without a rebuild.
    core().setDiagnostics({});
    content().presentAppLogSheet();
    save("log-list-empty", content().appLogSheet());
}

TEST_P(WindowScreenshots, FiveThousandNodesScrolledToTheMiddle)
{
    QStringList names;
    for (int i = 0; i < 5000; ++i)
        names << QStringLiteral("Relay %1 · %2").arg(i + 1).arg(i % 3 ? "Tokyo" : "Singapore");
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith(names, 2500);
    // Even rows get a latency between 60 and 558, odd rows none, so both kinds show side by side.
    for (int i = 0; i < 5000; i += 2)
        snapshot.subscription->nodes[i].latencyMilliseconds = 60 + i % 500;
    // Marks rows 2490, 2495, 2500 and 2505, close enough to the centred row 2500 to be in view
    // around it.
    for (int i = 2490; i < 2510; i += 5)
        snapshot.subscription->nodes[i].source = NodeSource::selector;
    store(snapshot);
    make();
    show();
    NodeListCard *card = content().nodeList();
    card->list()->scrollTo(card->model()->index(2500), QAbstractItemView::PositionAtCenter);
    // Guards against a picture of the top of the list: a value of 0 would mean that nothing
    // scrolled.
    EXPECT_GT(card->list()->verticalScrollBar()->value(), 0);
    save("5000-nodes");
}

INSTANTIATE_TEST_SUITE_P(Themes, WindowScreenshots, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });
