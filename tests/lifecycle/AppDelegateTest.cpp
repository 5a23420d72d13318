/*
 * Exercises how the application delegate quits: a termination request runs an optional
 * asynchronous preparation, and the application ends when that finishes, fails, runs out of time
 * or is cut short by a second request. The in-process tests share one Recorder between the
 * delegate's end callback and a preparation released by hand, so the order of its events shows
 * which path was taken. The process tests start lifecycle_child and judge the same behaviour from
 * its printed lines, exit status and recorded process ids. Much of this happens in later turns of
 * the event loop, so tests wait with waitUntil or drainEvents before checking such results.
 */
#include "app/TarvoAppDelegate.h"
#include "platform/Concurrency/Completion.h"
#include "platform/Concurrency/Sleep.h"
#include "platform/SystemEvents.h"

#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace tarvo;
using test::waitUntil;

// The build number appears only beside a short version: "2.0" with "15" gives "TarvoTun 2.0 (15)",
// while "15" alone is dropped and leaves the bare name.
TEST(WindowTitle, VersionPartsAndFallbacks)
{
    const struct {
        const char *shortVersion;
        const char *build;
        const char *title;
    } cases[] = {
        {"2.0", "15", "TarvoTun 2.0 (15)"},
        {"2.0", "", "TarvoTun 2.0"},
        {"", "15", "TarvoTun"},
        {"", "", "TarvoTun"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TarvoAppDelegate::titleWithVersion(QString::fromUtf8(c.shortVersion), QString::fromUtf8(c.build)),
                  QString::fromUtf8(c.title))
            << c.shortVersion << "/" << c.build;
}

namespace {

// A preparation the test finishes by hand, recording what happened in order.
// Shared with the preparation, which may outlive the test's scope.
struct Recorder : std::enable_shared_from_this<Recorder> {
    // Both the preparation and the end callback append here, so comparing the whole list checks
    // the order and also that nothing ran twice.
    QStringList events;
    Completion<void> release; // set by the test to let the preparation finish
    // Raised at the preparation's first step, which lets a test wait until it has really begun.
    int calls = 0;

    // The returned preparation suspends on release until the test sets it. The recorder must be
    // owned by a shared_ptr, since shared_from_this() throws otherwise.
    TarvoAppDelegate::Preparation preparation()
    {
        return [self = shared_from_this()]() -> QCoro::Task<> {
            // Captures live in the lambda object, not in the coroutine frame. This copy is in the
            // frame, so the recorder stays alive across the suspension even if the lambda is
            // destroyed meanwhile.
            auto keep = self;
            ++keep->calls;
            keep->events << QStringLiteral("preparing");
            const Completion<void> released = keep->release;
            co_await released;
            keep->events << QStringLiteral("prepared");
        };
    }

    // The default limit of an hour is far longer than a test runs, so an end seen under it was not
    // caused by the limit.
    TarvoAppDelegate::Options options(std::chrono::nanoseconds limit = std::chrono::hours(1))
    {
        TarvoAppDelegate::Options o;
        o.quitLimit = limit;
        // Only records the call. The test program itself goes on, so the ends can be counted.
        o.endApplication = [self = shared_from_this()] { self->events << QStringLiteral("ended"); };
        return o;
    }
};

} // namespace

// The end comes within requestTermination() itself: the checks follow with no turn of the event
// loop between.
TEST(OrderlyQuit, WithoutAPreparationTheApplicationEndsAtOnce)
{
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    TarvoAppDelegate delegate(r.options());
    delegate.requestTermination();
    EXPECT_EQ(r.events, QStringList{QStringLiteral("ended")});
    EXPECT_TRUE(delegate.hasEnded());
}

TEST(OrderlyQuit, EndsOnceThePreparationHasFinished)
{
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    TarvoAppDelegate delegate(r.options());
    delegate.setPreparation(r.preparation());
    delegate.requestTermination();
    EXPECT_TRUE(delegate.isPreparingTermination());
    ASSERT_TRUE(waitUntil([&] { return r.calls == 1; }));
    // Gives a premature end the chance to show itself. The preparation is still suspended, so
    // "preparing" must remain the only event.
    test::drainEvents();
    EXPECT_EQ(r.events, QStringList{QStringLiteral("preparing")});
    r.release.setValue();
    ASSERT_TRUE(waitUntil([&] { return delegate.hasEnded(); }));
    EXPECT_EQ(r.events, (QStringList{QStringLiteral("preparing"), QStringLiteral("prepared"), QStringLiteral("ended")}));
    // A request after the end is ignored, so the callback's count stays at one.
    delegate.requestTermination();
    EXPECT_EQ(r.events.count(QStringLiteral("ended")), 1);
}

TEST(OrderlyQuit, ASecondRequestDuringThePreparationEndsAtOnce)
{
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    TarvoAppDelegate delegate(r.options());
    delegate.setPreparation(r.preparation());
    delegate.requestTermination();
    // Without this wait the second request could arrive before the preparation's first step, and
    // "preparing" would be missing below.
    ASSERT_TRUE(waitUntil([&] { return r.calls == 1; }));
    delegate.requestTermination();
    // The second request ends the application synchronously but does not cancel the preparation,
    // which still reaches "prepared" after its release.
    EXPECT_EQ(r.events, (QStringList{QStringLiteral("preparing"), QStringLiteral("ended")}));
    // The teardown finishing later ends nothing a second time.
    r.release.setValue();
    ASSERT_TRUE(waitUntil([&] { return r.events.contains(QStringLiteral("prepared")); }));
    test::drainEvents();
    EXPECT_EQ(r.events.count(QStringLiteral("ended")), 1);
    EXPECT_EQ(r.calls, 1);
}

TEST(OrderlyQuit, TheLimitEndsAPreparationThatNeverFinishes)
{
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    // The release stays unset until the end has been seen, so only the 20 ms limit can bring it
    // about.
    TarvoAppDelegate delegate(r.options(std::chrono::milliseconds(20)));
    delegate.setPreparation(r.preparation());
    delegate.requestTermination();
    ASSERT_TRUE(waitUntil([&] { return delegate.hasEnded(); }));
    EXPECT_EQ(r.events, (QStringList{QStringLiteral("preparing"), QStringLiteral("ended")}));
    r.release.setValue(); // lets the abandoned preparation end
    ASSERT_TRUE(waitUntil([&] { return r.events.contains(QStringLiteral("prepared")); }));
}

TEST(OrderlyQuit, TheLimitRunsFromTheRequestAndKeepsTheExitMargin)
{
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    // Declared before the delegate, which is given a pointer to it, so that it is destroyed after
    // the delegate.
    test::ManualClock clock;
    TarvoAppDelegate::Options options = r.options(std::chrono::hours(1));
    options.exitMargin = std::chrono::seconds(1);
    options.clock = &clock;
    TarvoAppDelegate delegate(options);
    delegate.setPreparation(r.preparation());
    const auto requested = clock.monotonicNow();
    delegate.requestTermination();
    ASSERT_TRUE(delegate.quitDeadline());
    // The deadline is the request time plus the limit less the margin: 3600 s - 1 s = 3599 s after
    // the request.
    EXPECT_EQ(*delegate.quitDeadline(), requested + std::chrono::hours(1) - std::chrono::seconds(1));
    // The main thread is busy until the limit less the margin has passed
    // before the quit's own task first runs: the preparation is given up at
    // once, leaving the margin to the process's exit.
    clock.advance(std::chrono::hours(1) - std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return delegate.hasEnded(); }));
    EXPECT_FALSE(r.events.contains(QStringLiteral("prepared")));
    r.release.setValue();
    // The deadline may have passed before the preparation was ever called. With calls at 0 no
    // "prepared" can come, so that counts as done too.
    ASSERT_TRUE(waitUntil([&] { return r.events.contains(QStringLiteral("prepared")) || r.calls == 0; }));
}

TEST(OrderlyQuit, AFailingPreparationStillEnds)
{
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    TarvoAppDelegate delegate(r.options());
    delegate.setPreparation([]() -> QCoro::Task<> {
        auto tick = sleepFor(std::chrono::milliseconds(1));
        co_await tick;
        // Thrown after a suspension, so the exception leaves a resumed coroutine and not the call
        // that started it.
        throw std::runtime_error("teardown failed");
    });
    delegate.requestTermination();
    ASSERT_TRUE(waitUntil([&] { return delegate.hasEnded(); }));
    EXPECT_EQ(r.events, QStringList{QStringLiteral("ended")});
}

TEST(OrderlyQuit, WindowCloseIsAQuitRequestAndTheWindowStaysWhilePreparing)
{
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    TarvoAppDelegate delegate(r.options());
    delegate.setPreparation(r.preparation());
    // A plain QObject is enough, since the close is noticed from the event sent to it. No real
    // window is needed.
    QObject window;
    delegate.watchWindowClose(&window);

    QEvent first(QEvent::Close);
    // Accepted beforehand, so the refusal checked below can only come from the delegate's
    // handling.
    first.accept();
    QCoreApplication::sendEvent(&window, &first);
    EXPECT_FALSE(first.isAccepted());
    EXPECT_TRUE(delegate.isPreparingTermination());

    // Closing again while preparing counts as the second request and ends at once, before
    // sendEvent() returns.
    QEvent second(QEvent::Close);
    QCoreApplication::sendEvent(&window, &second);
    EXPECT_TRUE(delegate.hasEnded());
    r.release.setValue();
}

TEST(OrderlyQuit, RelaunchRequestQuitsOnceWhateverElseReactsToIt)
{
    // Another receiver of the same notice (the controller) asks for the
    // quit in the same turn: the delegate adds the relaunch, not a second
    // request that would cut the teardown short.
    for (const bool otherFirst : {true, false}) {
        SCOPED_TRACE(otherFirst ? "other receiver first" : "delegate first");
        auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
        TarvoAppDelegate delegate(r.options());
        delegate.setPreparation(r.preparation());
        SystemEvents events;
        auto other = [&] { delegate.requestTermination(); };
        // Qt calls slots in the order they were connected, so the two passes put the other
        // receiver once before and once after the delegate's own connection.
        if (otherFirst)
            QObject::connect(&events, &SystemEvents::openFilesExhaustedRelaunch, &delegate, other);
        delegate.watchRelaunchRequests(events);
        if (!otherFirst)
            QObject::connect(&events, &SystemEvents::openFilesExhaustedRelaunch, &delegate, other);
        emit events.openFilesExhaustedRelaunch();
        // Lets anything queued by the notice run. Still preparing afterwards shows that no second
        // request slipped in.
        test::drainEvents();
        EXPECT_TRUE(delegate.isPreparingTermination());
        EXPECT_TRUE(delegate.relaunchesAfterQuit());
        r.release.setValue();
        ASSERT_TRUE(waitUntil([&] { return delegate.hasEnded(); }));
        EXPECT_EQ(r.events, (QStringList{QStringLiteral("preparing"), QStringLiteral("prepared"), QStringLiteral("ended")}));
    }

    // Alone, the notice starts the quit itself.
    auto rp = std::make_shared<Recorder>();
    Recorder &r = *rp;
    TarvoAppDelegate delegate(r.options());
    SystemEvents events;
    delegate.watchRelaunchRequests(events);
    emit events.openFilesExhaustedRelaunch();
    ASSERT_TRUE(waitUntil([&] { return delegate.hasEnded(); }));
    EXPECT_TRUE(delegate.relaunchesAfterQuit());
}

namespace {

// Starts the quit child and reads its progress lines.
class QuitChild {
public:
    // start() returns before the program runs, so a failed start only shows when waitForLine()
    // returns false.
    QuitChild(const char *mode, const char *limitMs)
    {
        m_process.start(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/lifecycle_child"),
                        {QStringLiteral("quit"), QString::fromLatin1(mode), QString::fromLatin1(limitMs)});
    }
    // A failed ASSERT leaves the test early, perhaps with the child still blocked, so it is killed
    // and reaped here.
    ~QuitChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Reads what has arrived before each wait. The 60 seconds apply to each wait, not to the whole
    // call. A wait also fails when the child has ended, hence the last look at the output.
    bool waitForLine(const QByteArray &line)
    {
        while (!lines().contains(line)) {
            if (!m_process.waitForReadyRead(60'000))
                return lines().contains(line);
        }
        return true;
    }
    // Keeps all output so far and splits it anew at each call, so a line that arrived in pieces is
    // whole once its rest is read.
    QList<QByteArray> lines()
    {
        m_output += m_process.readAllStandardOutput();
        QList<QByteArray> out = m_output.split('\n');
        out.removeAll(QByteArray());
        return out;
    }
    // Needs a running child: processId() is 0 otherwise, and kill() takes 0 to mean the caller's
    // own process group.
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    bool finishes() { return m_process.waitForFinished(60'000); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

TEST(OrderlyQuitProcess, EachWayOfEndingEndsTheProcess)
{
    const struct {
        const char *name;
        const char *mode;
        const char *limitMs;
        int firstSignal;
        bool secondSignal;
        QList<QByteArray> lines;
    } cases[] = {
        {"SIGTERM, preparation finishes", "finish", "3600000", SIGTERM, false,
         {"ready", "preparing", "prepared", "ended"}},
        {"SIGINT, preparation finishes", "finish", "3600000", SIGINT, false, {"ready", "preparing", "prepared", "ended"}},
        // A worker blocked for ever in the preparation: the limit ends it.
        {"limit passes, worker blocked", "hang", "50", SIGTERM, false, {"ready", "preparing", "ended"}},
        // No limit to speak of: only the second request can end it.
        {"second request", "hang", "3600000", SIGTERM, true, {"ready", "preparing", "ended"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QuitChild child(c.mode, c.limitMs);
        ASSERT_TRUE(child.waitForLine("ready"));
        child.signal(c.firstSignal);
        // The second signal must fall within the preparation, so it waits for this line.
        ASSERT_TRUE(child.waitForLine("preparing"));
        if (c.secondSignal)
            child.signal(SIGTERM);
        ASSERT_TRUE(child.finishes()) << "the process did not end";
        // A process killed by an unhandled signal would be reported as CrashExit, so this shows
        // that the child handled it and left by itself.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(child.lines(), c.lines);
    }
}

TEST(OrderlyQuitProcess, RelaunchStartsTheProgramAgainAfterTheQuit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("pids"));
    QProcess first;
    first.start(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/lifecycle_child"), {QStringLiteral("relaunch"), record});
    ASSERT_TRUE(first.waitForStarted());
    // Read while the process is known to have started, because processId() returns 0 once it has
    // finished.
    const qint64 firstPid = first.processId();
    ASSERT_TRUE(first.waitForFinished(60'000));
    EXPECT_EQ(first.exitCode(), 0);
    // A file that cannot be opened yet counts as an empty list, so the polling below simply tries
    // again.
    auto pids = [&] {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    };
    // The relaunched program is not a child of this QProcess, so its start can only be seen from
    // the line it adds to the file.
    ASSERT_TRUE(waitUntil([&] { return pids().size() >= 2; }, std::chrono::seconds(60)));
    const QList<QByteArray> seen = pids();
    EXPECT_EQ(seen.size(), 2);
    EXPECT_NE(seen.at(0), seen.at(1));
    EXPECT_EQ(seen.at(0).toLongLong(), firstPid);
}
