/*
 * Exercises coroutine tasks from three sides: a set that tracks the tasks it started, a one-shot
 * completion that several awaiters share, and the reporting of errors that no awaiter took. Bodies
 * are parked on an unset completion or a cancellable sleep, the state is checked while they are
 * held, and then a value, a cancellation or the end of a scope lets them go. Nothing progresses
 * without the event loop, so drainEvents(), waitUntil() and runTask() mark the points where
 * suspended code may continue.
 */
#include "platform/Concurrency/Completion.h"
#include "platform/Concurrency/Sleep.h"
#include "platform/Concurrency/TaskSet.h"
#include "platform/Concurrency/UnobservedTaskError.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using tarvo::CancellationToken;
using tarvo::Completion;
using tarvo::TaskHandle;
using tarvo::TaskSet;
using tarvo::test::drainEvents;
using tarvo::test::runTask;
using tarvo::test::waitUntil;

TEST(TaskSet, TracksEachTaskFromItsStartUntilItEndsAndThenDrains)
{
    TaskSet set(QStringLiteral("owner"));
    Completion<void> gate;
    int ended = 0;
    for (int i = 0; i < 3; ++i) {
        // The gate is captured by value, and the copies share one state: a single setValue() on
        // the local one frees all three bodies. The counter is captured by reference, so the test
        // must see the set drained before it returns.
        set.start<void>(QStringLiteral("worker"), [&, gate](CancellationToken) -> QCoro::Task<> {
            co_await gate;
            ++ended;
        });
    }
    // Tracked before the bodies have run.
    EXPECT_EQ(set.size(), 3);

    bool drained = false;
    // The closure needs a name that outlives the coroutine. A suspended lambda coroutine reaches
    // its captures through the closure object, not through copies in its own frame.
    auto waiter = [&]() -> QCoro::Task<> {
        co_await set.drained();
        drained = true;
    };
    auto running = waiter();
    drainEvents();
    EXPECT_FALSE(drained);
    EXPECT_EQ(set.size(), 3);

    gate.setValue();
    ASSERT_TRUE(waitUntil([&] { return drained; }));
    EXPECT_EQ(ended, 3);
    EXPECT_TRUE(set.isEmpty());

    // An empty set is drained at once, without a turn of the loop.
    auto again = set.drained();
    EXPECT_TRUE(again.isReady());
}

TEST(TaskSet, CancelAllEndsCooperativeBodiesAndWaitDrainedHonoursItsBound)
{
    TaskSet set;
    int sawCancel = 0;
    std::vector<TaskHandle<bool>> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(set.start<bool>(QStringLiteral("sleeper"), [&](CancellationToken token) -> QCoro::Task<bool> {
            // Cancelling the token ends the sleep early and makes it yield false, so false from a
            // body means the hour did not pass.
            const bool elapsed = co_await tarvo::sleepFor(1h, token);
            if (token.isCancelled())
                ++sawCancel;
            co_return elapsed;
        }));
    }
    EXPECT_EQ(handles[0].name(), QStringLiteral("sleeper")) << "no owner name, no prefix";
    // Nothing ends these bodies but cancellation, so the bound must run out.
    EXPECT_FALSE(runTask(set.waitDrained(20ms)));
    // Running out of time only ends the wait. The four bodies are neither cancelled nor dropped
    // from the set.
    EXPECT_EQ(set.size(), 4);

    set.cancelAll();
    EXPECT_TRUE(runTask(set.waitDrained(30s)));
    EXPECT_EQ(sawCancel, 4);
    // The results are still there after the set has let go of the tasks, because the handles keep
    // them.
    for (auto &h : handles)
        EXPECT_FALSE(runTask(h.result()));
}

TEST(TaskSet, DestroyingTheSetCancelsItsTasksWhichStayAwaitable)
{
    // Declared outside the block so that it outlives the set that started the task.
    TaskHandle<int> handle;
    {
        TaskSet set(QStringLiteral("shortLived"));
        handle = set.start<int>(QStringLiteral("answer"), [](CancellationToken token) -> QCoro::Task<int> {
            co_await tarvo::sleepFor(1h, token);
            co_return token.isCancelled() ? -1 : 1;
        });
        EXPECT_EQ(handle.name(), QStringLiteral("shortLived/answer"));
        // Gives the body a chance to reach its sleep, so that the set's destructor cancels a
        // suspended task and not one that has yet to begin.
        drainEvents();
    }
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_EQ(runTask(handle.result()), -1);
}

TEST(Completion, EveryAwaiterGetsTheFirstValueOnItsOwnPostedTurn)
{
    Completion<QString> answer;
    std::vector<QString> got;
    // The completion is passed by value, so each coroutine frame owns a copy; all copies refer to
    // the same state.
    auto waiter = [&](Completion<QString> c) -> QCoro::Task<> { got.push_back(co_await c); };
    auto w1 = waiter(answer);
    auto w2 = waiter(answer);
    drainEvents();
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(answer.isSet());

    answer.setValue(QStringLiteral("first"));
    EXPECT_TRUE(got.empty()) << "an awaiter was resumed inside setValue()";
    // The first outcome is final: neither this value nor the error after it replaces "first" or
    // throws at an awaiter.
    answer.setValue(QStringLiteral("second"));
    answer.setError(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_TRUE(answer.isSet());
    ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }));
    // An awaiter that comes after the value gets it too.
    auto w3 = waiter(answer);
    // No turn of the loop lies between the start of w3 and this check, so awaiting a completion
    // that is already set has to continue at once.
    EXPECT_EQ(got, std::vector<QString>(3, QStringLiteral("first")));
}

TEST(Completion, AnErrorReachesEveryAwaiterAndVoidCompletes)
{
    Completion<int> failing;
    auto awaitIt = [](Completion<int> c) -> QCoro::Task<int> { co_return co_await c; };
    auto a = awaitIt(failing);
    // One awaiter is already suspended here and a second one comes after the error. Both must
    // throw, and the value set next must not hide the error.
    failing.setError(std::make_exception_ptr(std::runtime_error("refused")));
    failing.setValue(3);
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(runTask(awaitIt(failing)), std::runtime_error);

    Completion<void> done;
    auto awaitVoid = [](Completion<void> c) -> QCoro::Task<> { co_await c; };
    auto v = awaitVoid(done);
    done.setValue();
    runTask(std::move(v));
}

namespace {

// Collects the reports in place of the test main's failing handler.
struct CapturedReports {
    QStringList names;
    tarvo::UnobservedTaskErrorHandler previous;
    CapturedReports()
    {
        // The handler captures this, so the object has to stay in place until its destructor puts
        // the previous handler back.
        previous = tarvo::setUnobservedTaskErrorHandler(
            [this](const QString &name, std::exception_ptr) { names.push_back(name); });
    }
    ~CapturedReports() { tarvo::setUnobservedTaskErrorHandler(std::move(previous)); }
};

QCoro::Task<int> failAfterATurn(CancellationToken)
{
    // The sleep moves the throw to a later turn, so the error arises after start() has returned
    // and not inside it.
    co_await tarvo::sleepFor(1ms);
    throw std::runtime_error("lost");
}

} // namespace

TEST(UnobservedTaskError, IsReportedOnceNoHandleCanReceiveItAnyMore)
{
    CapturedReports reports;
    QStringList critical;
    // A Qt message handler is a plain function pointer, so the lambda cannot capture. A static
    // pointer is usable without a capture and leads it to the local list.
    static QStringList *sink = nullptr;
    sink = &critical;
    const QtMessageHandler previousHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtCriticalMsg)
                sink->append(text);
        });

    // Started and forgotten: reported when the task ends.
    {
        TaskSet set(QStringLiteral("poller"));
        set.start<int>(QStringLiteral("refresh"), failAfterATurn);
        EXPECT_TRUE(runTask(set.waitDrained(30s)));
    }
    ASSERT_TRUE(waitUntil([&] { return !reports.names.empty(); }));
    EXPECT_EQ(reports.names, QStringList{QStringLiteral("poller/refresh")});

    // Only waited for, never awaited: reported when the last handle goes.
    reports.names.clear();
    {
        auto h = TaskHandle<int>::start(QStringLiteral("probe"), failAfterATurn);
        // waitFor() returns true because the task ended, even though it ended by throwing. It does
        // not count as receiving the error.
        EXPECT_TRUE(runTask(h.waitFor(30s)));
        drainEvents();
        EXPECT_TRUE(reports.names.empty()) << "reported while a handle could still await it";
    }
    // Checked without another turn of the loop: the report is made while the last handle is being
    // destroyed.
    EXPECT_EQ(reports.names, QStringList{QStringLiteral("probe")});

    // Awaited: the awaiter has it, nothing to report.
    reports.names.clear();
    {
        auto h = TaskHandle<int>::start(QStringLiteral("awaited"), failAfterATurn);
        EXPECT_THROW(runTask(h.result()), std::runtime_error);
    }
    drainEvents();
    EXPECT_TRUE(reports.names.empty());

    qInstallMessageHandler(previousHandler);
    // One critical message for "poller/refresh" and one for "probe"; the awaited task adds none.
    ASSERT_EQ(critical.size(), 2);
    EXPECT_TRUE(critical[0].contains(QStringLiteral("poller/refresh")) && critical[0].contains(QStringLiteral("lost")))
        << critical[0].toStdString();
}
