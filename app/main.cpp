#include "app/Controller/AppViewModel.h"
#include "app/Controller/MacOpenFileLimit.h"
#include "app/Controller/NetworkConnectivityProbe.h"
#include "app/Controller/Timings.h"
#include "app/Engine/TunDaemonEngine.h"
#include "app/Persistence/AppStatePreload.h"
#include "app/Services/ForeignAppSystemEnvironment.h"
#include "app/TarvoAppDelegate.h"
#include "app/Views/DesktopIdentity.h"
#include "app/Views/ImportSubscriptionSheet.h"
#include "app/Views/MainWindow.h"
#include "app/Views/SettingsSheet.h"
#include "platform/SystemEvents.h"
#include "platform/SystemLog.h"
#include "platform/gui/QtActivationEvents.h"
#include "platform/gui/QtCameraFrameSource.h"
#include "platform/gui/QtClipboardTextSource.h"
#include "platform/linux/DesktopSettingsOpener.h"
#include "platform/linux/EnvironmentPreferredLanguages.h"
#include "platform/linux/FilePreferencesStore.h"
#include "platform/linux/LinuxCameraAccess.h"
#include "platform/linux/LogindWakeEvents.h"
#include "platform/linux/PkexecDaemonUninstallRunner.h"
#include "platform/linux/SyslogSystemLog.h"
#include "platform/linux/TerminationSignalNotifier.h"
#include "platform/linux/XdgInstalledApplicationLookup.h"
#include "TarvoMacCore/LocalizedText.h"

#include "TarvoBuildSettings.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

#include <csignal>

namespace {

// Something the entry owns, handed to the controller without ownership.
template <typename T>
std::shared_ptr<T> unowned(T &object)
{
    // The deleter does nothing, so the object must outlive every copy of the pointer. The delegate
    // and the uninstall runner do outlive the controller, being declared before it.
    return std::shared_ptr<T>(&object, [](T *) {});
}

} // namespace

int main(int argc, char **argv)
{
    // A daemon that closes its socket mid-write must give EPIPE, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything opens files; again once launching has finished.
    tarvo::MacOpenFileLimit::raise();
    // The stored state is read from here on, beside the set-up below; the
    // controller takes it as it is built.
    const auto preferences = std::make_shared<tarvo::FilePreferencesStore>(tarvo::FilePreferencesStore::defaultLocation());
    const auto storedState = std::make_shared<tarvo::AppStatePreload>(preferences);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarvoTun"));
    QApplication::setOrganizationName(QStringLiteral("Tarvo"));
    // The desktop entry's name and the product icon, before the window is made.
    tarvo::DesktopIdentity::apply();
    // Closing the window asks for the orderly quit; the delegate ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before any text is looked up; the controller reads the same languages.
    const auto languages = std::make_shared<tarvo::EnvironmentPreferredLanguages>();
    tarvo::installTranslations(tarvo::translationLanguage(languages->preferredLanguages()));

    // The Linux implementations are chosen here and nowhere else.
    tarvo::SystemLog::installSink(&tarvo::SyslogSystemLog::write);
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

    // While the stored state may still be read.
    tarvo::MainWindow::prepareText();

    // The one controller, made before the window.
    tarvo::PkexecDaemonUninstallRunner uninstallRunner;
    tarvo::AppViewModelDependencies deps;
    deps.preferences = preferences;
    deps.storedSnapshot = [storedState] { return storedState->take(); };
    // The probe hands its results on as often as the controller reads them.
    auto engineSettings = tarvo::TunDaemonEngine::Settings::defaults();
    engineSettings.progressInterval =
        std::chrono::duration_cast<std::chrono::milliseconds>(deps.timings.latencyProgressPoll);
    // A request file holds the probe accounts' passwords: one a killed run
    // left behind goes now.
    tarvo::TunDaemonEngine::removeStaleProbeRequests(engineSettings);
    deps.engine = std::make_shared<tarvo::TunDaemonEngine>(std::move(engineSettings));
    deps.clipboard = unowned<const tarvo::ClipboardTextSource>(tarvo::QtClipboardTextSource::shared());
    deps.termination = unowned<tarvo::ApplicationTermination>(delegate);
    deps.languages = languages;
    deps.uninstallRunner = unowned<tarvo::DaemonUninstallRunner>(uninstallRunner);
    deps.uninstallScriptPath = QString::fromUtf8(TarvoBuildSettings::uninstallScriptPath);
    deps.consumeReconnectRequest = [] { return tarvo::MacOpenFileLimit::consumeReconnectRequest(); };
    deps.connectivityProbe = std::make_shared<tarvo::NetworkConnectivityProbe>();
    deps.connectivityCheckURL = QUrl(QString::fromUtf8(TarvoBuildSettings::connectivityCheckURL));
    deps.systemEvents = &systemEvents;
    tarvo::AppViewModel controller(std::move(deps));
    delegate.setPreparation([&controller] { return controller.prepareForTermination(); });

    const tarvo::Timings timings;
    tarvo::ContentView::Options options;
    options.bannerAnimationMilliseconds = int(timings.statusBannerAnimation.count());
    options.switchAnimationMilliseconds = int(timings.connectionSwitchAnimation.count());
    options.makeImportSheet = tarvo::ImportSubscriptionSheet::builder(
        {.cameraAccess = std::make_shared<tarvo::LinuxCameraAccess>(), .makeCameraSource = [] {
             return std::unique_ptr<tarvo::CameraFrameSource>(std::make_unique<tarvo::QtCameraFrameSource>());
         }});
    options.makeSettingsSheet = tarvo::SettingsSheet::builder(
        {.installedApplications = std::make_shared<tarvo::XdgInstalledApplicationLookup>(
             tarvo::XdgInstalledApplicationLookup::currentPlaces()),
         .settingsOpener = std::make_shared<tarvo::DesktopSettingsOpener>(),
         .environment = [languages] { return tarvo::currentForeignAppEnvironment(*languages); }});
    tarvo::MainWindow window(&controller, std::move(options));
    delegate.watchWindowClose(&window);
    window.show();
    const int status = app.exec();
    delegate.finishProcess(status);
}
