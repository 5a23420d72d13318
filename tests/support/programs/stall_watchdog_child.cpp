// Arms the main-thread stall watchdog with scaled-down intervals and then
// really stalls (or not) its main thread, for the watchdog's tests.
//
//   stall_watchdog_child <data-base|-> stall|healthy|disarmed
//
// "-" runs without any data location. Exits 70 when the watchdog trips. A
// stall lasts until the watchdog ends it, however slow the machine (the
// parent bounds the wait); the disarmed stall and the healthy run end by
// themselves with 0 when nothing tripped.

#include "app/Controller/MainThreadStallWatchdog.h"
#include "TarvoMacCore/TarvoStoragePaths.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace tarvo;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || (qstrcmp(argv[2], "stall") != 0 && qstrcmp(argv[2], "healthy") != 0
                      && qstrcmp(argv[2], "disarmed") != 0)) {
        std::fprintf(stderr, "usage: stall_watchdog_child <data-base|-> stall|healthy|disarmed\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    TarvoStoragePaths::setBaseDirectoryForTesting(base == QLatin1String("-") ? QString() : base);
    const QByteArray mode = argv[2];

    MainThreadStallWatchdog::Settings settings = MainThreadStallWatchdog::Settings::product();
    settings.heartbeatInterval = std::chrono::milliseconds(20);
    settings.checkInterval = std::chrono::milliseconds(20);
    settings.stallSeconds = 0.3;
    // Serving its loop, the main thread of a loaded machine may still wait
    // for a core now and then: the healthy run allows more, and runs longer.
    if (mode == "healthy")
        settings.stallSeconds = 1.0;
    MainThreadStallWatchdog::configure(settings);

    MainThreadStallWatchdog::Arm arm = MainThreadStallWatchdog::arm(QStringLiteral("connect"));
    if (mode == "disarmed")
        arm.release();
    if (mode == "healthy") {
        // The main thread serves its loop: the heartbeat keeps the stamp fresh.
        QTimer::singleShot(3000, &app, [] { QCoreApplication::exit(0); });
        return app.exec();
    }
    if (mode == "disarmed") {
        // A real stall of the main thread, well past the bound, with nothing
        // armed to trip on it.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 0;
    }
    // A real stall of the main thread that only the watchdog ends.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
