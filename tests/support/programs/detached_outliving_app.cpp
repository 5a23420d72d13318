// Starts blocking work that ends only after the application object is gone,
// as a blocking engine call can at quit. Prints "dropped" and exits 0 when the
// late resumption was dropped; a resumption, an assertion or a touch of the
// destroyed object fails it.
#include "platform/Concurrency/DetachedWork.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    std::atomic<bool> release{false};
    bool resumed = false;
    auto *app = new QCoreApplication(argc, argv);

    auto body = [&]() -> QCoro::Task<> {
        auto work = [&release] {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        auto running = tarvo::runDetached(std::move(work));
        co_await running;
        resumed = true;
    };
    // Stays suspended for good when the gate works; its frame is never freed.
    auto *task = new QCoro::Task<>(body());

    delete app;
    release = true;
    tarvo::blockingWorkPool()->waitForDone();
    (void)task;
    std::printf(resumed ? "resumed\n" : "dropped\n");
    return resumed ? 1 : 0;
}
