#include "app/Views/ContentView.h"
#include "app/Views/MainWindow.h"
#include "controller/ControllerFixture.h"
#include "views/Screenshots.h"

#include <QApplication>

using namespace tarvo;

namespace {

class ContentViewTest : public test::ControllerTest {
protected:
    ContentView::Options options()
    {
        ContentView::Options o;
        o.bannerAnimationMilliseconds = 0;
        o.switchAnimationMilliseconds = 0;
        return o;
    }
};

} // namespace

TEST_F(ContentViewTest, TwelveNodesScreenshot)
{
    QStringList names;
    for (int i = 0; i < 12; ++i)
        names << QStringLiteral("%1 · Node %2 with a rather long name").arg(i % 2 ? "JP" : "HK").arg(i + 1);
    AppSnapshot snapshot;
    snapshot.subscription = subscriptionWith(names, 2);
    for (int i = 0; i < 12; ++i) {
        if (i % 3 != 2)
            snapshot.subscription->nodes[i].latencyMilliseconds = 90 + i * 37;
        snapshot.subscription->nodes[i].lastTestedAt = ReferenceDate(800000000);
    }
    snapshot.subscription->nodes[4].source = NodeSource::selector;
    snapshot.subscription->accountExpire = QStringLiteral("2099-06-30");
    store(snapshot);
    AppViewModel &vm = make();
    for (const bool dark : {false, true}) {
        MainWindow window(&vm, options());
        window.setPalette(dark ? test::darkPalette() : test::lightPalette());
        window.resize(601, 700);
        window.show();
        ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
        EXPECT_FALSE(test::saveScreenshot(&window, dark ? "window-12-nodes-dark" : "window-12-nodes-light").isEmpty());
    }
}

TEST_F(ContentViewTest, EmptyScreenshot)
{
    AppViewModel &vm = make();
    MainWindow window(&vm, options());
    window.resize(601, 700);
    window.show();
    EXPECT_FALSE(test::saveScreenshot(&window, "window-empty-light").isEmpty());
}
