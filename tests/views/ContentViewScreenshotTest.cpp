/*
 * Renders the main window in a series of states, under a light and a dark palette, and writes a
 * picture of each. A test that needs data puts a snapshot in the store first, then builds and
 * shows the window, and from there moves it along through core() and setPhase(). Flags and
 * messages set this way stay until they are cleared, so one window can be walked through several
 * states, and the order of the steps decides what a picture holds. The pictures are not compared
 * with a reference: the tests check that they were written and that the sheets and scrolling they
 * rely on took place.
 */
#include "app/Views/AppLogSheets.h"
#include "app/Views/NodeListCard.h"
#include "app/Views/NodeListModel.h"
#include "TarvoMacCore/LocalizedText.h"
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
    // The fixture is constructed before the test body runs, so the palette is in place before
    // make(). It is shared by the whole process, and setting it here for each test keeps a dark
    // run from colouring the light one after it.
    WindowScreenshots() { QApplication::setPalette(GetParam() ? darkPalette() : lightPalette()); }

    // "failed" under the dark theme gives "window-failed-dark". The theme is part of the name so
    // that the two runs of a test do not overwrite each other's pictures.
    QString name(const char *state) const
    {
        return QStringLiteral("window-%1-%2").arg(QLatin1String(state), GetParam() ? "dark" : "light");
    }
    void save(const char *state, QWidget *sheet = nullptr)
    {
        // Setters may leave work for the event loop, so pending events run first; otherwise the
        // picture could show the state before the change.
        drainEvents();
        const QString path = sheet ? saveScreenshotWithSheet(window.get(), sheet, name(state))
                                   : saveScreenshot(window.get(), name(state));
        // An empty path means that no picture was written. This is an EXPECT, so the test goes on
        // to its remaining states.
        EXPECT_FALSE(path.isEmpty()) << state;
    }

    void storeTwelveNodes()
    {
        // Names alternate between the two prefixes; the fourth (i = 3) becomes "JP · Node 4 with a
        // name far too long for its row", to show how a row deals with overflow.
        QStringList names;
        for (int i = 0; i < 12; ++i)
            names << QStringLiteral("%1 · Node %2%3")
                         .arg(i % 2 ? "JP" : "HK")
                         .arg(i + 1)
                         .arg(i == 3 ? " with a name far too long for its row" : "");
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith(names, 2);
        for (int i = 0; i < 12; ++i) {
            // Nodes 4, 8 and 12 get no latency, the others 90 to 460 ms (i = 10 gives 90 + 370).
            // As lastTestedAt is set on all twelve, those three have been tested without a result,
            // which differs from never tested.
            if (i % 4 != 3)
                snapshot.subscription->nodes[i].latencyMilliseconds = 90 + i * 37;
            snapshot.subscription->nodes[i].lastTestedAt = ReferenceDate(800000000);
        }
        snapshot.subscription->nodes[0].source = NodeSource::selector;
        snapshot.subscription->accountExpire = expiryInDays(10);
        // The times fall from entry to entry, so the long message is both the oldest and the last.
        // AlertAndLogSheets opens its detail sheet on the last log, so keep that message at the
        // end.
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
    // Nothing is stored beforehand, which is what makes this the state without a subscription.
    make();
    show();
    save("idle-empty");
}

TEST_P(WindowScreenshots, TwelveNodesConnectingConnectedFailed)
{
    // The snapshot has to be in the store before make() builds the controller and window that
    // start from it.
    storeTwelveNodes();
    make();
    show();
    save("12-nodes");
    setPhase(TunnelSessionDisplayPhase::connecting());
    save("connecting");
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    // As the controller words it, in the table the run uses.
    core().setStatusInfoMessage(localized("Node updated. Applying…", "Node change hot reload"));
    save("connected-banner");
    // The banner message would otherwise stay and appear in the picture of the failure as well.
    core().setStatusInfoMessage(std::nullopt);
    setPhase(TunnelSessionDisplayPhase::failed(
        QStringLiteral("The daemon did not answer in time. Check that the network service is running.")));
    save("failed");
    // The phase is still failed here, so this picture shows an import running after a failed
    // connection.
    core().setIsImporting(true);
    save("importing");
}

TEST_P(WindowScreenshots, AlertAndLogSheets)
{
    storeTwelveNodes();
    make();
    show();
    core().publishUserAlert(QStringLiteral("Could not connect: the subscription has no node named \"HK-9\"."));
    // An ASSERT, because the following lines dereference the sheet. It also requires the alert to
    // open within the publishing call, with no turn of the event loop.
    ASSERT_NE(content().noticeAlert(), nullptr);
    save("alert", content().noticeAlert());
    // Closing and draining lets this sheet go before the next one is presented, so that two sheets
    // do not overlap in a picture.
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

    // The log is emptied after the filled list was pictured, so the same sheet can be shown once
    // with rows and once without.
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
    // Even indexes get a latency of 60 to 558 ms, repeating after 500 nodes; odd ones keep none,
    // so rows with and without a value alternate.
    for (int i = 0; i < 5000; i += 2)
        snapshot.subscription->nodes[i].latencyMilliseconds = 60 + i % 500;
    // Marks 2490, 2495, 2500 and 2505, close to the row scrolled to below, so that they can fall
    // inside the picture.
    for (int i = 2490; i < 2510; i += 5)
        snapshot.subscription->nodes[i].source = NodeSource::selector;
    store(snapshot);
    make();
    show();
    NodeListCard *card = content().nodeList();
    // Scrolling comes after show(), as the list needs its laid-out size to centre a row.
    card->list()->scrollTo(card->model()->index(2500), QAbstractItemView::PositionAtCenter);
    // At 0 the list would still be at its top and the picture would miss its subject.
    EXPECT_GT(card->list()->verticalScrollBar()->value(), 0);
    save("5000-nodes");
}

TEST_P(WindowScreenshots, TestingRefreshingDisconnecting)
{
    storeTwelveNodes();
    make();
    show();
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    core().setIsTestingLatency(true);
    save("testing");
    // Each activity flag is lowered before the next is raised, so a picture shows one activity at
    // a time while the tunnel stays connected.
    core().setIsTestingLatency(false);
    core().setIsRefreshingSubscription(true);
    save("refreshing");
    core().setIsRefreshingSubscription(false);
    setPhase(TunnelSessionDisplayPhase::disconnecting());
    save("disconnecting");
}

TEST_P(WindowScreenshots, ExpiryTones)
{
    storeTwelveNodes();
    make();
    show();
    // Days are counted from today: no value means the subscription has no expiry, and a negative
    // number lies in the past.
    struct Tone {
        const char *name;
        std::optional<int> days;
    };
    for (const Tone &tone : {Tone{"expiry-unknown", std::nullopt}, Tone{"expiry-default", 20},
                             Tone{"expiry-warn", 10}, Tone{"expiry-urgent", 2}, Tone{"expiry-expired", -1}}) {
        // A changed copy of the current record keeps the nodes as they are, so the pictures differ
        // in the expiry alone.
        SubscriptionRecord record = *controller->subscription();
        record.accountExpire = tone.days ? std::optional<QString>(expiryInDays(*tone.days)) : std::nullopt;
        core().setSubscription(record);
        save(tone.name);
    }
}

TEST_P(WindowScreenshots, LongNodeNameAndLongBanner)
{
    storeTwelveNodes();
    make();
    show();
    SubscriptionRecord record = *controller->subscription();
    record.nodes[2].name = QStringLiteral("Hong Kong · Premium relay 03 · IPLC · 10 Gbps · streaming unlocked · "
                                          "the name goes on well past the width of any row");
    record.nodes[2].source = NodeSource::selector;
    // Without latency and test time the row is that of an untested node, whose name is also the
    // long one.
    record.nodes[2].latencyMilliseconds.reset();
    record.nodes[2].lastTestedAt.reset();
    core().setSubscription(record);
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    core().setStatusInfoMessage(QStringLiteral(
        "Subscription refreshed: 12 nodes. The selected node is still available, the tunnel keeps running and "
        "the new node list is saved for the next launch."));
    save("long-name-banner");
}

TEST_P(WindowScreenshots, FiftyThousandNodesAndTheKeyboard)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({QStringLiteral("Relay 1")});
    // One node from the helper serves as the template for the 50,000. Its id must be replaced in
    // each copy, since selectedNodeID picks a node by id.
    NodeItem node = snapshot.subscription->nodes.first();
    snapshot.subscription->nodes.clear();
    for (int i = 0; i < 50000; ++i) {
        node.id = QUuid::createUuid();
        node.name = QStringLiteral("Relay %1 · %2").arg(i + 1).arg(i % 3 ? "Tokyo" : "Singapore");
        // Every fourth node, from the first, has no latency: 12,500 of them, which leaves the
        // 37,500 that the log entry below speaks of.
        node.latencyMilliseconds = i % 4 ? std::optional<qint64>(60 + i % 500) : std::nullopt;
        node.lastTestedAt = ReferenceDate(800000000);
        snapshot.subscription->nodes.append(node);
    }
    snapshot.subscription->selectedNodeID = snapshot.subscription->nodes.at(1).id;
    snapshot.diagnostics = {logEntry("importSuccess", "Subscription imported, 50,000 nodes.", 800000100),
                            logEntry("app", "Latency test finished: 37,500 of 50,000 nodes answered within the "
                                            "time limit.")};
    store(snapshot);
    make();
    show();
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    save("50000-nodes");
    // The keyboard's ring on a node row and on a log row.
    NodeListCard *card = content().nodeList();
    // The reason matters: focus given as if by Tab is what brings up the keyboard ring, which a
    // plain setFocus() need not do.
    card->list()->setFocus(Qt::TabFocusReason);
    save("focus-node-row");
    content().findChild<QWidget *>(QStringLiteral("logRow"))->setFocus(Qt::TabFocusReason);
    save("focus-log-row");
}

// The suffix makes test names end in /light and /dark instead of /0 and /1; false is the light
// theme.
INSTANTIATE_TEST_SUITE_P(Themes, WindowScreenshots, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });
