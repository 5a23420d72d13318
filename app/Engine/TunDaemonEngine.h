#pragma once

#include "TarvoMacCore/ReferenceDate.h"
#include "app/Engine/CoreEngine.h"
#include "app/Engine/ProbeProcessRunner.h"
#include "app/Engine/TunDaemonClient.h"
#include "app/Engine/TunProbeSpec.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tarvo {

class Clock;

// The one CoreEngine: session requests become control-socket commands. Its
// state lives on the main thread and changes only between suspension points,
// so operations may interleave while a request is in flight; the later
// writer wins.
class TunDaemonEngine final : public CoreEngine {
public:
    // Per command, in seconds; each bounds its whole exchange.
    struct Timeouts {
        double start = 90;
        double stop = 90;
        double status = 10;              // reading the session
        double ensureStoppedStatus = 90; // the status before making sure the tunnel is stopped
    };

    struct Settings {
        QString socketPath;
        uid_t expectedPeerUid = 0;
        QString daemonExecutablePath;
        QUrl connectivityCheckURL;
        // Where probe request files go; the runtime directory when empty
        // (TarvoStoragePaths::runtimeDirectory()).
        QString temporaryDirectory;
        const Clock *clock = nullptr;                     // the system clock when unset
        // Started after a session comes up; the geo updater by default.
        std::function<void(const TunDaemonClient &)> scheduleGeoUpdate;
        // Ends what scheduleGeoUpdate started, for good (the quit).
        std::function<void()> stopGeoUpdates;
        // Receives the probe results so far; the latency progress file by default.
        ProbeProcessRunner::ProgressSink progressSink;
        // The sink is called at most this often while results come (and once
        // at the end): the controller reads the file on the same period.
        std::chrono::milliseconds progressInterval{200};
        // A probe run may take this long per node plus the base, at most the cap.
        std::chrono::milliseconds probeBoundPerNode{std::chrono::seconds(8)};
        std::chrono::milliseconds probeBoundBase{std::chrono::seconds(10)};
        std::chrono::milliseconds probeBoundMax{std::chrono::minutes(5)};
        std::chrono::milliseconds directProbeTimeout{std::chrono::seconds(8)};
        Timeouts timeouts;

        // The product's values: build settings, the system clock, the geo
        // updater and the latency progress file.
        static Settings defaults();
    };

    static constexpr int probeNodeTimeoutSeconds = 8;

    TunDaemonEngine();
    explicit TunDaemonEngine(Settings settings);

    // Removes the request files that probes of killed processes left where
    // these settings put them; a live probe's file is kept. For the launch.
    static int removeStaleProbeRequests(const Settings &settings);
    ~TunDaemonEngine() override;

    QCoro::Task<TunnelStatusSnapshot> connect(TunnelRuntimeConfiguration configuration) override;
    QCoro::Task<TunnelStatusSnapshot> disconnect(bool manageHoldoff) override;
    QCoro::Task<bool> ensureTunnelStopped(bool manageHoldoff) override;
    // Nothing to interrupt: a "start" in flight cannot be called back over
    // the socket, and the controller's watchdog stops the session afterwards.
    QCoro::Task<> interruptConnect(bool manageHoldoff) override;
    QCoro::Task<QList<LatencyMeasurement>> testLatency(QList<NodeItem> nodes, CompactText rawSubscription,
                                                       TunnelMode mode,
                                                       std::optional<QString> preserveActiveNode) override;
    // The daemon's diagnostics are read from its file by the controller;
    // the engine has none of its own and answers an empty list.
    QCoro::Task<QList<DiagnosticLogEntry>> fetchDiagnostics() override;
    QCoro::Task<TunnelStatusSnapshot> fetchSessionSnapshot() override;
    // Stops the running daemon probe run and waits until it is reaped and
    // its request file removed; the test then ends with what it measured.
    QCoro::Task<> endLatencyProbe() override;
    // No geo update is scheduled or staged from now on.
    void beginQuit() override;
    QCoro::Task<TunnelStatusSnapshot> reloadConfiguration(TunnelRuntimeConfiguration configuration) override;
    // The daemon keeps its session across sleep; always `notAttempted`.
    QCoro::Task<WakeSessionRepairOutcome> attemptWakeSessionRepair() override;

    // Read-only views of the session state, for tests and logs.
    std::optional<ReferenceDate> connectedSince() const;
    std::optional<QString> activeTag() const;
    std::optional<TunProbeSpec> probe() const;
    bool probeInFlight() const;
    const TunDaemonClient &client() const;

    // The probe run's bound for this many requested nodes.
    std::chrono::milliseconds probeBound(qsizetype nodeCount) const;

private:
    struct Shared;
    static QCoro::Task<TunnelStatusSnapshot> connectWith(std::shared_ptr<Shared> s,
                                                         TunnelRuntimeConfiguration configuration);
    static QCoro::Task<LatencyMeasurement> probeSelectedNode(std::shared_ptr<Shared> s, NodeItem node);
    static std::chrono::milliseconds probeBoundFor(const Settings &settings, qsizetype nodeCount);

    std::shared_ptr<Shared> d;
};

} // namespace tarvo
