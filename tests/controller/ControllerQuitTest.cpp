// The orderly quit end to end: the delegate's bounded quit over the
// controller's teardown, the real engine and the fake daemon.

#include "ControllerFixture.h"

#include "app/Engine/TunDaemonEngine.h"
#include "app/TarvoAppDelegate.h"
#include "support/FakeTunDaemon.h"

using namespace tarvo;
using namespace tarvo::test;

namespace {

class QuitTest : public ControllerTest {
protected:
    QuitTest() { daemon.start(); }

    AppViewModel &makeReal(std::chrono::milliseconds commandTimeout = std::chrono::seconds(90))
    {
        TunDaemonEngine::Settings settings;
        settings.socketPath = daemon.socketPath();
        settings.expectedPeerUid = FakeTunDaemon::peerUid();
        settings.clock = clock.get();
        settings.scheduleGeoUpdate = [](const TunDaemonClient &) {};
        settings.progressSink = [](const auto &) {};
        const double seconds = std::chrono::duration<double>(commandTimeout).count();
        settings.timeouts.start = settings.timeouts.stop = seconds;
        settings.timeouts.status = settings.timeouts.ensureStoppedStatus = seconds;
        AppViewModelDependencies deps = dependencies();
        deps.engine = std::make_shared<TunDaemonEngine>(settings);
        controller = std::make_unique<AppViewModel>(deps);
        return *controller;
    }

    // A delegate whose end of the application is recorded, not performed.
    std::unique_ptr<TarvoAppDelegate> makeDelegate(std::chrono::nanoseconds limit)
    {
        TarvoAppDelegate::Options options;
        options.quitLimit = limit;
        options.endApplication = [this] { ++ended; };
        auto delegate = std::make_unique<TarvoAppDelegate>(options);
        delegate->setPreparation([vm = controller.get()] { return vm->prepareForTermination(); });
        return delegate;
    }

    FakeTunDaemon daemon;
    int ended = 0;
};

} // namespace

TEST_F(QuitTest, AQuitTearsTheRunningSessionDownBeforeTheApplicationEnds)
{
    storeWithSubscription();
    AppViewModel &vm = makeReal();
    connectThroughSwitch();
    ASSERT_TRUE(daemon.state().running);

    // A limit no teardown here comes near: the end must come from the teardown.
    const qsizetype before = daemon.receivedCommands().size();
    auto delegate = makeDelegate(std::chrono::hours(1));
    delegate->requestTermination();
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(daemon.state().running);
    EXPECT_TRUE(daemon.receivedCommands().mid(before).contains(QStringLiteral("stop")))
        << daemon.receivedCommands().mid(before).join(' ').toStdString();
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
}

TEST_F(QuitTest, ADaemonThatNeverAnswersCannotHoldTheQuitPastItsLimit)
{
    storeWithSubscription();
    // The product's 90 s command timeouts: only the quit limit may end this.
    AppViewModel &vm = makeReal();
    connectThroughSwitch();
    daemon.setHandler([](const FakeTunDaemon::Received &) { return FakeTunDaemon::Action::hang(); });

    const qsizetype before = daemon.receivedCommands().size();
    auto delegate = makeDelegate(std::chrono::milliseconds(300));
    delegate->requestTermination();
    // Ends once the limit passes, with the teardown's request unanswered.
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(daemon.state().running);
    EXPECT_FALSE(daemon.receivedCommands().mid(before).isEmpty());
    (void)vm;
    daemon.releaseHeld();
}
