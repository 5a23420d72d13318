// The controller's saves, written off the main thread: their order behind a
// writer that is held, the quit that waits for the last one, and a failed
// save that leaves the older state in place.

#include "ControllerFixture.h"

#include "TarvoMacCore/LocalizedText.h"

#include <condition_variable>
#include <mutex>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// Preferences whose snapshot writes can be held (the writer blocks until
// released) or refused, recording the mode of each snapshot written.
class HeldPreferences final : public PreferencesStore {
public:
    // The inner store is shared with the fixture, which can therefore look at what has really been
    // written while this wrapper is blocking.
    explicit HeldPreferences(std::shared_ptr<InMemoryPreferencesStore> inner) : m_inner(std::move(inner)) {}

    // Reads and text writes pass straight through without the lock, so a held writer does not stop
    // the main thread from loading.
    std::optional<QByteArray> data(const QString &key) const override { return m_inner->data(key); }
    std::optional<QString> string(const QString &key) const override { return m_inner->string(key); }
    bool setString(const QString &key, const QString &value) override { return m_inner->setString(key, value); }
    bool remove(const QString &key) override { return m_inner->remove(key); }
    // Blocks the calling thread while held. The saves must therefore come from another thread:
    // were the main thread to wait here, it could never reach release().
    bool setData(const QString &key, const QByteArray &value) override
    {
        // Other keys are neither held nor counted, so waiting() and writtenModes() speak of
        // snapshots alone.
        if (key != QLatin1String("tarvo.snapshot"))
            return m_inner->setData(key, value);
        // A unique_lock, because the wait has to give up the mutex while it sleeps; hold(),
        // release() and waiting() could not get in otherwise.
        std::unique_lock lock(m_mutex);
        // Raised before the wait, so a count of 1 tells a test that the writer is blocked here.
        // With the gate open the lock is not given up in between, and nobody sees the count
        // change.
        ++m_waiting;
        // The condition is tested before sleeping and after each wake-up, so an open gate lets the
        // writer straight through and a spurious wake-up does not.
        m_changed.wait(lock, [&] { return !m_held; });
        --m_waiting;
        // Read after the wait, so the setting at the moment of release counts. A refused snapshot
        // is not added to the modes and leaves the inner store untouched.
        if (m_refuse)
            return false;
        // The mode is read from the bytes themselves. Recording and writing happen under one lock,
        // so the list has the order in which the snapshots reached the store.
        m_writtenModes.append(AppSnapshot::fromJsonBytes(value).mode);
        return m_inner->setData(key, value);
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            // The lock ends with the inner block, before the notification, so a woken writer can
            // take the mutex at once.
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    void setRefusing(bool refuse)
    {
        std::lock_guard lock(m_mutex);
        m_refuse = refuse;
    }
    int waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // Returns a copy made under the lock, since the writer's thread may append to the list at any
    // time.
    QList<TunnelMode> writtenModes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writtenModes;
    }

private:
    std::shared_ptr<InMemoryPreferencesStore> m_inner;
    // Mutable so that the const getters can lock it too.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // The gate starts open, so building the controller is not blocked; a test calls hold() when it
    // is ready.
    bool m_held = false;
    bool m_refuse = false;
    int m_waiting = 0;
    QList<TunnelMode> m_writtenModes;
};

class SaveQueueTest : public ControllerTest {
protected:
    // The starting record is stored through the plain store, then the controller is given the
    // wrapper around that same store. Nothing is held yet when this returns.
    AppViewModel &makeHeld()
    {
        storeWithSubscription();
        AppViewModelDependencies deps = dependencies();
        deps.preferences = held;
        controller = std::make_unique<AppViewModel>(deps);
        return *controller;
    }
    // What the store holds right now, without waiting for the queue.
    AppSnapshot onDisk() const { return AppStateStore(*preferences).load(); }
    // Lets a held writer go, also when an expectation failed first.
    ~SaveQueueTest() override { held->release(); }

    // Initialised after the base fixture, so preferences exists by then. The destructor above
    // releases the writer before the base and its controller are destroyed.
    std::shared_ptr<HeldPreferences> held = std::make_shared<HeldPreferences>(preferences);
};

} // namespace

// Three saves end as two writes: the first is already in the writer's hands, and of the two that
// wait the newer replaces the older. All three completions still report success.
TEST_F(SaveQueueTest, SavesAreWrittenInOrderBehindAHeldWriterAndTheNewestWaitingOneWins)
{
    AppViewModel &vm = makeHeld();
    ASSERT_EQ(vm.mode(), TunnelMode::rule);
    held->hold();
    core().setMode(TunnelMode::global);
    const Completion<bool> first = core().persist();
    // Needed before saving again. While the first save was still queued, a later one could replace
    // it, and global would be missing from the written modes.
    ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));

    // Two more saves wait behind it; the main thread goes on meanwhile.
    core().setMode(TunnelMode::rule);
    const Completion<bool> second = core().persist();
    // The second and third saves carry the same mode, so this line is what shows that the newest
    // state was the one written.
    core().appendDiagnostic(DiagnosticCategory::app, QStringLiteral("after the held save"));
    const Completion<bool> third = core().persist();
    drainEvents();
    EXPECT_FALSE(core().savesSettled());
    EXPECT_EQ(onDisk().mode, TunnelMode::rule) << "nothing written yet: the first save is held";
    EXPECT_FALSE(first.isSet());

    held->release();
    ASSERT_TRUE(waitUntil([&] { return core().savesSettled(); }));
    // The held save, then only the newest of the waiting ones.
    EXPECT_EQ(held->writtenModes(), QList<TunnelMode>({TunnelMode::global, TunnelMode::rule}));
    for (const Completion<bool> *c : {&first, &second, &third}) {
        ASSERT_TRUE(c->isSet());
        // The completion is passed as a parameter and so lives in the coroutine itself; the
        // temporary lambda has no captures that could be gone when it resumes. The second save
        // reports true because the third one contained its state.
        EXPECT_TRUE(runTask([](Completion<bool> done) -> QCoro::Task<bool> { co_return co_await done; }(*c)));
    }
    const AppSnapshot stored = onDisk();
    EXPECT_EQ(stored.mode, TunnelMode::rule);
    EXPECT_EQ(stored.diagnostics.first().message, QStringLiteral("after the held save"));
    EXPECT_EQ(stored.subscription, vm.subscription());
}

TEST_F(SaveQueueTest, TheQuitEndsOnlyOnceTheLastSaveIsWritten)
{
    AppViewModel &vm = makeHeld();
    held->hold();
    vm.updateMode(TunnelMode::global); // saves, as the picker does
    ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));

    QCoro::Task<> quitting = vm.prepareForTermination();
    // Gives the quit time to end too early, which the next line would notice.
    drainEvents(20);
    EXPECT_FALSE(quitting.isReady()) << "the quit must wait for the save being written";
    held->release();
    runTask(std::move(quitting));
    EXPECT_TRUE(core().savesSettled());
    EXPECT_EQ(onDisk().mode, TunnelMode::global);
}

TEST_F(SaveQueueTest, AFailedSaveLeavesTheOlderStateAndTheSameStateIsWrittenAgainLater)
{
    makeHeld();
    const AppSnapshot before = onDisk();
    held->setRefusing(true);
    core().setMode(TunnelMode::global);
    // Awaiting gives the result of this very save, so the refusal is seen here and not guessed
    // from the store.
    EXPECT_FALSE(runTask(core().persistAndAwait()));
    EXPECT_EQ(onDisk(), before) << "the older state stays whole";

    // Unchanged since the failed save, yet not taken as stored.
    held->setRefusing(false);
    // Nothing has changed in memory since the last attempt, and an unchanged state is normally
    // skipped. The failed attempt must not be remembered as stored, or this call would succeed
    // without writing.
    EXPECT_TRUE(runTask(core().persistAndAwait()));
    EXPECT_EQ(onDisk().mode, TunnelMode::global);
}

TEST_F(SaveQueueTest, AQuitRightAfterAnImportKeepsItsSuccessLines)
{
    AppViewModel &vm = makeHeld();
    core().launchBootstrapFinished = true;
    const QUrl url(QStringLiteral("https://sub.example.net/api/sub/fresh"));
    // Stands in for the download and ignores the address it is given. The address is captured by
    // value, so it does not depend on the test's local variable.
    core().subscriptionDownloadForTesting = [url](QUrl) -> QCoro::Task<SubscriptionImportResult> {
        SubscriptionImportResult result;
        result.sourceURL = url;
        result.rawContent = QByteArrayLiteral("{\"outbounds\":[]}");
        for (int n = 0; n < 3; ++n) {
            NodeItem item;
            item.id = QUuid::createUuid();
            item.name = QStringLiteral("new-%1").arg(n);
            result.nodes.append(item);
        }
        co_return result;
    };
    // The import's record is on screen and its save is being written when
    // the user quits.
    held->hold();
    vm.setImportURLText(url.toString());
    vm.importFromManualURL();
    ASSERT_TRUE(waitUntil([&] { return vm.subscription() && vm.subscription()->nodes.size() == 3; }));
    // The record is visible before its save is done; this second wait makes sure that the writer
    // is already blocked on it when the quit begins.
    ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));
    // Started as a task of its own, because waiting for the quit here would never end: it needs
    // the writer, which is released further down.
    TaskHandle<void> quitting = TaskHandle<void>::start(
        QStringLiteral("quit"), [&vm](CancellationToken) { return vm.prepareForTermination(); });
    drainEvents(20);
    held->release();
    ASSERT_TRUE(waitUntil([&] { return quitting.isFinished(); }));

    // What the quit leaves on disk, as the process ends right here.
    const QString success = localizedFormat("Subscription imported successfully, %d nodes.", "Import success notice",
                                            {QStringLiteral("3")});
    // Read as soon as the quit has finished, with no further events handled, so anything saved
    // later would count as lost.
    const AppSnapshot saved = onDisk();
    ASSERT_TRUE(saved.subscription);
    EXPECT_EQ(saved.subscription->nodes.size(), 3);
    QStringList lines;
    for (const DiagnosticLogEntry &entry : saved.diagnostics)
        lines.append(entry.category + QLatin1Char(':') + entry.message);
    EXPECT_TRUE(lines.contains(QStringLiteral("importSuccess:") + success)) << lines.join('\n').toStdString();
}

TEST_F(SaveQueueTest, AnImportWhoseDownloadEndsAfterTheQuitIsNotAdopted)
{
    AppViewModel &vm = makeHeld();
    core().launchBootstrapFinished = true;
    const std::optional<SubscriptionRecord> before = vm.subscription();
    // Copies share one state, so setting this one later wakes the download that awaits the
    // captured copy.
    Completion<void> downloaded;
    const QUrl url(QStringLiteral("https://sub.example.net/api/sub/late"));
    core().subscriptionDownloadForTesting = [url, downloaded](QUrl) -> QCoro::Task<SubscriptionImportResult> {
        co_await downloaded;
        SubscriptionImportResult result;
        result.sourceURL = url;
        result.rawContent = QByteArrayLiteral("{\"outbounds\":[]}");
        NodeItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("late");
        result.nodes.append(item);
        co_return result;
    };
    vm.setImportURLText(url.toString());
    vm.importFromManualURL();
    // Waits until the import is running with no connection operation recorded, so that the quit
    // meets nothing but the open download.
    ASSERT_TRUE(waitUntil([&] { return vm.isImporting() && !core().connectionOperationTask.isValid(); }));
    drainEvents(20);
    // The quit has to finish although the download is still pending; if it waited for it, the test
    // would hang here, as the download is released afterwards.
    runTask(vm.prepareForTermination());
    downloaded.setValue();
    ASSERT_TRUE(waitUntil([&] { return !vm.isImporting(); }));
    // The late result must change neither the record in memory nor the one on disk, even though
    // the download itself succeeded.
    EXPECT_EQ(vm.subscription(), before);
    EXPECT_EQ(onDisk().subscription, before);
}
