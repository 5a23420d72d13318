#pragma once

#include "TarvoMacCore/ReferenceDate.h"
#include "app/Engine/TunDaemonClient.h"
#include "platform/Concurrency/TaskHandle.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

class Clock;

// Keeps the daemon's two geo data lists fresh: shortly after a session comes
// up, when any list was last tried a week ago or more, every list is checked
// (HEAD and ETag), downloaded and staged with "queue_geo". Runs in the
// background on the main thread's event loop (the network is asynchronous;
// the Base64 step and the control request run off it), one run at a time,
// and never fails its caller: its outputs are the staged lists, its state
// file and process log lines.
class GeoUpdateManager {
public:
    struct Source {
        QString name;
        QUrl url;
        qint64 minimumBytes = 0;
    };

    struct SourceState {
        std::optional<QString> etag;
        ReferenceDate lastAttempt;
        bool operator==(const SourceState &) const = default;
    };
    using StateMap = QMap<QString, SourceState>;

    struct Settings {
        QList<Source> sources;
        // Empty: no folder could be determined, and runs are skipped.
        QString stateDirectory;
        std::chrono::milliseconds delayAfterConnect{std::chrono::seconds(5)};
        double minimumAgeSeconds = 604'800;
        std::chrono::milliseconds headTimeout{std::chrono::seconds(60)};
        // The download ends when the server sends nothing for this long.
        std::chrono::milliseconds downloadInactivityTimeout{std::chrono::seconds(60)};
        qint64 maximumDownloadBytes = 64LL * 1024 * 1024;
        double queueGeoTimeout = 180;
        const Clock *clock = nullptr; // the system clock when unset
        // Process log lines; the system log when unset.
        std::function<void(const QString &)> log;

        // geosite then geoip from the build settings, the user's geo folder.
        static Settings defaults();
    };

    explicit GeoUpdateManager(Settings settings);
    // Copies share one state, guard included.
    GeoUpdateManager(const GeoUpdateManager &) = default;
    GeoUpdateManager &operator=(const GeoUpdateManager &) = default;
    ~GeoUpdateManager();

    // The process-wide updater the engine schedules.
    static GeoUpdateManager &shared();

    // Returns at once; the run starts after the delay. The handle is for
    // tests; the engine never waits for it.
    TaskHandle<void> scheduleAfterConnect(const TunDaemonClient &client);
    // The application quits: from now on nothing is staged. A pending run
    // ends without starting; a run under way sends no "queue_geo" and does
    // not count as an attempt. For good.
    void stop();
    bool isStopped() const;
    // One guarded run over all sources when any is due; never fails.
    QCoro::Task<> refreshIfDue(TunDaemonClient client);
    // One source; never fails.
    QCoro::Task<> refresh(TunDaemonClient client, Source source);

    bool isRefreshInFlight() const;
    QString stateFilePath() const;
    const Settings &settings() const;

    // The state file: reading is all-or-nothing (anything off reads empty);
    // writes are atomic and their failures ignored.
    StateMap readState() const;
    void persist(const StateMap &state) const;
    void store(const QString &name, const std::optional<QString> &etag) const;
    void markAttempt(const QString &name) const;

    static std::optional<StateMap> decodeState(const QByteArray &bytes);
    static QByteArray encodeState(const StateMap &state);

    struct Shared;

private:
    std::shared_ptr<Shared> d;
};

} // namespace tarvo
