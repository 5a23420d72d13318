#include "app/Views/AboutSheet.h"
#include "app/Views/ControlPanel.h"
#include "app/Views/LogSidebar.h"
#include "app/Views/MacAppCheckSheet.h"
#include "app/Views/NodeListCard.h"
#include "app/Views/PersistentModePicker.h"
#include "app/Views/SettingsSheet.h"
#include "app/Views/StyledButton.h"
#include "app/Views/TarvoSwitchToggle.h"
#include "app/Views/TarvoUI.h"
#include "TarvoMacCore/ForeignAppCatalog.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "views/Screenshots.h"
#include "views/SettingsSheetDoubles.h"
#include "views/ViewsFixture.h"

#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace tarvo;
using namespace tarvo::test;

namespace {

class KeyboardFocus : public ViewsTest {
protected:
    ControlPanel &panel() const { return *content().controlPanel(); }
    NodeListCard &nodes() const { return *content().nodeList(); }
    LogSidebar &sidebar() const { return *panel().logSidebar(); }

    ContentView::Options withRealSettings()
    {
        ContentView::Options o = options();
        o.makeSettingsSheet = [](AppViewModel *vm, QWidget *parent) -> QDialog * {
            return SettingsSheet::forController(
                vm, sheetServices({"org.telegram.desktop", "com.spotify.client"},
                                  std::make_shared<RecordingSettingsOpener>()),
                parent);
        };
        return o;
    }

    ~KeyboardFocus() override { QObject::disconnect(focusRecording); }

    // Every widget that takes the focus from now on, in order.
    void recordFocus()
    {
        focusRecording = QObject::connect(qApp, &QApplication::focusChanged, window.get(),
                                          [this](QWidget *, QWidget *now) { focusTrail.append(now); });
    }
    // The controls in the trail other than `allowed` (stand-ins hold no control).
    QStringList strayFocus(const QList<QWidget *> &allowed) const
    {
        QStringList stray;
        for (const QPointer<QWidget> &w : focusTrail) {
            if (w && !allowed.contains(w.data()) && w->focusPolicy() != Qt::NoFocus)
                stray << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->accessibleName();
        }
        return stray;
    }

    // A control and the margin around it, as its window draws them.
    static QImage picture(QWidget *control)
    {
        QWidget *top = control->window();
        const QRect area(control->mapTo(top, QPoint(-6, -6)), control->size() + QSize(12, 12));
        return top->grab(area).toImage();
    }

    static SubscriptionRecord subscriptionOfSize(int count)
    {
        SubscriptionRecord record = subscriptionWith({QStringLiteral("HK-1")});
        NodeItem node = record.nodes.first();
        record.nodes.clear();
        for (int i = 0; i < count; ++i) {
            node.id = QUuid::createUuid();
            node.name = QStringLiteral("node-%1").arg(i);
            record.nodes.append(node);
        }
        record.selectedNodeID = record.nodes.first().id;
        return record;
    }

    // Shows `sheet` as the active window, as a desktop does when it opens.
    static void activateSheet(QDialog *sheet)
    {
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        drainEvents();
    }

    // Some of it unobscured on the screen (a list's rows are its viewport).
    static bool inView(QWidget *w)
    {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            w = area->viewport();
        return !w->visibleRegion().isEmpty();
    }

    static QStringList names(const QList<QWidget *> &widgets)
    {
        QStringList out;
        for (QWidget *w : widgets) {
            out << (w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                            (w->accessibleName().isEmpty() && qobject_cast<QAbstractButton *>(w)
                                 ? qobject_cast<QAbstractButton *>(w)->text()
                                 : w->accessibleName())
                      : QStringLiteral("(none)"));
        }
        return out;
    }

    // Walks the stops from the first once round and back to it: each stop
    // in order, no other, each drawn with a ring while it has the focus.
    void expectTabStops(const QList<QWidget *> &expected, const char *what)
    {
        SCOPED_TRACE(what);
        expected.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> reached;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            drainEvents(2);
            QWidget *w = QApplication::focusWidget();
            reached << w;
            // In view where it is, so its ring is seen.
            if (w) {
                EXPECT_TRUE(inView(w)) << names({w}).first().toStdString() << " out of view";
            }
        }
        QList<QWidget *> wanted = expected.mid(1);
        wanted << expected.first();
        EXPECT_EQ(names(reached), names(wanted));
        // Shift+Tab walks back the same way.
        QList<QWidget *> back;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            drainEvents(2);
            QWidget *w = QApplication::focusWidget();
            back.prepend(w);
            if (w) {
                EXPECT_TRUE(inView(w)) << names({w}).first().toStdString() << " out of view";
            }
        }
        EXPECT_EQ(names(back), names(expected));
        // Each with its ring, seen where the keyboard brings it into view.
        for (QWidget *w : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift); // the keyboard is in use
            w->setFocus(Qt::TabFocusReason);
            drainEvents(2);
            const QImage focused = picture(w);
            w->clearFocus();
            drainEvents(2);
            EXPECT_NE(focused, picture(w)) << "no ring on " << names({w}).first().toStdString();
        }
    }

    QList<QPointer<QWidget>> focusTrail;
    QMetaObject::Connection focusRecording;
};

} // namespace

// Space on the switch connects; the switch is off while it connects and the
// focus waits for it, so the next Space disconnects instead of landing on the
// next control (the log card's expand button).
TEST_F(KeyboardFocus, SwitchKeepsTheFocusThroughConnectingAndDisconnecting)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({"HK-1", "JP-2"});
    snapshot.diagnostics = {logEntry("app", "Imported 2 nodes.")};
    store(snapshot);
    make();
    show();
    activate();
    probe->statuses = {204, 204, 204, 204};
    TarvoSwitchToggle *toggle = panel().connectionSwitch();
    ASSERT_TRUE(sidebar().expandButton()->isVisible());
    toggle->setFocus(Qt::TabFocusReason);
    const QImage idleRing = picture(toggle);
    recordFocus();

    struct Step {
        const char *what;
        FakeCoreEngine::Method method;
        bool connecting;
    };
    for (const Step step : {Step{"connect", FakeCoreEngine::Method::connect, true},
                            Step{"disconnect", FakeCoreEngine::Method::disconnect, false}}) {
        SCOPED_TRACE(step.what);
        engine->setGated(step.method, true);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(step.method) == 1; }));
        drainEvents();
        ASSERT_FALSE(toggle->isEnabled());
        EXPECT_TRUE(TarvoUI::holdsFocus(toggle));
        saveScreenshot(window.get(), QStringLiteral("focus-kept-while-") + QLatin1String(step.what) + "ing");
        // A second Space while it is off does nothing at all.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        drainEvents();
        EXPECT_EQ(content().appLogSheet(), nullptr);
        EXPECT_EQ(engine->heldCount(step.method), 1);
        engine->setGated(step.method, false);
        ASSERT_TRUE(engine->release(step.method));
        ASSERT_TRUE(waitUntil([&] {
            return step.connecting ? controller->sessionDisplayPhase().isProxyActive()
                                   : controller->sessionDisplayPhase() == TunnelSessionDisplayPhase::idle();
        }));
        ASSERT_TRUE(waitUntil([&] { return toggle->isEnabled() && !core().connectionOperationTask.isValid(); }));
        drainEvents();
        EXPECT_TRUE(toggle->hasFocus());
    }
    EXPECT_EQ(picture(toggle), idleRing);
    EXPECT_EQ(strayFocus({toggle}), QStringList());
    EXPECT_EQ(engine->callCount(FakeCoreEngine::Method::connect), 1);
    EXPECT_EQ(engine->callCount(FakeCoreEngine::Method::disconnect), 1);

    // Tab while it waits goes on from the switch (the picker is off too);
    // the focus the user moved stays where they put it.
    engine->setGated(FakeCoreEngine::Method::connect, true);
    QTest::keyClick(toggle, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(FakeCoreEngine::Method::connect) == 1; }));
    drainEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(sidebar().expandButton()->hasFocus()) << names({QApplication::focusWidget()}).first().toStdString();
    // Shift+Tab passes over the controls that are off.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(panel().refreshButton()->hasFocus()) << names({QApplication::focusWidget()}).first().toStdString();
    engine->setGated(FakeCoreEngine::Method::connect, false);
    ASSERT_TRUE(engine->release(FakeCoreEngine::Method::connect));
    ASSERT_TRUE(waitUntil([&] { return controller->sessionDisplayPhase().isProxyActive() && toggle->isEnabled(); }));
    drainEvents();
    EXPECT_TRUE(panel().refreshButton()->hasFocus());
}

// A latency test started by a click or a key leaves the list where the user
// scrolled it; a click leaves no focus (and so no ring) anywhere, a key
// keeps the focus on the button through the test.
TEST_F(KeyboardFocus, LatencyTestKeepsTheListsPlaceAndTheFocusWhereItWas)
{
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionOfSize(3000);
    store(snapshot);
    make();
    show();
    activate();
    LatencyProgressStore::clear();
    connectThroughSwitch();
    drainEvents();
    QListView *list = nodes().list();
    QPushButton *latency = nodes().latencyButton();
    ASSERT_TRUE(latency->isEnabled());
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const int place = list->verticalScrollBar()->value();
    ASSERT_GT(place, 0);
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    recordFocus();

    const auto runTest = [&](const std::function<void()> &press) {
        engine->setGated(FakeCoreEngine::Method::testLatency, true);
        press();
        ASSERT_TRUE(waitUntil([&] { return engine->heldCount(FakeCoreEngine::Method::testLatency) == 1; }));
        drainEvents();
        EXPECT_FALSE(latency->isEnabled());
        EXPECT_FALSE(list->hasFocus());
        EXPECT_EQ(list->verticalScrollBar()->value(), place);
        engine->setGated(FakeCoreEngine::Method::testLatency, false);
        ASSERT_TRUE(engine->release(FakeCoreEngine::Method::testLatency));
        ASSERT_TRUE(waitUntil([&] { return !controller->isTestingLatency() && latency->isEnabled(); }));
        drainEvents();
        EXPECT_EQ(list->verticalScrollBar()->value(), place);
    };

    {
        SCOPED_TRACE("mouse");
        const QImage before = picture(latency);
        runTest([&] { QTest::mouseClick(latency, Qt::LeftButton); });
        EXPECT_EQ(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(strayFocus({}), QStringList());
        EXPECT_EQ(picture(latency), before);
    }
    {
        SCOPED_TRACE("keyboard");
        latency->setFocus(Qt::TabFocusReason);
        runTest([&] { QTest::keyClick(latency, Qt::Key_Space); });
        EXPECT_TRUE(latency->hasFocus());
        EXPECT_EQ(strayFocus({latency}), QStringList());
    }
    // Tab on into the list: the ring starts on a row in view, where the user
    // scrolled to, not on the chosen node far above.
    QTest::keyClick(latency, Qt::Key_Tab);
    drainEvents();
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(list->verticalScrollBar()->value(), place);
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
    EXPECT_GT(list->currentIndex().row(), 0);
}

TEST_F(KeyboardFocus, TabStopsFollowTheVisualOrderEachWithARing)
{
    QApplication::setPalette(lightPalette());
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith({"HK-1", "JP-2", "SG-3"}, 1);
    snapshot.diagnostics = {logEntry("app", "Connected.", 800000100), logEntry("app", "Imported 3 nodes.")};
    store(snapshot);
    make();
    show(withRealSettings());
    activate();
    setPhase(TunnelSessionDisplayPhase::proxyActive(ReferenceDate(800000000)));
    drainEvents();
    ASSERT_EQ(sidebar().rows().size(), 2);
    // The left column top to bottom, then the right one.
    expectTabStops({nodes().settingsButton(), nodes().latencyButton(), nodes().list(), panel().plusButton(),
                    panel().refreshButton(), panel().connectionSwitch(), panel().modePicker(),
                    sidebar().expandButton(), sidebar().rows().at(0), sidebar().rows().at(1)},
                   "main window");
    // No control of the window takes the focus from a click, so a click
    // leaves no ring behind (nor a focus that a disabled control would pass on).
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->isVisibleTo(window.get())) {
            EXPECT_FALSE(w->focusPolicy() & Qt::ClickFocus) << names({w}).first().toStdString();
        }
    }

    content().presentSettingsSheet();
    auto *settings = qobject_cast<SettingsSheet *>(content().settingsSheet());
    activateSheet(settings);
    ASSERT_EQ(settings->rows().size(), ForeignAppCatalog::apps().size());
    QList<QWidget *> settingsStops = {settings->doneButton()};
    for (const SettingsSheet::RowView &row : settings->rows()) {
        if (row.check)
            settingsStops << row.check;
    }
    ASSERT_EQ(settingsStops.size(), 3);
    settings->setCanUninstallNetworkService(true);
    settingsStops << settings->removeButton() << settings->aboutButton();
    expectTabStops(settingsStops, "settings sheet");

    settings->aboutButton()->click();
    AboutSheet *about = settings->aboutSheet();
    activateSheet(about);
    QList<QWidget *> aboutStops = {about->doneButton()};
    for (QAbstractButton *row : about->linkRows())
        aboutStops << row;
    ASSERT_GE(aboutStops.size(), 4);
    expectTabStops(aboutStops, "about sheet");
}

// Return presses a focused Done, Check or About row as Space does.
TEST_F(KeyboardFocus, ReturnPressesTheFocusedButtonOfASheet)
{
    make();
    show(withRealSettings());
    activate();
    content().presentSettingsSheet();
    auto *settings = qobject_cast<SettingsSheet *>(content().settingsSheet());
    activateSheet(settings);

    QPushButton *check = nullptr;
    for (const SettingsSheet::RowView &row : settings->rows())
        check = check ? check : row.check;
    ASSERT_NE(check, nullptr);
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(check, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return settings->checkSheet() != nullptr; }));
    activateSheet(settings->checkSheet());
    QTest::keyClick(settings->checkSheet(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return settings->checkSheet() == nullptr; }));
    activateSheet(settings);

    settings->aboutButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settings->aboutButton(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return settings->aboutSheet() != nullptr; }));
    AboutSheet *about = settings->aboutSheet();
    activateSheet(about);
    about->doneButton()->setFocus(Qt::TabFocusReason);
    QSignalSpy aboutClosed(about, &QDialog::finished);
    QTest::keyClick(about->doneButton(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return aboutClosed.count() == 1; }));
    activateSheet(settings);

    settings->doneButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settings->doneButton(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return content().settingsSheet() == nullptr; }));
}

// A sheet opened by a key draws the ring on its first control at once; one
// opened by a click draws none until Tab is pressed.
TEST_F(KeyboardFocus, ASheetOpenedFromTheKeyboardShowsItsRingAtOnce)
{
    QApplication::setPalette(lightPalette());
    storeWithSubscription();
    make();
    show(withRealSettings());
    activate();
    QPushButton *opener = nodes().settingsButton();
    struct Case {
        const char *what;
        bool keyboard;
    };
    for (const Case c : {Case{"keyboard", true}, Case{"mouse", false}, Case{"keyboard again", true}}) {
        SCOPED_TRACE(c.what);
        if (c.keyboard) {
            opener->setFocus(Qt::TabFocusReason);
            QTest::keyClick(opener, Qt::Key_Return);
        } else {
            QTest::mouseClick(opener, Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return content().settingsSheet() != nullptr; }));
        auto *settings = qobject_cast<SettingsSheet *>(content().settingsSheet());
        activateSheet(settings);
        QPushButton *done = settings->doneButton();
        ASSERT_TRUE(done->hasFocus());
        const QImage first = picture(done);
        done->clearFocus();
        drainEvents(2);
        EXPECT_EQ(first != picture(done), c.keyboard);
        settings->reject();
        ASSERT_TRUE(waitUntil([&] { return content().settingsSheet() == nullptr; }));
        activate();
    }
}

// Closing a sheet gives the keys back to the window it hung from, even
// without a window manager to do it, so the keyboard goes on where it was.
TEST_F(KeyboardFocus, ClosingASheetGivesTheKeysBackToItsWindow)
{
    storeWithSubscription();
    make();
    show(withRealSettings());
    activate();
    QPushButton *opener = nodes().settingsButton();
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return content().settingsSheet() != nullptr; }));
    auto *settings = qobject_cast<SettingsSheet *>(content().settingsSheet());
    activateSheet(settings);
    settings->aboutButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settings->aboutButton(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return settings->aboutSheet() != nullptr; }));
    activateSheet(settings->aboutSheet());

    QTest::keyClick(settings->aboutSheet(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return settings->isActiveWindow(); }));
    EXPECT_TRUE(settings->aboutButton()->hasFocus());
    QTest::keyClick(settings->aboutButton(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    EXPECT_TRUE(opener->hasFocus());
    QTest::keyClick(opener, Qt::Key_Tab);
    EXPECT_TRUE(nodes().list()->hasFocus());
}
