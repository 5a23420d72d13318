#pragma once

#include "app/Controller/Timings.h"
#include "app/Models/AppSnapshot.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tarvo {

class ApplicationTermination;
class ClipboardTextSource;
class Clock;
class ConnectivityProbe;
class CoreEngine;
class DaemonUninstallRunner;
class DeviceTimeDiagnosis;
class PreferencesStore;
class PreferredLanguages;
class SubscriptionImporter;
class SystemEvents;

// What the controller is built from. The entry fills it with the Linux
// implementations; tests with doubles. Shared pointers, because the
// controller's flows may outlive the controller object by the rest of
// their run.
struct AppViewModelDependencies {
    std::shared_ptr<PreferencesStore> preferences;  // the user defaults; required
    // The stored snapshot as read ahead over `preferences` (AppStatePreload),
    // taken once as the controller is built; read then when empty.
    std::function<AppSnapshot()> storedSnapshot;
    std::shared_ptr<CoreEngine> engine;             // required
    std::shared_ptr<SubscriptionImporter> importer; // over `preferences` when empty
    std::shared_ptr<const ClipboardTextSource> clipboard;
    std::shared_ptr<ApplicationTermination> termination;
    std::shared_ptr<const PreferredLanguages> languages;
    // The network-service removal; without a runner the removal reports its
    // script as missing.
    std::shared_ptr<DaemonUninstallRunner> uninstallRunner;
    QString uninstallScriptPath;
    // Whether an open-file recovery asked for a reconnect (consumes the
    // request); no reconnect when empty.
    std::function<bool()> consumeReconnectRequest;
    std::shared_ptr<ConnectivityProbe> connectivityProbe;
    QUrl connectivityCheckURL;
    std::shared_ptr<const Clock> clock;                     // the system clock when empty
    std::shared_ptr<const DeviceTimeDiagnosis> deviceTime; // the build's probe servers when empty
    QPointer<SystemEvents> systemEvents;
    // The main-thread stall watchdog; MainThreadStallWatchdog when empty.
    // Each arm is disarmed once, by the flow that armed it.
    std::function<void(const QString &reason)> armStallWatchdog;
    std::function<void()> disarmStallWatchdog;
    QString tunnelDiagnosticsFileName = QStringLiteral("tunnel-diagnostics.json");
    Timings timings;
};

} // namespace tarvo
