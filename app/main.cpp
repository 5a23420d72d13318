#include "app/MainWindow.h"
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

    tarvo::MainWindow window;
    tarvo::TerminationSignalNotifier termination;
    QObject::connect(&termination, &tarvo::TerminationSignalNotifier::terminationRequested, &window,
                     [&window](int) { window.close(); });
    window.show();
    return app.exec();
}
