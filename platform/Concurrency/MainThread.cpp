#include "platform/Concurrency/MainThread.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>

namespace tarvo {
namespace {

// Posting happens under this lock, and closing takes it, so no post can race
// with the application object's destructor.
struct Gate {
    std::mutex mutex;
    QCoreApplication *app = nullptr; // the application the gate is armed for
    bool closed = false;             // that application is being destroyed
};

Gate &gate()
{
    static Gate *g = new Gate; // never destroyed: workers may post at exit
    return *g;
}

void closeGate()
{
    std::lock_guard lock(gate().mutex);
    gate().closed = true;
}

std::atomic<std::uint64_t> epoch{1};

// Needs the gate's lock held.
void armLocked(Gate &g, QCoreApplication *app)
{
    if (g.app == app)
        return;
    g.app = app;
    // Post routines run first thing in ~QCoreApplication, while the object
    // is still whole. Its destroyed() comes after instance() is already
    // null, so from then on that check suffices and a later application
    // object arms the gate again.
    qAddPostRoutine(closeGate);
    QObject::connect(app, &QObject::destroyed, [] {
        std::lock_guard relock(gate().mutex);
        gate().app = nullptr;
        gate().closed = false;
    });
}

} // namespace

namespace detail {
void armShutdownGate()
{
    Gate &g = gate();
    std::lock_guard lock(g.mutex);
    if (QCoreApplication *app = QCoreApplication::instance(); app && !g.closed)
        armLocked(g, app);
}
} // namespace detail

void postToMainThread(std::function<void()> fn)
{
    Gate &g = gate();
    std::lock_guard lock(g.mutex);
    if (g.closed)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    armLocked(g, app);
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

std::uint64_t resumptionEpoch()
{
    return epoch.load(std::memory_order_acquire);
}

void advanceResumptionEpoch()
{
    epoch.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace tarvo
