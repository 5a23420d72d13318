#include "ControllerFixture.h"

using namespace tarvo;
using namespace tarvo::test;

// The controller goes away while a connect, a teardown and an availability
// check are suspended: each flow resumes on live state, sees its task
// cancelled, ends without publishing, and the state is freed after the last.
TEST_F(ControllerTest, DestroyedWhileFlowsAreSuspended)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    engine->setGated(Method::connect, true);
    engine->setGated(Method::disconnect, true);
    probe->gated = true;

    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::connect) == 1; }));
    core().startTask(QStringLiteral("teardown"), [](std::shared_ptr<AppViewModel::Core> self, CancellationToken) {
        return self->forceTeardownToIdle(QStringLiteral("hot-reload-failed"), false, std::chrono::seconds(2));
    });
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::disconnect) == 1; }));
    core().setSession(ConnectionState::connected(ReferenceDate(1)), TunnelSessionDisplayPhase::proxyActive(ReferenceDate(1)));
    core().verifyConnectedNodeAvailability(QStringLiteral("HK-1"));
    ASSERT_TRUE(waitUntil([&] { return probe->held.size() == 1; }));

    std::weak_ptr<AppViewModel::Core> state = core().shared_from_this();
    controller.reset();
    EXPECT_FALSE(state.expired()) << "suspended flows hold the state";

    // Everything answers now, as often as asked.
    engine->setGated(Method::connect, false);
    engine->setGated(Method::disconnect, false);
    while (engine->release(Method::connect) || engine->release(Method::disconnect))
        ;
    probe->gated = false;
    while (probe->releaseNext())
        ;
    ASSERT_TRUE(waitUntil([&] {
        while (engine->release(Method::disconnect) || probe->releaseNext())
            ;
        return state.expired();
    }));
    // The cancelled connect never reported connected: it tore the tunnel down.
    EXPECT_FALSE(engine->running);
}

// The same for a latency test suspended in the engine while its progress
// poller runs: both end on their own once the controller is gone.
TEST_F(ControllerTest, DestroyedWhileALatencyTestIsSuspended)
{
    storeWithSubscription();
    AppViewModel &vm = make();
    connectThroughSwitch();
    engine->setGated(Method::testLatency, true);
    vm.testAllLatency();
    ASSERT_TRUE(waitUntil([&] { return engine->heldCount(Method::testLatency) == 1; }));
    ASSERT_TRUE(vm.isTestingLatency());

    std::weak_ptr<AppViewModel::Core> state = core().shared_from_this();
    controller.reset();
    engine->setGated(Method::testLatency, false);
    ASSERT_TRUE(waitUntil([&] {
        while (engine->release(Method::testLatency))
            ;
        return state.expired();
    }));
}

// A controller made and destroyed with nothing running leaves nothing behind.
TEST_F(ControllerTest, DestroyedIdleFreesItsState)
{
    make();
    std::weak_ptr<AppViewModel::Core> state = core().shared_from_this();
    core().showStatusInfo(QStringLiteral("banner"));
    controller.reset();
    ASSERT_TRUE(waitUntil([&] { return state.expired(); }));
}
