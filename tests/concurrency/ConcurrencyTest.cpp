#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/Race.h"
#include "platform/Concurrency/Sleep.h"
#include "platform/Concurrency/TaskHandle.h"
#include "support/RunTask.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using tarvo::CancellationToken;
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
    auto gate = std::make_shared<tarvo::CancellationSource>();
    auto h = TaskHandle<QString>::start([gate](CancellationToken) -> QCoro::Task<QString> {
        co_await tarvo::sleepFor(10s, gate->token());
        co_return QStringLiteral("done");
    });
    int resumed = 0;
    std::vector<QString> values;
    auto waiter = [&]() -> QCoro::Task<> {
        values.push_back(co_await h);
        ++resumed;
    };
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
    EXPECT_THROW(runTask(h.result()), std::runtime_error);
}

TEST(TaskHandle, CancelOnlySetsTheFlagTheBodyReads)
{
    int loops = 0;
    auto h = TaskHandle<bool>::start([&](CancellationToken token) -> QCoro::Task<bool> {
        while (!token.isCancelled()) {
            ++loops;
            co_await tarvo::sleepFor(1ms);
        }
        co_return true;
    });
    ASSERT_TRUE(waitUntil([&] { return loops >= 3; }));
    h.cancel();
    EXPECT_TRUE(h.isCancelled());
    EXPECT_FALSE(h.isFinished());
    EXPECT_TRUE(runTask(h.result()));
}

TEST(Sleep, ReportsWhetherItElapsed)
{
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(runTask(tarvo::sleepFor(30ms)));
    EXPECT_GE(t.elapsed(), 30);

    tarvo::CancellationSource src;
    QTimer::singleShot(20, [&] { src.cancel(); });
    t.restart();
    EXPECT_FALSE(runTask(tarvo::sleepFor(60s, src.token())));
    EXPECT_LT(t.elapsed(), 5000);

    // Already cancelled: ends at once without elapsing.
    EXPECT_FALSE(runTask(tarvo::sleepFor(60s, src.token())));
}

TEST(TaskHandle, BoundedWait)
{
    auto slow = TaskHandle<void>::start([](CancellationToken token) -> QCoro::Task<> {
        co_await tarvo::sleepFor(10s, token);
    });
    EXPECT_FALSE(runTask(slow.waitFor(30ms)));
    slow.cancel();
    EXPECT_TRUE(runTask(slow.waitFor(5s)));
    EXPECT_TRUE(runTask(TaskHandle<void>().waitFor(1ms)));

    auto quick = TaskHandle<int>::start([](CancellationToken) -> QCoro::Task<int> { co_return 1; });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(runTask(quick.waitFor(10s)));
    EXPECT_LT(t.elapsed(), 5000);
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
            loserSawCancel = !elapsed && token.isCancelled();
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
    EXPECT_EQ(r2.winner(), 1u);
}

TEST(DetachedWork, RunsOffTheMainThreadAndResumesOnIt)
{
    QThread *main = QThread::currentThread();
    auto body = [&]() -> QCoro::Task<bool> {
        QThread *worker = co_await tarvo::runDetached([] { return QThread::currentThread(); });
        co_return worker != main && QThread::currentThread() == main;
    };
    EXPECT_TRUE(runTask(body()));

    auto failing = []() -> QCoro::Task<int> {
        co_return co_await tarvo::runDetached([]() -> int { throw std::runtime_error("io"); });
    };
    EXPECT_THROW(runTask(failing()), std::runtime_error);

    // Blocking calls in parallel do not queue behind each other.
    QElapsedTimer t;
    t.start();
    auto parallel = []() -> QCoro::Task<int> {
        std::vector<TaskHandle<int>> hs;
        for (int i = 0; i < 8; ++i)
            hs.push_back(TaskHandle<int>::start([](CancellationToken) -> QCoro::Task<int> {
                co_return co_await tarvo::runDetached([] { QThread::msleep(200); return 1; });
            }));
        int sum = 0;
        for (auto &h : hs)
            sum += co_await h;
        co_return sum;
    };
    EXPECT_EQ(runTask(parallel()), 8);
    EXPECT_LT(t.elapsed(), 1500);
}

namespace {
class Owner : public QObject {
public:
    int touched = 0;
    ~Owner() override { destroyed = true; }
    static inline bool destroyed = false;
};
} // namespace

TEST(TaskHandle, OwnerDestroyedWhileSuspendedIsNotTouched)
{
    auto *owner = new Owner;
    bool finished = false;
    bool sawOwnerGone = false;
    auto h = TaskHandle<void>::start([ptr = QPointer<Owner>(owner), &finished, &sawOwnerGone](CancellationToken) -> QCoro::Task<> {
        co_await tarvo::runDetached([] { QThread::msleep(20); });
        if (!ptr) {
            sawOwnerGone = true;
        } else {
            ptr->touched++;
        }
        finished = true;
    });
    drainEvents();
    delete owner;
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(sawOwnerGone);
}
