#include "platform/Concurrency/DetachedWork.h"

#include <QThreadPool>

namespace tarvo {

QThreadPool *blockingWorkPool()
{
    // Kept for the life of the process; its threads may still be inside a
    // blocking call when the application object goes away.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("TarvoBlockingWork"));
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return pool;
}

namespace detail {
void startOnBlockingPool(std::function<void()> work)
{
    armShutdownGate();
    blockingWorkPool()->start(std::move(work));
}
} // namespace detail

} // namespace tarvo
