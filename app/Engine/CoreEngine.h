#pragma once

#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "TarvoMacCore/TunnelMode.h"
#include "TarvoMacCore/TunnelRuntimeConfiguration.h"
#include "TarvoMacCore/TunnelStatusSnapshot.h"
#include "app/Engine/WakeSessionRepairOutcome.h"
#include "app/Models/LatencyMeasurement.h"
#include "app/Models/NodeItem.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

// The controller's interface to the tunnel engine. Called and awaited on the
// main thread; arguments are taken by value because the operations suspend.
class CoreEngine {
public:
    virtual ~CoreEngine();

    // Throws TunDaemonError or TunDaemonEngineError.
    virtual QCoro::Task<TunnelStatusSnapshot> connect(TunnelRuntimeConfiguration configuration) = 0;
    // Throws TunDaemonError.
    virtual QCoro::Task<TunnelStatusSnapshot> disconnect(bool manageHoldoff) = 0;
    // True when a running tunnel was found and told to stop. Never throws.
    virtual QCoro::Task<bool> ensureTunnelStopped(bool manageHoldoff) = 0;
    virtual QCoro::Task<> interruptConnect(bool manageHoldoff) = 0;
    // Never throws.
    virtual QCoro::Task<QList<LatencyMeasurement>> testLatency(QList<NodeItem> nodes, CompactText rawSubscription,
                                                               TunnelMode mode,
                                                               std::optional<QString> preserveActiveNode) = 0;
    virtual QCoro::Task<QList<DiagnosticLogEntry>> fetchDiagnostics() = 0;
    // Never throws: an unreachable daemon reads as idle.
    virtual QCoro::Task<TunnelStatusSnapshot> fetchSessionSnapshot() = 0;
    // Throws like connect().
    virtual QCoro::Task<TunnelStatusSnapshot> reloadConfiguration(TunnelRuntimeConfiguration configuration) = 0;
    virtual QCoro::Task<WakeSessionRepairOutcome> attemptWakeSessionRepair() = 0;
    // Ends a running latency probe at once (the quit) and waits for it to be
    // gone. Nothing to end by default.
    virtual QCoro::Task<> endLatencyProbe();
    // The application quits: from now on the engine sends nothing of its own
    // accord (the geo lists' staging); the requests it is asked for still go
    // out. Nothing by default.
    virtual void beginQuit();
};

} // namespace tarvo
