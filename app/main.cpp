#include "app/Controller/AppViewModel.h"
#include "app/Controller/NetworkConnectivityProbe.h"
#include "app/Engine/TunDaemonEngine.h"
#include "app/Views/MainWindow.h"
#include "platform/ApplicationTermination.h"
#include "platform/SystemEvents.h"
#include "platform/SystemLog.h"
#include "platform/gui/QtClipboardTextSource.h"
#include "platform/linux/EnvironmentPreferredLanguages.h"
#include "platform/linux/FilePreferencesStore.h"
#include "platform/linux/SyslogSystemLog.h"
#include "platform/linux/TerminationSignalNotifier.h"

#include "TarvoBuildSettings.h"

#include <QApplication>

#include <csignal>

namespace {

// Until the orderly quit path exists, a quit request closes the window.
class CloseWindowTermination final : public tarvo::ApplicationTermination {
public:
    explicit CloseWindowTermination(QWidget &window) : m_window(&window) {}
    void requestTermination() override
    {
        if (m_window)
            m_window->close();
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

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
    tarvo::SystemEvents systemEvents;

    tarvo::AppViewModelDependencies deps;
    deps.preferences = std::make_shared<tarvo::FilePreferencesStore>(tarvo::FilePreferencesStore::defaultLocation());
    deps.engine = std::make_shared<tarvo::TunDaemonEngine>();
    deps.clipboard = std::shared_ptr<const tarvo::ClipboardTextSource>(&tarvo::QtClipboardTextSource::shared(),
                                                                       [](const tarvo::ClipboardTextSource *) {});
    deps.termination = std::make_shared<CloseWindowTermination>(window);
    deps.languages = std::make_shared<tarvo::EnvironmentPreferredLanguages>();
    deps.uninstallScriptPath = QString::fromUtf8(TarvoBuildSettings::uninstallScriptPath);
    deps.connectivityProbe = std::make_shared<tarvo::NetworkConnectivityProbe>();
    deps.connectivityCheckURL = QUrl(QString::fromUtf8(TarvoBuildSettings::connectivityCheckURL));
    deps.systemEvents = &systemEvents;
    tarvo::AppViewModel controller(std::move(deps));

    tarvo::TerminationSignalNotifier termination;
    QObject::connect(&termination, &tarvo::TerminationSignalNotifier::terminationRequested, &window,
                     [&window](int) { window.close(); });
    window.show();
    controller.bootstrapOnLaunchIfNeeded();
    return app.exec();
}
