/*
 * Tests the coroutine helpers: task handles, cancellable sleeps, races, work on pool threads and
 * task sets. Bodies are started from the test's own thread, and runTask(), waitUntil() and
 * drainEvents() give them the event loop turns they need to go on. Most tests fix the order of
 * events with a gate, a cancel or an atomic flag; where time is measured, only a lower bound is
 * asserted, so a slow machine does not fail them.
 */
#include "platform/Concurrency/Completion.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/MainThread.h"
#include "platform/Concurrency/Race.h"
#include "platform/Concurrency/Sleep.h"
#include "platform/Concurrency/TaskHandle.h"
#include "platform/Concurrency/TaskSet.h"
#include "support/RunTask.h"

#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using tarvo::CancellationToken;
using tarvo::Completion;
using tarvo::TaskHandle;
using tarvo::test::drainEvents;
using tarvo::test::runTask;
using tarvo::test::waitUntil;

TEST(TaskHandle, StartsOnALaterTurnEvenWhenTheBodyNeverSuspends)
{
    bool ran = false;
    auto h = TaskHandle<int>::start([&](CancellationToken) -> QCoro::Task<int> {
        ran = true;
        co_return 7;
    });
    EXPECT_FALSE(ran) << "body ran inline inside start()";
    EXPECT_FALSE(h.isFinished());
    EXPECT_EQ(runTask(h.result()), 7);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(h.isFinished());
}

TEST(TaskHandle, ManyWaitersAllGetTheValueOnPostedTurns)
{
    // Serves as a trigger: the body ignores whether its sleep elapsed, so cancelling this source
    // simply lets the task finish.
    auto gate = std::make_shared<tarvo::CancellationSource>();
    auto h = TaskHandle<QString>::start([gate](CancellationToken) -> QCoro::Task<QString> {
        co_await tarvo::sleepFor(10s, gate->token());
        co_return QStringLiteral("done");
    });
    int resumed = 0;
    std::vector<QString> values;
    // The closure is a named local because a coroutine lambda's captures live in the closure
    // object, not in the coroutine frame; it must outlive all three waiters.
    auto waiter = [&]() -> QCoro::Task<> {
        values.push_back(co_await h);
        ++resumed;
    };
    // QCoro tasks run eagerly, so each call gets as far as its co_await before it returns.
    auto w1 = waiter();
    auto w2 = waiter();
    auto w3 = waiter();
    drainEvents();
    EXPECT_EQ(resumed, 0);
    gate->cancel();
    // cancel() itself resumes nobody
    EXPECT_EQ(resumed, 0);
    ASSERT_TRUE(waitUntil([&] { return resumed == 3; }));
    EXPECT_EQ(values, std::vector<QString>(3, QStringLiteral("done")));
    // A task awaited after it finished gives its value at once.
    EXPECT_EQ(runTask(h.result()), QStringLiteral("done"));
}

TEST(TaskHandle, AwaitingAnEmptyHandleFailsCleanly)
{
    EXPECT_THROW(runTask(TaskHandle<int>().result()), std::logic_error);
    EXPECT_THROW(runTask(TaskHandle<void>().result()), std::logic_error);
}

TEST(TaskHandle, ErrorsReachEveryWaiter)
{
    auto h = TaskHandle<int>::start([](CancellationToken) -> QCoro::Task<int> {
        co_await tarvo::sleepFor(1ms);
        throw std::runtime_error("boom");
    });
    EXPECT_THROW(runTask(h.result()), std::runtime_error);
    // The second wait starts after the task has already failed, so the error must be kept and
    // thrown again, not handed over once.
    EXPECT_THROW(runTask(h.result()), std::runtime_error);
}

TEST(TaskHandle, CancelOnlySetsTheFlagTheBodyReads)
{
    int loops = 0;
    auto h = TaskHandle<bool>::start([&](CancellationToken token) -> QCoro::Task<bool> {
        while (!token.isCancelled()) {
            ++loops;
            // The sleep is not given the token, so cancelling does not cut it short; the body sees
            // the flag only at its next loop check.
            co_await tarvo::sleepFor(1ms);
        }
        co_return true;
    });
    ASSERT_TRUE(waitUntil([&] { return loops >= 3; }));
    h.cancel();
    EXPECT_TRUE(h.isCancelled());
    // No event loop turn has passed since cancel(), so the body is still suspended in its sleep.
    EXPECT_FALSE(h.isFinished());
    EXPECT_TRUE(runTask(h.result()));
}

TEST(Sleep, ReportsWhetherItElapsed)
{
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(runTask(tarvo::sleepFor(30ms)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);

    // Only the cancel can end an hour's sleep within the test's bound.
    tarvo::CancellationSource src;
    // Fires from the event loop while runTask() below is waiting on the sleep.
    QTimer::singleShot(20, [&] { src.cancel(); });
    EXPECT_FALSE(runTask(tarvo::sleepFor(1h, src.token())));

    // Already cancelled: ends at once without elapsing.
    EXPECT_FALSE(runTask(tarvo::sleepFor(1h, src.token())));
}

TEST(Sleep, LongSleepsNeverEndEarly)
{
    // Coarse timers fire up to 5 % early from 2 s on and align to a grid, so
    // staggered starts are what shows it.
    constexpr int count = 12;
    // Sized before any task starts: each sleeper writes its own slot through a reference, so the
    // vector must not grow meanwhile.
    std::vector<std::chrono::steady_clock::duration> slept(count);
    std::vector<TaskHandle<void>> sleepers;
    for (int i = 0; i < count; ++i) {
        sleepers.push_back(TaskHandle<void>::start(QStringLiteral("sleeper"), [&, i](CancellationToken) -> QCoro::Task<> {
            // Starts are spread over 0 to 77 ms, 7 ms apart, so that the sleeps fall at different
            // offsets to the timer grid.
            auto stagger = tarvo::sleepFor(std::chrono::milliseconds(7 * i));
            co_await stagger;
            const auto before = std::chrono::steady_clock::now();
            auto sleep = tarvo::sleepFor(2s);
            co_await sleep;
            slept[i] = std::chrono::steady_clock::now() - before;
        }));
    }
    // The sleeps overlap, so waiting for them in turn takes about 2.1 s in all, not 24 s. All must
    // end before `slept` is read.
    for (auto &h : sleepers)
        runTask(h.result());
    for (int i = 0; i < count; ++i)
        EXPECT_GE(slept[i], 2s) << "sleep " << i << " ended "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(2s - slept[i]).count()
                                << " ms early";
}

TEST(TaskHandle, BoundedWait)
{
    auto slow = TaskHandle<void>::start([](CancellationToken token) -> QCoro::Task<> {
        co_await tarvo::sleepFor(1h, token);
    });
    // Nothing but the cancel ends `slow`, so the bound must run out first.
    const auto before = std::chrono::steady_clock::now();
    // Running out of time gives false and leaves the task going; the same handle is cancelled and
    // waited for again below.
    EXPECT_FALSE(runTask(slow.waitFor(30ms)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    slow.cancel();
    EXPECT_TRUE(runTask(slow.waitFor(1h)));
    // An empty handle has nothing to wait for and counts as finished, unlike result(), which
    // throws on one.
    EXPECT_TRUE(runTask(TaskHandle<void>().waitFor(1ms)));

    // The task's end, not the bound, ends this wait.
    auto quick = TaskHandle<int>::start([](CancellationToken) -> QCoro::Task<int> { co_return 1; });
    EXPECT_TRUE(runTask(quick.waitFor(1h)));
}

TEST(Race, FirstToFinishCancelsTheOtherAndBothAreAwaited)
{
    bool loserSawCancel = false;
    bool loserEnded = false;
    auto r = runTask(tarvo::race<int, bool>(
        [](CancellationToken) -> QCoro::Task<int> {
            co_await tarvo::sleepFor(5ms);
            co_return 42;
        },
        [&](CancellationToken token) -> QCoro::Task<bool> {
            const bool elapsed = co_await tarvo::sleepFor(30s, token);
            // Read right after the sleep: `elapsed` is false only if the cancel ended it, well
            // before its 30 s.
            loserSawCancel = !elapsed && token.isCancelled();
            // A further sleep without the token keeps the loser alive after its cancel, so a race
            // that returned without awaiting it would leave `loserEnded` false.
            co_await tarvo::sleepFor(5ms);
            loserEnded = true;
            co_return elapsed;
        }));
    EXPECT_EQ(r.winner(), 0u);
    EXPECT_EQ(std::get<0>(r.first), 42);
    EXPECT_TRUE(loserSawCancel);
    EXPECT_TRUE(loserEnded) << "race ended before the loser finished";

    auto r2 = runTask(tarvo::race<void, void>(
        [](CancellationToken token) -> QCoro::Task<> { co_await tarvo::sleepFor(30s, token); },
        [](CancellationToken) -> QCoro::Task<> { co_return; }));
    // The winner is the index of the body that finished first, not the first one listed; with void
    // results it is all there is to check.
    EXPECT_EQ(r2.winner(), 1u);

    // A loser that fails once cancelled is awaited and dropped: neither the
    // race's result nor an unobserved-error report (which fails this test).
    auto r3 = runTask(tarvo::race<int, int>(
        [](CancellationToken) -> QCoro::Task<int> { co_return 5; },
        [](CancellationToken token) -> QCoro::Task<int> {
            co_await tarvo::sleepFor(1h, token);
            throw std::runtime_error("cancelled");
        }));
    EXPECT_EQ(std::get<0>(r3.first), 5);
    drainEvents();
}

TEST(DetachedWork, RunsOffTheMainThreadAndResumesOnIt)
{
    QThread *main = QThread::currentThread();
    auto body = [&]() -> QCoro::Task<bool> {
        // The lambda is named before the await, the form that the co_await lambda check accepts.
        auto whichThread = [] { return QThread::currentThread(); };
        auto asked = tarvo::runDetached(whichThread);
        QThread *worker = co_await asked;
        // The worker pointer is only compared, never dereferenced, so it does not matter whether
        // that thread still exists. The second half checks that the code after the await is back
        // on the starting thread.
        co_return worker != main && QThread::currentThread() == main;
    };
    EXPECT_TRUE(runTask(body()));

    auto failing = []() -> QCoro::Task<int> {
        auto fail = []() -> int { throw std::runtime_error("io"); };
        auto run = tarvo::runDetached(fail);
        co_return co_await run;
    };
    EXPECT_THROW(runTask(failing()), std::runtime_error);

    // Blocking calls in parallel do not queue behind each other: each one
    // waits until all have started, which queued calls never would.
    constexpr int count = 8;
    // Shared ownership, because the pool threads hold the counter too and might outlast this scope
    // if the test gives up.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    auto parallel = [arrived]() -> QCoro::Task<int> {
        std::vector<TaskHandle<bool>> hs;
        for (int i = 0; i < count; ++i)
            hs.push_back(TaskHandle<bool>::start([arrived](CancellationToken) -> QCoro::Task<bool> {
                auto meet = [arrived] {
                    arrived->fetch_add(1);
                    // Shorter than runTask()'s 90 s bound, so that workers stuck in a queue give
                    // up by themselves. With four threads for eight calls, the first to give up
                    // would see 4, return false and bring the total below 8.
                    const auto giveUp = std::chrono::steady_clock::now() + 60s;
                    while (arrived->load() < count && std::chrono::steady_clock::now() < giveUp)
                        std::this_thread::sleep_for(1ms);
                    return arrived->load() == count;
                };
                auto met = tarvo::runDetached(std::move(meet));
                co_return co_await met;
            }));
        int together = 0;
        // All eight were started before the first await, so awaiting them in order does not run
        // them one after another.
        for (auto &h : hs)
            together += (co_await h) ? 1 : 0;
        co_return together;
    };
    EXPECT_EQ(runTask(parallel(), 90s), count);
}

TEST(DetachedWork, AResumptionFromAnEarlierEpochIsDropped)
{
    // Holds the worker in its loop until the epoch has moved on, which fixes the order: work
    // starts in the old epoch and ends in the new one.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto workEnded = std::make_shared<std::atomic<bool>>(false);
    bool resumed = false;
    auto body = [&]() -> QCoro::Task<> {
        auto work = [release, workEnded] {
            while (!release->load())
                std::this_thread::sleep_for(1ms);
            workEnded->store(true);
        };
        auto running = tarvo::runDetached(std::move(work));
        co_await running;
        resumed = true;
    };
    // Never resumed when the gate works; its frame is left behind.
    auto *task = new QCoro::Task<>(body());
    // body() ran up to its await when it was called, so the detached work already belongs to the
    // epoch that ends here.
    tarvo::advanceResumptionEpoch();
    release->store(true);
    // Once the pool is idle the work's resumption has been posted; the
    // drain then gives it its turn.
    ASSERT_TRUE(tarvo::blockingWorkPool()->waitForDone(30000));
    // Proves that the work ran to its end; otherwise `resumed` could be false merely because
    // nothing happened.
    ASSERT_TRUE(workEnded->load());
    drainEvents();
    EXPECT_FALSE(resumed);
    (void)task;
}

TEST(DetachedWork, WorkEndingAfterTheApplicationIsGoneDropsItsResumption)
{
    // A separate process, because the case needs an application object that goes away while work
    // is still running, and this process goes on using its own.
    QProcess child;
    child.setProgram(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/detached_outliving_app"));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A zero exit code alone would not show that the program got as far as dropping the
    // resumption.
    EXPECT_TRUE(output.contains("dropped")) << output.toStdString();
}

namespace {

// How the body ended, kept in a variable of the test so that it can still be read once the owner
// is gone.
enum class BodyEnd { running, leftTheOwnerAlone, touchedTheOwner };

// Starts its work through its task set, as every object with suspendable
// coroutines does; the body touches the owner only while not cancelled.
class Owner : public QObject {
public:
    Owner(Completion<int> reply, BodyEnd *end) : m_reply(std::move(reply)), m_end(end) {}

    TaskHandle<void> refresh()
    {
        return m_tasks.start<void>(QStringLiteral("refresh"), [this](CancellationToken token) -> QCoro::Task<> {
            // Both members are copied into the coroutine frame before the body suspends. After the
            // await `this` may be dangling, so until the token has been checked only the token and
            // these locals may be used.
            BodyEnd *end = m_end;
            Completion<int> reply = m_reply;
            const int value = co_await reply;
            // This check must come first after the await: the owner's destruction cancels the
            // token, so a cancelled body may not touch m_value or m_end.
            if (token.isCancelled()) {
                *end = BodyEnd::leftTheOwnerAlone;
                co_return;
            }
            m_value = value;
            *m_end = BodyEnd::touchedTheOwner;
        });
    }

private:
    Completion<int> m_reply;
    BodyEnd *m_end;
    int m_value = 0;
    // Declared last, so it is destroyed first: the bodies are cancelled while the other members
    // still exist.
    tarvo::TaskSet m_tasks{QStringLiteral("Owner")};
};

} // namespace

TEST(TaskHandle, OwnerDestroyedWhileSuspendedIsNotTouched)
{
    Completion<int> reply;
    BodyEnd end = BodyEnd::running;
    auto *owner = new Owner(reply, &end);
    TaskHandle<void> refresh = owner->refresh();
    // start() leaves the body for a later turn; the drain lets it run up to its await on the
    // reply. Without it the owner would be deleted before the body had copied its members.
    drainEvents();
    ASSERT_FALSE(refresh.isFinished()) << "the body must be suspended on the reply";

    // Destroying the owner destroys its task set, which cancels the body.
    delete owner;
    ASSERT_TRUE(refresh.isCancelled());
    // Owner's copies of the reply share its state, so this resumes the body after the owner's
    // destruction. It must see the cancel and return without storing 42 in m_value.
    reply.setValue(42);
    runTask(refresh.result());
    EXPECT_EQ(end, BodyEnd::leftTheOwnerAlone);
}
