#include "app/Views/MainWindow.h"
#include "platform/SystemLog.h"
#include "platform/linux/SyslogSystemLog.h"
#include "platform/linux/TerminationSignalNotifier.h"

#include <QApplication>

#include <csignal>

int main(int argc, char **argv)
{
    // A daemon that closes its socket mid-write must give EPIPE, not kill us.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarvoTun"));
    QApplication::setOrganizationName(QStringLiteral("Tarvo"));

    // The Linux implementations are chosen here and nowhere else.
    tarvo::SystemLog::installSink(&tarvo::SyslogSystemLog::write);

    tarvo::MainWindow window;
    tarvo::TerminationSignalNotifier termination;
    QObject::connect(&termination, &tarvo::TerminationSignalNotifier::terminationRequested, &window,
                     [&window](int) { window.close(); });
    window.show();
    return app.exec();
}
