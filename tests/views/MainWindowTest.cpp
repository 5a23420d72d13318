/*
 * Puts the main window on screen and checks what its widgets show and do as the state behind them
 * changes. A test usually stores a snapshot, then calls make() and show(), because the widgets are
 * reached through the shown window. After that it either pushes state in through core() and reads
 * the widgets, or sends clicks and keys to the widgets and reads the controller. Where the result
 * arrives on a later turn of the event loop, a test waits for it or drains events before it looks.
 * The larger groups cover the control panel, the node list, the log sidebar and its sheets, the
 * banner and the notice alert, and keyboard and accessibility access.
 */
#include "app/Views/AppLogSheets.h"
#include "app/Views/ControlPanel.h"
#include "app/Views/DesktopIdentity.h"
#include "app/Views/LogSidebar.h"
#include "app/Views/NodeListCard.h"
#include "app/Views/NodeListDelegate.h"
#include "app/Views/NodeListModel.h"
#include "app/Views/PersistentModePicker.h"
#include "app/Views/StyledButton.h"
#include "app/Views/TarvoSwitchToggle.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "views/Screenshots.h"
#include "views/ViewsFixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <cmath>

#include <sys/inotify.h>
#include <unistd.h>

using namespace tarvo;
using namespace tarvo::test;
using Kind = TunnelSessionDisplayPhase::Kind;

namespace {

// Shared access to the three main parts of the window. The accessors look the widget up through
// content() at each call and dereference it unchecked, so tests call them after show(); in return
// they stay right when a test destroys the window and shows a new one.
class MainWindowTest : public ViewsTest {
protected:
    ControlPanel &panel() const { return *content().controlPanel(); }
    NodeListCard &nodes() const { return *content().nodeList(); }
    LogSidebar &sidebar() const { return *panel().logSidebar(); }

    // A click delivered to the window at a point of `target`, so the window
    // decides which widget gets it (overlays included).
    void clickThroughWindow(QWidget *target, QPoint local = {})
    {
        // QPoint(0, 0) counts as null, so the default argument and an explicit top left corner
        // both mean the centre of the target. The point is mapped to window coordinates because
        // the click goes to the QWindow, and mapTo needs the window to be an ancestor of the
        // target.
        const QPoint at = target->mapTo(window.get(), local.isNull() ? target->rect().center() : local);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    }

    // A subscription of `count` nodes, built by copying one node: a million
    // fresh names would only cost the test time.
    static SubscriptionRecord subscriptionOfSize(int count)
    {
        // The count must be at least 1, since first() is called on the finished list. The copies
        // share the template's name and differ by id, which is what selection goes by.
        SubscriptionRecord record = subscriptionWith({QStringLiteral("HK-1")});
        NodeItem node = record.nodes.first();
        record.nodes.clear();
        record.nodes.reserve(count);
        for (int i = 0; i < count; ++i) {
            node.id = QUuid::createUuid();
            record.nodes.append(node);
        }
        // The ids were all replaced in the loop, so the selection has to be pointed at one of the
        // new ones; an id from the template would match no row.
        record.selectedNodeID = record.nodes.first().id;
        return record;
    }
};

} // namespace

// Without a subscription the row reads as a red notice and importing is possible; while an import
// runs, the plus button is off and the progress box is up. With a subscription the same row turns
// to the primary colour and the refresh button joins in.
TEST_F(MainWindowTest, SubscriptionRowWithoutSubscriptionAndWhileBusy)
{
    make();
    show();
    EXPECT_EQ(panel().subscriptionText()->text(), "Not Imported");
    EXPECT_EQ(panel().subscriptionText()->color(), TarvoUI::systemRed(panel().palette()));
    // isVisibleTo asks whether the line would show if the panel does, so the answer is about the
    // line's own hidden state and not about the window's.
    EXPECT_FALSE(panel().expiryText()->isVisibleTo(&panel()));
    EXPECT_TRUE(panel().plusButton()->isEnabled());
    core().setIsImporting(true);
    EXPECT_FALSE(panel().plusButton()->isEnabled());
    EXPECT_TRUE(content().importProgressBox()->isVisible());
    // The box sits in the middle, across the divider.
    EXPECT_EQ(content().importProgressBox()->geometry().center().x(), content().width() / 2);
    core().setIsImporting(false);
    EXPECT_FALSE(content().importProgressBox()->isVisible());

    core().setSubscription(subscriptionWith({"HK-1"}));
    EXPECT_EQ(panel().subscriptionText()->text(), "token123");
    EXPECT_EQ(panel().subscriptionText()->color(), TarvoUI::primary(panel().palette()));
    EXPECT_TRUE(panel().refreshButton()->isEnabled());
    EXPECT_FALSE(panel().isRefreshSpinning());
    core().setIsRefreshingSubscription(true);
    EXPECT_TRUE(panel().isRefreshSpinning());
    EXPECT_FALSE(panel().refreshButton()->isEnabled());
    core().setIsRefreshingSubscription(false);
    // Refreshing is ended before importing starts, so that the disabled refresh button below can
    // be put down to the import alone.
    core().setIsImporting(true);
    EXPECT_FALSE(panel().refreshButton()->isEnabled());
    EXPECT_FALSE(panel().plusButton()->isEnabled());
}

// One line carries two facts, the date as text and its urgency as colour. A record without a date
// still shows the line, with a dash in place of the date.
TEST_F(MainWindowTest, ExpiryLineTextAndColourByTone)
{
    make();
    show();
    const QPalette palette = panel().palette();
    const QColor secondary = TarvoUI::secondary(palette);
    const QColor amber = QColor::fromRgbF(0.98f, 0.66f, 0.15f);
    const QColor purple(142, 36, 170);
    const QColor red = QColor::fromRgbF(0.9f, 0.22f, 0.21f);
    struct Case {
        std::optional<int> days;
        QColor colour;
    };
    // The cases lie on both sides of each change of tone: 20 days is still secondary, 10 is amber,
    // 2 is purple and -1 is red. Day 0 is purple too, so an account that expires today does not
    // yet count as expired. The exact day on which amber and purple begin is not pinned here.
    for (const Case &c : {Case{std::nullopt, secondary}, Case{20, secondary}, Case{10, amber}, Case{2, purple},
                          Case{0, purple}, Case{-1, red}}) {
        SubscriptionRecord record = subscriptionWith({"HK-1"});
        if (c.days)
            record.accountExpire = expiryInDays(*c.days);
        core().setSubscription(record);
        EXPECT_TRUE(panel().expiryText()->isVisibleTo(&panel()));
        EXPECT_EQ(panel().expiryText()->text(),
                  c.days ? "Expires: " + expiryInDays(*c.days) : QStringLiteral("Expires: \u2014"));
        // 999 merely labels the case without a date in a failure message.
        EXPECT_EQ(panel().expiryText()->color(), c.colour) << (c.days ? *c.days : 999);
    }
}

// WCAG's contrast ratio of a text colour, laid over `background`, against it.
static double contrastRatio(const QColor &text, const QColor &background)
{
    // Each channel is made linear before the three are weighted and summed, since contrast is
    // defined on light and not on stored values. Black gives 0 and white gives 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // A translucent text colour has to be blended with the background first, because the eye sees
    // the mixture. White at half opacity over black becomes mid grey, with a luminance of about
    // 0.21 and a ratio of about 5.3, where opaque white would give 21.
    const double a = text.alphaF();
    const QColor shown = QColor::fromRgbF(float(text.redF() * a + background.redF() * (1 - a)),
                                          float(text.greenF() * a + background.greenF() * (1 - a)),
                                          float(text.blueF() * a + background.blueF() * (1 - a)));
    const double l1 = luminance(shown);
    const double l2 = luminance(background);
    // Taking the larger luminance as the numerator makes the ratio independent of which of the two
    // colours is lighter. Equal colours give 1, the lowest value possible.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// The colours that mark urgency have to stay legible on a dark background as well. 4.5 is the WCAG
// AA minimum for text of normal size; 0 days is left out because it shares its tone with 2.
TEST_F(MainWindowTest, EveryExpiryToneReadsOnTheDarkWindow)
{
    // The palette is set before make() and show(), so the widgets are built under the dark theme
    // and do not depend on a later theme change being noticed.
    QApplication::setPalette(darkPalette());
    make();
    show();
    const QColor window = panel().palette().color(QPalette::Window);
    for (const std::optional<int> days : {std::optional<int>(), std::optional<int>(20), std::optional<int>(10),
                                          std::optional<int>(2), std::optional<int>(-1)}) {
        SubscriptionRecord record = subscriptionWith({"HK-1"});
        if (days)
            record.accountExpire = expiryInDays(*days);
        core().setSubscription(record);
        EXPECT_GE(contrastRatio(panel().expiryText()->color(), window), 4.5) << (days ? *days : 999);
    }
}

TEST_F(MainWindowTest, LongNamesElideAndTheStatusTitleKeepsItsWidth)
{
    // The two names are placeholders for the count; the first is replaced below by a text too long
    // for its two lines. The source URL ends in a long part with different letters at each end and
    // a marker between them, so the place of the cut can be told from what remains.
    SubscriptionRecord record = subscriptionWith({QString(), QStringLiteral("B")});
    record.sourceURL = QUrl("https://sub.example.com/sub/" + QString(60, 'a') + "MIDDLE" + QString(60, 'z'));
    record.nodes[0].name = QStringLiteral("A very long node name that cannot possibly fit on two lines of the "
                                          "status card of the control panel, however it wraps, so it is cut");
    AppSnapshot snapshot;
    snapshot.subscription = record;
    store(snapshot);
    make();
    show();
    TextBlock *shortcut = panel().subscriptionText();
    // visibleLines gives the text as it is laid out at a width, ellipsis included. Leading a's,
    // trailing z's and U+2026 together show that the middle was cut and both ends survived.
    const QStringList shown = shortcut->visibleLines(shortcut->width());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().startsWith("aaa"));
    EXPECT_TRUE(shown.first().endsWith("zzz"));
    EXPECT_TRUE(shown.first().contains(QChar(0x2026)));
    EXPECT_LE(shortcut->geometry().right(), panel().plusButton()->geometry().left());

    TextBlock *name = panel().nodeNameText();
    const QStringList lines = name->visibleLines(name->width());
    // The node name is treated differently from the subscription: it wraps first, and the ellipsis
    // comes at the end of the second line. The ASSERT protects last() from an empty list.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    // The title has exactly the width it asks for, so the long name beside it is the one that
    // gives way.
    EXPECT_EQ(panel().statusTitle()->width(), panel().statusTitle()->sizeHint().width());
    EXPECT_LE(name->geometry().right(), panel().statusTitle()->geometry().left());
    // First baselines line up.
    EXPECT_EQ(name->y() + QFontMetrics(TarvoUI::font(TarvoUI::TextStyle::body)).ascent(),
              panel().statusTitle()->y() + panel().statusTitle()->fontMetrics().ascent());
}

TEST_F(MainWindowTest, StatusCardAndSwitchFollowThePhase)
{
    storeWithSubscription();
    make();
    show();
    struct Case {
        TunnelSessionDisplayPhase phase;
        const char *title;
        const char *switchTitle;
        bool on;
        QColor onColour;
    };
    const QColor blue = TarvoUI::actionBlue();
    // Every phase appears with the texts and colour it must produce. The switch is on while
    // disconnecting as well as while connecting, and green is kept for proxyActive. A failure puts
    // the switch back to off with the plain "Connect" title, while its reason goes to the detail
    // line.
    const Case cases[] = {
        {TunnelSessionDisplayPhase::idle(), "Not Connected", "Connect", false, blue},
        {TunnelSessionDisplayPhase::extensionReady(), "Not Connected", "Connect", false, blue},
        {TunnelSessionDisplayPhase::connecting(), "Connecting", "Connecting...", true, blue},
        {TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)), "Connected", "Connected", true,
         TarvoUI::connectedGreen()},
        {TunnelSessionDisplayPhase::disconnecting(), "Disconnecting", "Disconnecting...", true, blue},
        {TunnelSessionDisplayPhase::failed("dial tcp: i/o timeout"), "Connection Failed", "Connect", false, blue},
    };
    for (const Case &c : cases) {
        setPhase(c.phase);
        TarvoSwitchToggle *toggle = panel().connectionSwitch();
        EXPECT_EQ(panel().statusTitle()->text(), c.title);
        EXPECT_EQ(toggle->isOn(), c.on) << c.title;
        // The comparison is exact and nothing is waited for, so the knob has to be at its end
        // position as soon as the phase is set. An animated knob would still be between 0 and 1
        // here.
        EXPECT_EQ(toggle->knobProgress(), c.on ? 1.0 : 0.0);
        EXPECT_EQ(toggle->onColor(), c.onColour) << c.title;
        EXPECT_EQ(toggle->offColor(), QColor::fromRgbF(0.62f, 0.62f, 0.65f));
        EXPECT_EQ(toggle->toolTip(), c.switchTitle);
        EXPECT_EQ(toggle->accessibleName(), c.switchTitle);
        // The loop compares with the controller's own answer, which shows agreement but not the
        // value. The calls after the loop pin it for two phases: off while connecting, on while
        // the proxy is active.
        EXPECT_EQ(toggle->isEnabled(), controller->isConnectionButtonEnabled()) << c.title;
        const bool failed = c.phase.kind() == Kind::failed;
        EXPECT_EQ(panel().statusDetailText()->isVisibleTo(&panel()), failed);
        if (failed) {
            EXPECT_EQ(panel().statusDetailText()->text(), "dial tcp: i/o timeout");
            EXPECT_EQ(panel().statusDetailText()->color(), TarvoUI::secondary(panel().palette()));
        }
    }
    setPhase(TunnelSessionDisplayPhase::connecting());
    EXPECT_FALSE(panel().connectionSwitch()->isEnabled());
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    EXPECT_TRUE(panel().connectionSwitch()->isEnabled());
    EXPECT_EQ(panel().nodeNameText()->text(), "HK-1");
}

// Follows one full round of connecting and disconnecting through real clicks. The switch must
// mirror the phase at every change published on the way, and not merely at the end of each step.
TEST_F(MainWindowTest, SwitchNeverDisagreesWithThePublishedPhase)
{
    storeWithSubscription();
    make();
    show();
    TarvoSwitchToggle *toggle = panel().connectionSwitch();
    const auto shouldBeOn = [&] {
        const Kind k = controller->sessionDisplayPhase().kind();
        return k == Kind::proxyActive || k == Kind::connecting || k == Kind::disconnecting;
    };
    int checked = 0;
    // The window was built by show() before this connection is made. Qt runs directly connected
    // slots in the order of connection, so the switch has had its turn to update when the lambda
    // compares it.
    QObject::connect(controller.get(), &AppViewModel::sessionDisplayPhaseChanged, window.get(), [&] {
        ++checked;
        EXPECT_EQ(toggle->isOn(), shouldBeOn());
    });
    // The gate is closed before the click so that the engine's connect call is held. The
    // connecting phase then lasts until release(), and can be examined without a race.
    engine->setGated(Method::connect, true);
    probe->statuses = {204, 204};
    clickThroughWindow(toggle);
    // The click itself moves nothing; the controller's connecting does.
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
    EXPECT_EQ(controller->sessionDisplayPhase().kind(), Kind::connecting);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_FALSE(toggle->isEnabled());
    // A click on the disabled switch changes nothing.
    clickThroughWindow(toggle);
    // The count is still 1, the call held by the gate, so the second click did not queue another
    // one.
    EXPECT_EQ(engine->callCount(Method::connect), 1);
    engine->release(Method::connect);
    ASSERT_TRUE(waitUntil([&] { return controller->sessionDisplayPhase().isProxyActive(); }));
    // The phase and the enabled state are waited for separately, as the button may come back later
    // than the phase changes. A click while it is still disabled would be dropped, and the wait
    // for idle would then time out.
    ASSERT_TRUE(waitUntil([&] { return controller->isConnectionButtonEnabled(); }));
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(toggle->onColor(), TarvoUI::connectedGreen());

    clickThroughWindow(toggle);
    ASSERT_TRUE(waitUntil([&] { return controller->sessionDisplayPhase().kind() == Kind::idle; }));
    EXPECT_FALSE(toggle->isOn());
    // At least connecting, proxyActive and idle must have been published. Without this count the
    // comparison in the lambda could pass by not running at all.
    EXPECT_GE(checked, 3);
}

// The picker holds no opinion of its own: a click is a request, and the selection moves when the
// controller publishes the mode. That is why a rollback from the controller needs no special
// handling in the view.
TEST_F(MainWindowTest, ModePickerAsksTheControllerAndShowsOnlyWhatItPublished)
{
    storeWithSubscription();
    make();
    show();
    PersistentModePicker *picker = panel().modePicker();
    // Counts the published changes, so that the second click on the global segment can be shown to
    // cause none: the count is still 1 after it.
    QSignalSpy modeChanged(controller.get(), &AppViewModel::modeChanged);
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(TunnelMode::global).center());
    // Not yet: the controller is called on a later turn.
    EXPECT_EQ(picker->selection(), TunnelMode::rule);
    ASSERT_TRUE(waitUntil([&] { return controller->mode() == TunnelMode::global; }));
    EXPECT_EQ(picker->selection(), TunnelMode::global);
    // The selected mode again changes nothing.
    clickThroughWindow(picker, picker->segmentRect(TunnelMode::global).center());
    drainEvents();
    EXPECT_EQ(modeChanged.count(), 1);
    // A change from the controller (a rollback) moves the selection.
    core().setMode(TunnelMode::rule);
    EXPECT_EQ(picker->selection(), TunnelMode::rule);

    // While connecting the picker is disabled, so a click on the other segment reaches nothing and
    // the mode remains rule, even after the events are drained.
    setPhase(TunnelSessionDisplayPhase::connecting());
    EXPECT_FALSE(picker->isEnabled());
    clickThroughWindow(picker, picker->segmentRect(TunnelMode::global).center());
    drainEvents();
    EXPECT_EQ(controller->mode(), TunnelMode::rule);
}

// Covers the number shown for a node's latency and the choice between a number, "Timeout" and no
// label at all.
TEST(NodeLatencyLabelRule, ThirdOfTheStoredValueAtLeastOne)
{
    struct Case {
        std::optional<qint64> stored;
        bool tested;
        std::optional<QString> shown;
        bool timeout;
    };
    // The stored value is divided by three, rounded to the nearest whole number and raised to at
    // least 1: 4 / 3 is 1.33 and shows 1, 5 / 3 is 1.67 and shows 2, 299 / 3 is 99.67 and shows
    // 100, and -9 ends at 1. With a value present the test date does not matter. Without one, a
    // tested node shows "Timeout" and an untested node has no label.
    const Case cases[] = {
        {0, false, "1 ms", false},  {1, false, "1 ms", false},   {2, true, "1 ms", false},
        {4, false, "1 ms", false},  {5, false, "2 ms", false},   {7, false, "2 ms", false},
        {8, false, "3 ms", false},  {150, true, "50 ms", false}, {299, false, "100 ms", false},
        {-9, false, "1 ms", false}, {std::nullopt, true, "Timeout", true}, {std::nullopt, false, std::nullopt, false},
    };
    for (const Case &c : cases) {
        NodeItem node;
        node.latencyMilliseconds = c.stored;
        if (c.tested)
            node.lastTestedAt = ReferenceDate(800000000);
        const auto label = NodeLatencyLabel::forNode(node);
        // This has to be an ASSERT, because the expected text is dereferenced below as soon as a
        // label exists. -1 stands in for a missing value in the message.
        ASSERT_EQ(label.has_value(), c.shown.has_value()) << c.stored.value_or(-1);
        if (label) {
            EXPECT_EQ(label->text, *c.shown);
            EXPECT_EQ(label->kind == NodeLatencyLabel::Kind::timeout, c.timeout);
        }
    }
}

// The header has to follow the number of nodes and the phase. The count uses the same word for one
// node as for many, and the latency button depends on an active proxy as well as on no test being
// under way.
TEST_F(MainWindowTest, NodeListHeaderEmptyStateAndLatencyButton)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({});
    store(snapshot);
    make();
    show();
    EXPECT_TRUE(nodes().isShowingEmptyState());
    EXPECT_EQ(nodes().countText()->text(), "0 nodes");
    EXPECT_FALSE(nodes().latencyButton()->isEnabled());

    core().setSubscription(subscriptionWith({"Only"}));
    EXPECT_FALSE(nodes().isShowingEmptyState());
    EXPECT_EQ(nodes().countText()->text(), "1 nodes");
    // Whether a row is the last one is asked of the model, and it has to change with the list: row
    // 0 is last among one node but not among three.
    EXPECT_TRUE(nodes().model()->index(0).data(NodeListModel::LastRowRole).toBool());

    core().setSubscription(subscriptionWith({"A", "B", "C"}));
    EXPECT_FALSE(nodes().model()->index(0).data(NodeListModel::LastRowRole).toBool());
    // Three nodes are present throughout, so it is the phase that keeps the button off here. The
    // same list with proxyActive turns it on straight after.
    for (const auto &phase : {TunnelSessionDisplayPhase::idle(), TunnelSessionDisplayPhase::extensionReady(),
                              TunnelSessionDisplayPhase::failed("x"), TunnelSessionDisplayPhase::connecting()}) {
        setPhase(phase);
        EXPECT_FALSE(nodes().latencyButton()->isEnabled()) << int(phase.kind());
    }
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    EXPECT_TRUE(nodes().latencyButton()->isEnabled());
    EXPECT_EQ(nodes().latencyButton()->text(), "Latency Test");
    core().setIsTestingLatency(true);
    EXPECT_EQ(nodes().latencyButton()->text(), "Testing...");
    EXPECT_FALSE(nodes().latencyButton()->isEnabled());
    EXPECT_TRUE(nodes().delegate()->isDimmed());

    // The settings button works while the list is locked.
    clickThroughWindow(nodes().settingsButton());
    EXPECT_EQ(settingsSheetsMade, 1);
    ASSERT_NE(content().settingsSheet(), nullptr);
    EXPECT_EQ(content().settingsSheet()->windowModality(), Qt::WindowModal);
}

// Selection goes by node id, from the click through the controller and back to the model's role,
// so the marked row and the stored selection are compared after each step.
TEST_F(MainWindowTest, RowsSelectThroughTheControllerAndLockWhileConnecting)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({"A", "B", "C"}, 0);
    snapshot.subscription->nodes[1].source = NodeSource::selector;
    store(snapshot);
    make();
    show();
    QListView *list = nodes().list();
    const auto selectedRows = [&] {
        QList<int> rows;
        for (int r = 0; r < nodes().model()->rowCount(); ++r)
            if (nodes().model()->index(r).data(NodeListModel::SelectedRole).toBool())
                rows << r;
        return rows;
    };
    EXPECT_EQ(selectedRows(), QList<int>{0});
    // A click on the empty space of a row selects it.
    const QRect row2 = list->visualRect(nodes().model()->index(2));
    // The click goes to the viewport because that is the widget of an item view which receives
    // mouse events. The point is 40 in from the right end of the row. The new selection is read at
    // once, so it has to be made during the click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row2.right() - 40, row2.center().y()));
    EXPECT_EQ(controller->subscription()->selectedNodeID, controller->subscription()->nodes[2].id);
    EXPECT_EQ(selectedRows(), QList<int>{2});

    setPhase(TunnelSessionDisplayPhase::connecting());
    EXPECT_TRUE(nodes().delegate()->isDimmed());
    const QRect row0 = list->visualRect(nodes().model()->index(0));
    // Row 0 is clicked while row 2 is selected, so a list that failed to lock would show up as a
    // changed id.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.center());
    EXPECT_EQ(controller->subscription()->selectedNodeID, controller->subscription()->nodes[2].id);

    // A stored selection that matches no node marks no row.
    SubscriptionRecord stray = *controller->subscription();
    // A fresh id cannot belong to any of the three nodes. The view must then mark nothing and not
    // fall back to the first row.
    stray.selectedNodeID = QUuid::createUuid();
    core().setSubscription(stray);
    EXPECT_TRUE(selectedRows().isEmpty());
}

// Partial latency results arrive while the user may be reading the list. They have to come as
// changes to single rows, since a model reset would make the view drop its position.
TEST_F(MainWindowTest, LatencyResultsRedrawTheirRowsAndKeepTheScrollPosition)
{
    QStringList names;
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("node-%1").arg(i);
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith(names, 150);
    store(snapshot);
    make();
    show();
    QListView *list = nodes().list();
    list->scrollTo(nodes().model()->index(150), QAbstractItemView::PositionAtCenter);
    const int scrolled = list->verticalScrollBar()->value();
    // At the very top a list that jumped back to the start would look the same, so the test needs
    // a position above 0.
    ASSERT_GT(scrolled, 0);
    QSignalSpy reset(nodes().model(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(nodes().model(), &QAbstractItemModel::dataChanged);
    core().applyLatencyPartial({{QStringLiteral("node-151"), 90}, {QStringLiteral("node-7"), 300}});
    EXPECT_EQ(reset.count(), 0);
    // There is one signal for each affected row, in row order: 7 comes before 151 although the
    // results were passed the other way round.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 7);
    EXPECT_EQ(changed.at(1).at(0).toModelIndex().row(), 151);
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(nodes().model()->nodeAt(151).latencyMilliseconds, 90);
}

// The sidebar shows a filtered and shortened part of the log, while the sheet behind the expand
// button has every entry meant for the user.
TEST_F(MainWindowTest, LogSidebarShowsTheFortyNewestWithinItsHeight)
{
    make();
    show();
    EXPECT_TRUE(sidebar().emptyText()->isVisibleTo(&sidebar()));
    EXPECT_EQ(sidebar().emptyText()->text(), "No app logs yet");
    EXPECT_FALSE(sidebar().expandButton()->isVisibleTo(&sidebar()));

    QList<DiagnosticLogEntry> logs;
    logs << logEntry("importSuccess", "Imported 3 nodes.") << logEntry("tunnel", "hidden from the user")
         << logEntry("app", "first line\nsecond line\nthird line");
    core().setDiagnostics(logs);
    EXPECT_FALSE(sidebar().emptyText()->isVisibleTo(&sidebar()));
    EXPECT_TRUE(sidebar().expandButton()->isVisibleTo(&sidebar()));
    // Three entries give two rows, because the "tunnel" entry is filtered out. Row 0 is therefore
    // the green import message and row 1 the message of three lines.
    ASSERT_EQ(sidebar().rows().size(), 2);
    // Relies on the message being the first TextBlock created in a row, as findChildren lists
    // children in their order of creation. The row lists are fetched again at each call because
    // new diagnostics may replace the rows.
    const auto message = [&](int row) { return sidebar().rows().at(row)->findChildren<TextBlock *>().first(); };
    EXPECT_EQ(message(0)->color(), TarvoUI::systemGreen(sidebar().palette()));
    EXPECT_EQ(message(1)->color(), TarvoUI::primary(sidebar().palette()));
    // Three lines are cut after the second.
    EXPECT_EQ(message(1)->visibleLines(message(1)->width()).size(), 2);

    logs.clear();
    // The dates fall by one second for each entry, so entry 0 is the newest and must come first.
    // Both categories used are shown to the user, so all 50 entries pass the filter and the
    // sidebar's own limit does the cutting.
    for (int i = 0; i < 50; ++i)
        logs << logEntry(i % 2 ? "app" : "connectivity", QStringLiteral("entry %1").arg(i), 800000000 - i);
    core().setDiagnostics(logs);
    ASSERT_EQ(sidebar().rows().size(), LogSidebar::shownEntries);
    EXPECT_EQ(message(0)->text(), "entry 0");
    drainEvents();
    EXPECT_LE(sidebar().list()->height(), 220);
    EXPECT_GT(sidebar().list()->verticalScrollBar()->maximum(), 0); // the rest is reached by scrolling

    // The whole log opens from the expand button.
    clickThroughWindow(sidebar().expandButton());
    ASSERT_NE(content().appLogSheet(), nullptr);
    // Each message is a single line, so the number of line breaks plus one is the number of
    // entries.
    EXPECT_EQ(content().appLogSheet()->lines()->toPlainText().count('\n') + 1, 50);
}

TEST_F(MainWindowTest, LogRowOpensItsDetailAgainAfterClosing)
{
    make();
    show();
    core().setDiagnostics({logEntry("app", "short")});
    drainEvents();
    QWidget *row = sidebar().rows().first();
    // The second round shows that the first sheet was let go of properly: the pointer is null
    // straight after Escape, without draining events, and the same row can open a sheet again.
    for (int round = 0; round < 2; ++round) {
        // The empty space right of a short message counts.
        clickThroughWindow(row, QPoint(row->width() - 4, row->height() / 2));
        ASSERT_NE(content().appLogDetailSheet(), nullptr) << round;
        EXPECT_EQ(content().appLogDetailSheet()->entry().message, "short");
        EXPECT_EQ(content().appLogDetailSheet()->windowModality(), Qt::WindowModal);
        QTest::keyClick(content().appLogDetailSheet(), Qt::Key_Escape);
        EXPECT_EQ(content().appLogDetailSheet(), nullptr);
    }
}

// Text from the log must leave the application exactly as it was logged, and an open sheet has to
// take in entries that arrive after it was opened.
TEST_F(MainWindowTest, LogSheetsCopyPlainTextAndFollowTheLog)
{
    make();
    show();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Other text is put on the clipboard first, so that the checks after the copy cannot pass on
    // something left there earlier.
    clipboard->setText(QStringLiteral("held before"));
    content().presentAppLogSheet();
    AppLogListSheet *list = content().appLogSheet();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isShowingEmptyText());
    EXPECT_FALSE(list->copyAllButton()->isEnabled());

    const QDateTime morning(QDate(2026, 3, 2), QTime(9, 5, 7, 250), Qt::LocalTime);
    // The message holds a line break, a tag and a %1. A text box that read it as rich text would
    // lose the tag, and a careless use of arg() would replace the %1.
    const DiagnosticLogEntry entry{QUuid::createUuid(), ReferenceDate::fromDateTime(morning), QStringLiteral("app"),
                                   QStringLiteral("line one\n<b>%1</b> line two")};
    core().setDiagnostics({logEntry("latency", "probe noise"), entry, logEntry("importFlow", "flow noise")});
    EXPECT_FALSE(list->isShowingEmptyText());
    // A click on a disabled button does nothing, so the clipboard checks that follow would fail
    // for the wrong reason if this did not stop the test first.
    ASSERT_TRUE(list->copyAllButton()->isEnabled());
    QTest::mouseClick(list->copyAllButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), controller->appLogsPlainText());
    EXPECT_FALSE(clipboard->text().contains("noise"));
    EXPECT_FALSE(list->lines()->toPlainText().contains("noise"));
    EXPECT_TRUE(list->isVisible()); // copying keeps the sheet open
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(content().appLogSheet(), nullptr);

    content().presentAppLogDetail(entry);
    AppLogDetailSheet *detail = content().appLogDetailSheet();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->size(), QSize(560, 360));
    EXPECT_EQ(detail->timeText()->text(), "2026-03-02 09:05:07.250");
    EXPECT_EQ(detail->messageText()->toPlainText(), entry.message);
    QTest::mouseClick(detail->copyButton(), Qt::LeftButton);
    // The copied line gives the time in whole seconds, while the sheet shows the milliseconds as
    // well. The full text is then compared with the line the controller itself builds.
    EXPECT_TRUE(clipboard->text().startsWith("09:05:07 [app] line one\n<b>%1</b>"));
    EXPECT_EQ(clipboard->text(), AppViewModel::coreLogLine(entry));
}

TEST_F(MainWindowTest, BannerSitsOverTheTopAndLetsClicksThrough)
{
    storeWithSubscription();
    make();
    show();
    EXPECT_FALSE(content().statusBanner()->isVisible());
    core().setStatusInfoMessage(QStringLiteral("Node updated. Applying…"));
    QWidget *banner = content().statusBanner();
    ASSERT_TRUE(banner->isVisible());
    // The banner's body is 12 in from each side and 8 below the top.
    const QRect body = banner->geometry().adjusted(3, 1, -3, -5);
    EXPECT_EQ(body.left(), 12);
    // QRect::right() is the last column inside the rectangle, hence the 1: at a content width of
    // 601 a body ending at column 588 leaves 601 - 1 - 588 = 12.
    EXPECT_EQ(content().width() - 1 - body.right(), 12);
    EXPECT_EQ(body.top(), 8);
    // The banner really has to lie over the plus button, or the click below would prove nothing
    // about letting clicks through.
    ASSERT_TRUE(banner->geometry().intersects(panel().plusButton()->geometry().translated(panel().pos())));

    clickThroughWindow(panel().plusButton());
    EXPECT_TRUE(waitUntil([&] { return controller->isImportSheetPresented(); }));

    // A long message wraps and the banner grows downwards, keeping its margins.
    const int oneLine = banner->height();
    // Six words of 40 letters cannot fit on one line but can break at the spaces, so the banner
    // has to grow in height while its left margin stays at 12.
    core().setStatusInfoMessage(QString(40, 'w').append(" ").repeated(6));
    EXPECT_GT(banner->height(), oneLine);
    EXPECT_EQ(banner->geometry().adjusted(3, 1, -3, -5).left(), 12);
    core().setStatusInfoMessage(std::nullopt);
    EXPECT_FALSE(banner->isVisible());
}

namespace {

// The banner over the window's header, in a light and a dark theme.
class BannerOverTheHeader : public MainWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    // Runs before the test body and so before the window is made. The parameter is true for the
    // dark theme.
    BannerOverTheHeader() { QApplication::setPalette(GetParam() ? darkPalette() : lightPalette()); }
};

} // namespace

// Compares pictures of the window to show that the banner is opaque: changing the header beneath
// it may not change a single pixel inside its body. The controls it touches must also be covered
// entirely, so that none sticks out below it.
TEST_P(BannerOverTheHeader, HidesWhatItCoversAndCoversWhatItReaches)
{
    QStringList names;
    for (int i = 0; i < 12; ++i)
        names << QStringLiteral("HK-%1").arg(i + 1);
    storeWithSubscription(names);
    make();
    show();
    QWidget *banner = content().statusBanner();
    const QList<QWidget *> header{nodes().countText(), nodes().settingsButton(), nodes().latencyButton(),
                                  panel().subscriptionText(), panel().plusButton()};
    // The same window with other words in its header: the count and the name.
    const auto render = [&](bool otherHeader, bool withBanner) {
        // Both the subscription and the message are set at every call, so a picture depends on the
        // two arguments and not on earlier calls. This matters below, where two calls are
        // arguments of one function and C++ leaves their order open.
        SubscriptionRecord record = subscriptionWith(otherHeader ? QStringList{"JP-1", "JP-2", "JP-3"} : names);
        if (otherHeader)
            record.sourceURL = QUrl(QStringLiteral("https://sub.example.com/api/sub/elsewhere-long-name/clash"));
        core().setSubscription(record);
        const QString message = QStringLiteral("Configuration change failed; reverted to previous settings.");
        core().setStatusInfoMessage(withBanner ? std::optional<QString>(message) : std::nullopt);
        drainEvents();
        return content().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // Counts the pixels whose centre lies inside the area and whose colours differ. The area is in
    // widget coordinates, so it matches the picture when one image pixel is one widget unit. Both
    // images must have the same size, as the loops run over the first.
    const auto differingPixels = [](const QImage &a, const QImage &b, const QPainterPath &area) {
        int differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (area.contains(QPointF(x + 0.5, y + 0.5)) && a.pixel(x, y) != b.pixel(x, y))
                    ++differing;
        return differing;
    };

    const QImage shown = render(false, true);
    ASSERT_TRUE(banner->isVisible());
    // Removes the border around the visible body, so that what follows is measured against the
    // part that is painted solid.
    const QRect body = banner->geometry().adjusted(3, 1, -3, -5);
    QPainterPath inside;
    // The path is drawn in by 1 on each side and has rounded corners, which keeps the smoothed
    // edge of the banner out of the comparison. Pixels there may mix with what lies behind them.
    inside.addRoundedRect(QRectF(body).adjusted(1, 1, -1, -1), 9, 9);
    int reached = 0;
    for (QWidget *control : header) {
        const QRect area(control->mapTo(&content(), QPoint(0, 0)), control->size());
        if (!control->isVisibleTo(&content()) || !area.intersects(body))
            continue;
        ++reached;
        // Whole, not cut along the banner's lower edge.
        EXPECT_TRUE(body.contains(area)) << control->metaObject()->className();
    }
    // At least three of the five controls must lie under the banner; otherwise the loop could skip
    // them all and the check would say nothing.
    EXPECT_GE(reached, 3);
    // The other header shows where the banner is not...
    ASSERT_GT(differingPixels(render(false, false), render(true, false), inside), 50);
    // ...and not a pixel of it reads through the banner.
    EXPECT_EQ(differingPixels(shown, render(true, true), inside), 0);
}

// The names given here must agree with the fixture's constructor, which takes true for dark.
INSTANTIATE_TEST_SUITE_P(Themes, BannerOverTheHeader, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });

TEST_F(MainWindowTest, WindowShowsTheProductIconAndNamesItsDesktopEntry)
{
    // Icon and name are cleared first, so that values set earlier in the same process cannot pass
    // for the work of apply().
    QGuiApplication::setWindowIcon(QIcon());
    QGuiApplication::setDesktopFileName(QString());
    DesktopIdentity::apply();
    // The packaged entry has that name and names the icon installed beside it.
    EXPECT_EQ(QGuiApplication::desktopFileName(), "tarvo-tun");
    // The path is built from the name just applied, so a packaged file with any other name fails
    // to open. Splitting the content into lines then asks for a whole line and not for part of a
    // longer one.
    QFile entry(QStringLiteral(TARVO_SOURCE_DIR "/packaging/") + QGuiApplication::desktopFileName() +
                QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).split('\n').contains("Icon=tarvo-tun"));

    make();
    show();
    const QIcon icon = window->windowHandle()->icon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 256}) {
        const QImage image = icon.pixmap(size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        // Drawn, not an empty square: opaque in the middle, clear in a corner.
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
    }
}

TEST_F(MainWindowTest, BannerAnimatesInAndOut)
{
    make();
    ContentView::Options o = options();
    // The animation is given a real duration, long enough to see the banner both on its way in and
    // on its way out. Options are read when the window is built, so they have to be passed to
    // show().
    o.bannerAnimationMilliseconds = 250;
    show(std::move(o));
    core().setStatusInfoMessage(QStringLiteral("Connected to HK-1."));
    EXPECT_TRUE(content().statusBanner()->isVisible());
    // Visible but not yet complete: the banner is shown at the start of the animation and not at
    // its end. When it leaves, it stays visible until the progress is back at exactly 0.
    EXPECT_LT(content().bannerProgress(), 1.0);
    ASSERT_TRUE(waitUntil([&] { return content().bannerProgress() == 1.0; }));
    core().setStatusInfoMessage(std::nullopt);
    EXPECT_TRUE(content().statusBanner()->isVisible()); // leaving, not gone
    ASSERT_TRUE(waitUntil([&] { return !content().statusBanner()->isVisible(); }));
    EXPECT_EQ(content().bannerProgress(), 0.0);
}

// Follows the alert through a new message, a dismissal by the user and a withdrawal by the
// controller. View and controller have to agree after each, with one box at a time.
TEST_F(MainWindowTest, OneNoticeAlertReplacedInPlaceAndClearedOnDismissal)
{
    make();
    show();
    // The placeholders and the tag must reach the user as typed, so the text would expose both
    // string formatting and rich text.
    core().publishUserAlert(QStringLiteral("Could not connect: %1 <b>%@</b>"));
    QMessageBox *alert = content().noticeAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->windowTitle(), "Notice");
    // "Notice" is on the alert itself, not only in a title bar the desktop may not draw.
    const auto shownLabel = [&](const QString &text) -> QLabel * {
        // Searches by text among the visible labels, because a label that exists but is hidden
        // does not tell the user anything. The result is null when none matches.
        for (QLabel *label : alert->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text() == text)
                return label;
        }
        return nullptr;
    };
    QLabel *title = shownLabel("Notice");
    ASSERT_NE(title, nullptr);
    QLabel *message = shownLabel("Could not connect: %1 <b>%@</b>");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_LT(title->mapTo(alert, QPoint()).y(), message->mapTo(alert, QPoint()).y());
    EXPECT_TRUE(alert->windowFlags().testFlag(Qt::FramelessWindowHint));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), "OK");

    core().publishUserAlert(QStringLiteral("Another message"));
    // The same box is kept and its text replaced, so messages in quick succession do not pile up;
    // the count of message boxes in the window confirms it.
    EXPECT_EQ(content().noticeAlert(), alert);
    EXPECT_EQ(alert->informativeText(), "Another message");
    EXPECT_TRUE(shownLabel("Another message"));
    EXPECT_EQ(window->findChildren<QMessageBox *>().size(), 1);

    QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
    // Dismissing the box has to clear the controller's alert too. Both are checked right after the
    // click, without waiting, so the view must let go of the box at once.
    EXPECT_FALSE(controller->noticeAlert().has_value());
    EXPECT_EQ(content().noticeAlert(), nullptr);
    // A new alert right after the dismissal is shown, not lost in the closing box.
    core().publishUserAlert(QStringLiteral("Third"));
    ASSERT_NE(content().noticeAlert(), nullptr);
    EXPECT_TRUE(content().noticeAlert()->isVisible());
    EXPECT_EQ(content().noticeAlert()->informativeText(), "Third");
    // The controller taking it away closes it without a dismissal of its own.
    core().setNoticeAlert(std::nullopt);
    EXPECT_EQ(content().noticeAlert(), nullptr);
}

TEST_F(MainWindowTest, ContentKeepsItsWidthAndMinimumHeight)
{
    storeWithSubscription();
    make();
    show();
    window->resize(900, 500);
    drainEvents();
    // The width is fixed: 320 for the list side and 280 for the panel leave 1 of the 601 for the
    // divider. The window was asked for 900 by 500, yet the content neither widens nor falls below
    // a height of 640.
    EXPECT_EQ(content().width(), 601);
    EXPECT_GE(content().height(), 640);
    EXPECT_EQ(nodes().parentWidget()->width(), 320);
    EXPECT_EQ(panel().width(), 280);
    window->resize(601, 900);
    drainEvents();
    EXPECT_EQ(content().height(), window->centralWidget()->height());
    EXPECT_EQ(panel().height(), content().height());
}

TEST_F(MainWindowTest, ColoursAndSymbolsFollowAThemeChange)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({"HK-1"});
    snapshot.subscription->accountExpire = QStringLiteral("2099-01-01");
    store(snapshot);
    make();
    show();
    const QPalette dark = darkPalette();
    // A theme can arrive by the window's palette or by the application's, and the same checks have
    // to hold for both.
    for (const bool throughApplication : {false, true}) {
        if (throughApplication) {
            // The palette set in the first round is taken off the window again. An explicit
            // palette on the window takes precedence over the application's and would hide whether
            // the second way works.
            window->setPalette(QPalette());
            QApplication::setPalette(dark);
        } else {
            window->setPalette(dark);
        }
        drainEvents();
        const QPalette now = panel().palette();
        EXPECT_EQ(now.color(QPalette::Window), dark.color(QPalette::Window));
        EXPECT_EQ(panel().subscriptionText()->color(), dark.color(QPalette::WindowText));
        EXPECT_EQ(panel().expiryText()->color(), TarvoUI::secondary(dark));
        EXPECT_EQ(panel().nodeNameText()->color(), dark.color(QPalette::WindowText));
        // The gear is drawn in the dark theme's light button text.
        const QImage gear = nodes().settingsButton()->icon().pixmap(QSize(16, 16)).toImage();
        // Counts pixels that are nearly opaque and light. A gear still drawn for the light theme
        // would be dark and leave the count near 0; more than 10 is enough to tell them apart
        // without depending on its exact shape.
        int light = 0;
        for (int y = 0; y < gear.height(); ++y)
            for (int x = 0; x < gear.width(); ++x)
                light += qAlpha(gear.pixel(x, y)) > 200 && qGray(gear.pixel(x, y)) > 160;
        EXPECT_GT(light, 10) << throughApplication;
        // Removing the subscription makes the row pick its warning colour under the new theme. The
        // record is put back so that the next round starts from the same state.
        core().setSubscription(std::nullopt);
        EXPECT_EQ(panel().subscriptionText()->color(), TarvoUI::systemRed(dark));
        core().setSubscription(snapshot.subscription);
    }
}

TEST_F(MainWindowTest, ImportSheetFollowsTheControllersFlagBothWays)
{
    make();
    ContentView::Options o = options();
    // Counts the sheets built. The total of 2 at the end shows that each presentation makes a
    // sheet of its own and that closing one does not make another.
    int made = 0;
    o.makeImportSheet = [&made](AppViewModel *, QWidget *parent) {
        ++made;
        return new QDialog(parent);
    };
    show(std::move(o));
    core().setIsImportSheetPresented(true);
    ASSERT_NE(content().importSheet(), nullptr);
    EXPECT_TRUE(content().importSheet()->isVisible());
    EXPECT_EQ(content().importSheet()->windowModality(), Qt::WindowModal);
    // Closed by the user: the controller hears of it.
    content().importSheet()->reject();
    // Both sides are read directly after reject(), so the flag and the pointer have to be cleared
    // during the call and not on a later turn.
    EXPECT_FALSE(controller->isImportSheetPresented());
    EXPECT_EQ(content().importSheet(), nullptr);
    // Opened again and closed by the controller.
    core().setIsImportSheetPresented(true);
    ASSERT_NE(content().importSheet(), nullptr);
    core().setIsImportSheetPresented(false);
    EXPECT_EQ(content().importSheet(), nullptr);
    EXPECT_EQ(made, 2);
}

TEST_F(MainWindowTest, EveryControlThatStartsWorkIsOffWhileTheQuitIsPrepared)
{
    storeWithSubscription();
    make();
    show();
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    QWidget *const controls[] = {panel().plusButton(), panel().refreshButton(), panel().connectionSwitch(),
                                 panel().modePicker(), nodes().latencyButton()};
    // All controls are shown to be on first, with a subscription and an active proxy. Whatever is
    // off afterwards is then off because of the quitting flag, the one thing that changed.
    for (QWidget *control : controls)
        EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_FALSE(nodes().delegate()->isDimmed());

    core().setIsQuitting(true);
    for (QWidget *control : controls)
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_TRUE(nodes().delegate()->isDimmed());
    // The removal in the settings follows the controller's own answer.
    EXPECT_FALSE(controller->canUninstallDaemon());
}

namespace {

// Restores the application font a case changed.
struct ApplicationFontScope {
    // The font is saved when the object is created, so it must be declared before the first
    // setFont(). The destructor also runs when a failed ASSERT leaves the test early.
    QFont saved = QApplication::font();
    ~ApplicationFontScope() { QApplication::setFont(saved); }
};

} // namespace

TEST_F(MainWindowTest, NodeListHeaderKeepsButtonsAndCountWholeAtAnyCount)
{
    // The desktop's default sans at the sizes desktops use, and a large
    // font beyond them: the count stays whole; the buttons give up their
    // titles (Settings first) only when the count would be cut beside them.
    ApplicationFontScope fontScope;
    // The sizes go from 9 to 11 points, plus the application's own font enlarged by 1.3.
    struct Font {
        QString family;
        qreal points;
    };
    const QList<Font> fonts = {{QStringLiteral("DejaVu Sans"), 9},
                               {QStringLiteral("DejaVu Sans"), 10},
                               {QStringLiteral("DejaVu Sans"), 11},
                               {fontScope.saved.family(), fontScope.saved.pointSizeF() * 1.3}};
    make();
    for (const Font &f : fonts) {
        QFont font(f.family);
        font.setPointSizeF(f.points);
        QApplication::setFont(font);
        // The old window is destroyed first, so that the new one is laid out under this font from
        // the start. The controller made above is kept, and nodes() finds the new widgets by
        // itself.
        window.reset();
        show();
        for (const int n : {1, 12, 5000, 50000, 999999}) {
            SCOPED_TRACE(testing::Message() << n << " nodes at " << f.family.toStdString() << " " << f.points << " pt");
            core().setSubscription(subscriptionOfSize(n));
            drainEvents();
            QPushButton *settings = nodes().settingsButton();
            QPushButton *latency = nodes().latencyButton();
            TextBlock *count = nodes().countText();
            // The expected text uses the default locale, since the digits may be grouped
            // differently from one locale to the next.
            const QString expected = QLocale().toString(n) + QStringLiteral(" nodes");
            EXPECT_EQ(count->text(), expected);
            for (QPushButton *button : {settings, latency}) {
                // A button at least as large as its size hint is not cut, whether it still has its
                // title or has been reduced to its icon.
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
                EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
                EXPECT_FALSE(button->icon().isNull());
            }
            EXPECT_EQ(settings->toolTip(), "Settings");
            EXPECT_EQ(settings->accessibleName(), "Settings");
            EXPECT_EQ(latency->accessibleName(), "Latency Test");
            // The titles go in a fixed order, so a latency button without one implies a settings
            // button without one. The title then has to be found in the tool tip, and the
            // accessible name is the same in either form.
            if (latency->text().isEmpty()) {
                EXPECT_TRUE(settings->text().isEmpty()) << "Settings gives up its title first";
                EXPECT_EQ(latency->toolTip(), "Latency Test");
            }
            // Of the counts tried, 1 and 12 are below 1000. With the small fonts there is room for
            // everything, so both titles must be there; a header that drops them too early fails
            // here.
            if (f.points <= 10 && f.family == QLatin1String("DejaVu Sans") && n < 1000) {
                EXPECT_EQ(settings->text(), "Settings");
                EXPECT_EQ(latency->text(), "Latency Test");
            }
            EXPECT_LE(latency->geometry().right(), nodes().list()->parentWidget()->geometry().right());
            EXPECT_LE(count->geometry().right(), settings->geometry().left());
            // A single visible line that equals the full text shows that the count is neither
            // wrapped nor cut with an ellipsis.
            const QStringList lines = count->visibleLines(count->width());
            ASSERT_EQ(lines.size(), 1);
            EXPECT_EQ(lines.first(), expected);

            // "Testing..." moves nothing beside it.
            const int settingsX = settings->x();
            const QRect latencyGeometry = latency->geometry();
            core().setIsTestingLatency(true);
            drainEvents();
            // The change of state shows in the title if the button has one, and in its tool tip
            // otherwise.
            EXPECT_EQ(latency->text().isEmpty() ? latency->toolTip() : latency->text(), "Testing...");
            EXPECT_EQ(latency->accessibleName(), "Testing...");
            EXPECT_EQ(settings->x(), settingsX);
            EXPECT_EQ(latency->geometry(), latencyGeometry);
            EXPECT_GE(latency->width(), latency->sizeHint().width());
            // The flag is cleared again so that the next count starts with the button in its
            // normal state.
            core().setIsTestingLatency(false);
            drainEvents();
        }
    }
}

// A node name comes from outside, and a tool tip may interpret text as HTML. This checks both that
// the name appears letter for letter and that an image tag in it opens no file.
TEST_F(MainWindowTest, NodeToolTipShowsAHostileNameVerbatimAndReadsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("probe.png"));
    QImage pixels(4, 4, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    ASSERT_TRUE(pixels.save(image));
    // Besides the image the name holds an entity, a bold tag and double spaces, each of which
    // would look different once read as HTML.
    const QString tag = QStringLiteral("<img src=\"%1\"> &amp; <b>x</b>  two  spaces").arg(image);

    // Every open of the image is seen, whoever lays the text out.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    // The watch is added after the image was written, so writing the file leaves no event behind.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(image).constData(), IN_OPEN), 0);
    const auto opened = [watch] {
        char events[4096];
        // The descriptor does not block: read() returns a positive size if the file was opened and
        // -1 if nothing is waiting. Reading also uses the events up, so the next call reports
        // later opens.
        return ::read(watch, events, sizeof events) > 0;
    };
    {
        // The check sees a read: the tag laid out as HTML opens the file.
        QLabel html(tag); // AutoText, as a tool tip lays it out
        html.adjustSize();
        // Proves that the watch notices a read, and empties it for the real check at the end. The
        // label is destroyed with the block and cannot open the file again after that.
        ASSERT_TRUE(opened());
    }

    SubscriptionRecord record = subscriptionWith({tag, QStringLiteral("B")});
    AppSnapshot snapshot;
    snapshot.subscription = record;
    store(snapshot);
    make();
    show();
    QListView *list = nodes().list();
    const QPoint at = list->visualRect(nodes().model()->index(0)).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_FALSE(QToolTip::text().contains(QStringLiteral("<img")));
    QTextDocument shown;
    // The tip holds markup, so it is turned back into plain text before it is compared with the
    // name.
    shown.setHtml(QToolTip::text());
    // Broken into lines that fit the screen, the text is the name.
    EXPECT_EQ(shown.toPlainText().remove(QChar::LineSeparator).remove(QLatin1Char('\n')), tag);
    drainEvents();
    EXPECT_FALSE(opened());
    QToolTip::hideText();
}

TEST_F(MainWindowTest, LogCardShowsEveryRowWholeWhenAMessageWraps)
{
    make();
    show();
    // A wrapped first row is taller than the others. If the list took its height from single rows,
    // the last one would be pushed out of view; two to four rows are still few enough to need no
    // scrolling.
    for (int count : {2, 3, 4}) {
        SCOPED_TRACE(count);
        QList<DiagnosticLogEntry> logs;
        for (int i = 0; i < count; ++i) {
            const QString message = i == 0 ? QStringLiteral("Subscription refreshed from the provider; the node list "
                                                             "now holds the latest servers.")
                                           : QStringLiteral("entry %1").arg(i);
            logs << logEntry("app", message, 800000000 - i);
        }
        core().setDiagnostics(logs);
        drainEvents();
        QAbstractScrollArea *list = sidebar().list();
        const QList<QWidget *> rows = sidebar().rows();
        ASSERT_EQ(rows.size(), count);
        TextBlock *wrapped = rows.first()->findChildren<TextBlock *>().first();
        // The message must really take two lines at this width, or the test would not meet the
        // case it is about.
        ASSERT_EQ(wrapped->visibleLines(wrapped->width()).size(), 2);
        EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(list->verticalScrollBar()->isVisible());
        EXPECT_LE(list->height(), LogSidebar::listHeight);
        for (QWidget *row : rows) {
            EXPECT_GE(row->height(), row->heightForWidth(row->width()));
            // The hint line, the last of the row, lies inside the viewport.
            const TextBlock *hint = row->findChildren<TextBlock *>().last();
            // This is the edge just below the hint, measured from the top of the viewport, so it
            // may equal the viewport's height but not exceed it.
            const int bottom = hint->mapTo(list->viewport(), QPoint(0, hint->height())).y();
            EXPECT_LE(bottom, list->viewport()->height());
            EXPECT_EQ(hint->visibleLines(hint->width()).size(), 1);
        }
    }
}

TEST_F(MainWindowTest, TabReachesEveryControlAndDrawsItsFocusRing)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({"HK-1", "JP-2", "SG-3"}, 1);
    snapshot.diagnostics = {logEntry("app", "Connected.", 800000100), logEntry("app", "Imported 3 nodes.")};
    store(snapshot);
    make();
    show();
    // Focus follows the keyboard only in an active window, and the test reads it through
    // QApplication::focusWidget().
    activate();
    // With an active proxy the switch, the picker and the latency button are all enabled. Tab
    // passes over disabled widgets, so in other phases some of them could not be reached.
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    drainEvents();
    ASSERT_EQ(sidebar().rows().size(), 2);
    const QList<QWidget *> controls = {panel().plusButton(),  panel().refreshButton(),  panel().connectionSwitch(),
                                       panel().modePicker(),  nodes().settingsButton(), nodes().latencyButton(),
                                       nodes().list(),        sidebar().expandButton(), sidebar().rows().at(0),
                                       sidebar().rows().at(1)};
    // A control and the margin around it, as the window draws them.
    const auto picture = [&](QWidget *control) {
        // Adds 6 on every side, so a ring drawn outside the control is in the picture as well: a
        // control of 100 by 30 gives an area of 112 by 42.
        const QRect area(control->mapTo(&content(), QPoint(-6, -6)), control->size() + QSize(12, 12));
        return content().grab(area).toImage();
    };
    // The reference pictures have to be taken with nothing focused; otherwise one of them would
    // already contain a ring and the comparison for that control would fail.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    drainEvents();
    QHash<QWidget *, QImage> unfocused;
    for (QWidget *control : controls)
        unfocused.insert(control, picture(control));

    QSet<QWidget *> reached;
    // Stops as soon as every control has been reached. The limit of 40 presses ends the loop if
    // the focus keeps circling without finding one of them.
    for (int press = 0; press < 40 && reached.size() < controls.size(); ++press) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
        drainEvents(2);
        QWidget *focused = QApplication::focusWidget();
        // The focus may be on a widget outside the list, on none, or on one already checked; those
        // presses are passed over.
        if (!controls.contains(focused) || reached.contains(focused))
            continue;
        reached.insert(focused);
        EXPECT_TRUE(picture(focused) != unfocused.value(focused))
            << "no ring on " << focused->metaObject()->className() << " " << focused->accessibleName().toStdString();
    }
    for (QWidget *control : controls)
        EXPECT_TRUE(reached.contains(control)) << control->metaObject()->className() << " "
                                               << control->accessibleName().toStdString();
}

// Shows that arrow keys move a position and that Return or Space chooses, in the list as well as
// in the mode picker. Everything here can thus be done without a mouse.
TEST_F(MainWindowTest, NodeRowsAndTheModePickerWorkFromTheKeyboard)
{
    storeWithSubscription({"A", "B", "C"});
    make();
    show();
    activate();
    const auto selectedName = [&] { return controller->selectedNodeName().value_or(QString()); };
    QListView *list = nodes().list();
    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list->currentIndex().row(), 0); // the ring starts on the selected node
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(selectedName(), "B");
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(selectedName(), "C");
    // Moving alone chooses nothing; a locked list ignores the keys.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(selectedName(), "C");
    setPhase(TunnelSessionDisplayPhase::connecting());
    // The Up key before left the current row on B while C is selected. If the lock did not hold,
    // Return would select B, so an unchanged C is a real result.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(selectedName(), "C");
    // The lock is lifted before the picker is tried, since it is disabled while connecting.
    setPhase(TunnelSessionDisplayPhase::idle());

    PersistentModePicker *picker = panel().modePicker();
    picker->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(picker->focusedSegment(), TunnelMode::rule);
    QTest::keyClick(picker, Qt::Key_Right);
    drainEvents();
    EXPECT_EQ(controller->mode(), TunnelMode::rule); // moving the ring changes no mode
    QTest::keyClick(picker, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return controller->mode() == TunnelMode::global; }));
    EXPECT_EQ(picker->selection(), TunnelMode::global);
    // Left brings the ring back from global to rule and Return chooses it, so both keys have been
    // used to choose a mode.
    QTest::keyClick(picker, Qt::Key_Left);
    QTest::keyClick(picker, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return controller->mode() == TunnelMode::rule; }));

    // Return presses the header's buttons as Space does.
    QPushButton *settings = nodes().settingsButton();
    settings->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settings, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return settingsSheetsMade == 1; }));
    // The settings sheet blocks input to the window behind it for as long as it is open, so it is
    // closed before the log row is tried.
    content().settingsSheet()->close();
    drainEvents();

    // A log row opens its detail from the keyboard.
    core().setDiagnostics({logEntry("app", "short")});
    drainEvents();
    QWidget *row = sidebar().rows().first();
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_NE(content().appLogDetailSheet(), nullptr);
}

TEST_F(MainWindowTest, ControlsAndNodeRowsHaveAccessibleNames)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({"HK-1", "JP-2"}, 1);
    // The first node is a group that was tested without a result, which should read "Group,
    // Timeout". The second has a stored 150, which reads as a third of that, "50 ms", and it is
    // the selected one.
    snapshot.subscription->nodes[0].source = NodeSource::selector;
    snapshot.subscription->nodes[0].lastTestedAt = ReferenceDate(800000000);
    snapshot.subscription->nodes[1].latencyMilliseconds = 150;
    snapshot.diagnostics = {logEntry("app", "Connected.")};
    store(snapshot);
    make();
    show();
    for (QWidget *control : QList<QWidget *>{panel().plusButton(), panel().refreshButton(), panel().connectionSwitch(),
                                             panel().modePicker(), nodes().settingsButton(), nodes().latencyButton(),
                                             sidebar().expandButton(), sidebar().rows().first()}) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel().plusButton())->text(QAccessible::Name),
              "Import subscription");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sidebar().expandButton())->text(QAccessible::Name),
              "Show all app logs");
    // The picker's name is the mode it shows, so a screen reader gives the current choice.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel().modePicker())->text(QAccessible::Name), "Rule");

    // Rows read as name, what the row shows beside it, and the selected state.
    auto *table = QAccessible::queryAccessibleInterface(nodes().list())->tableInterface();
    ASSERT_NE(table, nullptr);
    struct Row {
        QString name;
        QString description;
        bool selected;
    };
    const QList<Row> rows = {{"HK-1", "Group, Timeout", false}, {"JP-2", "50 ms", true}};
    for (int r = 0; r < rows.size(); ++r) {
        // The list is read through the table interface, one row for each node in a single column,
        // which is how assistive technology gets at rows that are not widgets.
        QAccessibleInterface *cell = table->cellAt(r, 0);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), rows[r].name);
        EXPECT_EQ(cell->text(QAccessible::Description), rows[r].description);
        EXPECT_EQ(bool(cell->state().selected), rows[r].selected) << r;
    }
}
