#include "app/Controller/MacOpenFileLimit.h"
#include "app/TarvoAppDelegate.h"
#include "app/Views/MainWindow.h"
#include "platform/SystemLog.h"
#include "platform/gui/QtActivationEvents.h"
#include "platform/linux/LogindWakeEvents.h"
#include "platform/linux/SyslogSystemLog.h"
#include "platform/linux/TerminationSignalNotifier.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

#include <csignal>

int main(int argc, char **argv)
{
    // A daemon that closes its socket mid-write must give EPIPE, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything opens files; again once launching has finished.
    tarvo::MacOpenFileLimit::raise();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarvoTun"));
    QApplication::setOrganizationName(QStringLiteral("Tarvo"));

    // The Linux implementations are chosen here and nowhere else.
    tarvo::SystemLog::installSink(&tarvo::SyslogSystemLog::write);

    // --- Lifecycle: system events, the deferred quit and its triggers.
    QApplication::setDesktopFileName(QStringLiteral("tarvo-tun"));
    // Closing the window asks for the orderly quit; the delegate ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    tarvo::SystemEvents &systemEvents = tarvo::MacOpenFileLimit::processEvents();
    tarvo::QtActivationEvents activationEvents(systemEvents);
    tarvo::LogindWakeEvents wakeEvents(systemEvents);
    tarvo::TarvoAppDelegate delegate;
    tarvo::TerminationSignalNotifier termination;
    delegate.watchTerminationSignals(termination);
    delegate.watchRelaunchRequests(systemEvents);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager &) { delegate.requestTermination(); });
    QTimer::singleShot(0, &delegate, [] { tarvo::MacOpenFileLimit::raise(); });
    // --- end of the lifecycle block

    tarvo::MainWindow window;
    delegate.watchWindowClose(&window);
    window.show();
    const int status = app.exec();
    delegate.finishProcess(status);
}
