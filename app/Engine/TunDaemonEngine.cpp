/*
 * Turns the tunnel operations into daemon commands and remembers the session that the replies
 * describe. A connect, or a status reply that says running, fills in the start time, active tag
 * and probe accounts; a stop or a status without a running tunnel clears them, and snapshots are
 * made from what is left. Latency tests need those probe accounts: a daemon run measures the other
 * nodes, then a HEAD request times the active one. Heavy building work runs detached on copies,
 * while the shared session state is read and written only in the coroutines themselves.
 */
#include "app/Engine/TunDaemonEngine.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"

#include "TarvoBuildSettings.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/LocalizedText.h"
#include "app/Engine/GeoUpdateManager.h"
#include "platform/BoundedHeadRequest.h"
#include "platform/NetworkReplyFinished.h"
#include "app/Engine/ProbeRequestFile.h"
#include "app/Engine/SubscriptionTextError.h"
#include "app/Engine/TunDaemonEngineError.h"
#include "platform/Clock.h"
#include "platform/Concurrency/Completion.h"
#include "platform/Concurrency/DetachedWork.h"
#include "TarvoMacCore/TarvoStoragePaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

namespace tarvo {

struct TunDaemonEngine::Shared {
    // The client is built from the settings member, so settings must stay declared before client.
    explicit Shared(Settings s)
        : settings(std::move(s)), client(settings.socketPath, settings.expectedPeerUid)
    {
    }

    Settings settings;
    TunDaemonClient client;
    std::optional<ReferenceDate> connectedSince;
    std::optional<QString> activeTag;
    std::optional<TunProbeSpec> probe;
    bool probeInFlight = false;
    // The running probe's stop, and its end (the daemon run reaped and its
    // request file removed).
    std::shared_ptr<ProbeProcessRunner::StopSignal> probeStop;
    // Replaced at the start of each latency test, because a completion that already has its value
    // would let a waiter through at once.
    Completion<void> probeEnded;
    QPointer<QNetworkAccessManager> network;

    // A null clock in the settings means the system clock.
    const Clock &clock() const { return settings.clock ? *settings.clock : Clock::system(); }
    ReferenceDate now() const { return ReferenceDate::now(clock()); }

    void clearSession()
    {
        connectedSince.reset();
        activeTag.reset();
        probe.reset();
    }

    TunnelStatusSnapshot snapshot(const ConnectionState &state) const
    {
        TunnelStatusSnapshot s;
        const bool connected = state.isConnected();
        s.connectionState = state;
        s.healthStatus = connected ? HealthStatus::healthy : HealthStatus::offline;
        s.diagnosticMessage = std::nullopt;
        s.activeOutboundTag = activeTag;
        s.startupPhase = connected ? TunnelStartupPhase::ready : TunnelStartupPhase::idle;
        s.systemTunnelActive = connected;
        return s;
    }

    TunnelStatusSnapshot connectedSnapshot() const
    {
        // The fallback to the present time only matters if no start time is set; both callers make
        // sure of one first.
        return snapshot(ConnectionState::connected(connectedSince.value_or(now())));
    }
    TunnelStatusSnapshot idleSnapshot() const { return snapshot(ConnectionState::idle()); }

    void scheduleGeoUpdate() const
    {
        // A connect or status still in flight when quitting begins may finish later; the flag
        // keeps it from starting geo updates again. The hook may also be empty.
        if (settings.scheduleGeoUpdate && !quitting)
            settings.scheduleGeoUpdate(client);
    }
    bool quitting = false;

    QNetworkAccessManager *networkAccess()
    {
        // Made on the first direct measurement, so an engine that never runs one has no network
        // manager.
        if (!network)
            network = new QNetworkAccessManager();
        return network;
    }

    ~Shared()
    {
        // The manager has no parent, so it is released here. Deletion is left to its event loop
        // because the last reference to this state may be dropped by a coroutine that is just
        // ending.
        if (network)
            network->deleteLater();
    }
};

namespace {

QJsonObject command(const char *name)
{
    return QJsonObject{{QStringLiteral("cmd"), QLatin1String(name)}};
}

// The "start" command line, the document written straight from its UTF-8:
// the same bytes as the command built as a QJsonObject (members in Qt's
// order), without a UTF-16 copy of a document of megabytes.
QByteArray startLine(const TunnelRuntimeConfiguration &configuration)
{
    // A compressed document is inflated here, for this line only.
    QByteArray document;
    // Callers see one error type with a text fit for the user, and since this runs before the
    // request is made, nothing has reached the daemon.
    try {
        document = configuration.rawSubscription.utf8();
    } catch (const CompactTextError &) {
        throw SubscriptionTextError();
    }
    JsonTextWriter w;
    w.reserve(document.size() + 256);
    w.beginObject();
    // Keys are written in sorted order, as QJsonObject keeps them: cmd, dns_final_via_proxy, mode,
    // subscription, tag. A new key must go in its sorted place to keep the bytes equal.
    w.key(QLatin1StringView("cmd"));
    w.string(QStringLiteral("start"));
    w.key(QLatin1StringView("dns_final_via_proxy"));
    w.boolean(true);
    w.key(QLatin1StringView("mode"));
    // Any mode other than global is sent as rule.
    w.string(configuration.mode == TunnelMode::global ? QStringLiteral("global") : QStringLiteral("rule"));
    w.key(QLatin1StringView("subscription"));
    w.utf8String(document);
    w.key(QLatin1StringView("tag"));
    // Without a selected node the tag is sent as an empty string, not left out.
    w.string(configuration.selectedNodeName.value_or(QString()));
    w.endObject();
    QByteArray line = w.take();
    line.append('\n');
    return line;
}

// Up to this size the start line is written on the calling thread.
constexpr qsizetype inlineStartLineBytes = 4 * 1024;

// The probe request for the batch nodes: one entry per node with an account;
// when two accounts share a tag the first is used. Built outside the
// coroutines (GCC 12 mishandles initializer lists inside them).
std::pair<QByteArray, qsizetype> probeRequest(const QList<NodeItem> &batch, const TunProbeSpec &spec, const QUrl &url)
{
    // Indexing the accounts by tag first keeps the work proportional to nodes plus accounts, not
    // to their product.
    QHash<QString, TunProbeAccount> accounts;
    for (const auto &a : spec.accounts)
        if (!accounts.contains(a.tag))
            accounts.insert(a.tag, a);
    QJsonArray entries;
    // Nodes A, B and C with accounts for A and C give two entries and a count of 2. Nodes that
    // share a name each get an entry, with the same account.
    for (const auto &n : batch) {
        const auto it = accounts.constFind(n.name);
        if (it == accounts.constEnd())
            continue;
        entries.append(QJsonObject{{QStringLiteral("tag"), n.name},
                                   {QStringLiteral("port"), spec.port},
                                   {QStringLiteral("user"), it->user},
                                   {QStringLiteral("password"), it->password}});
    }
    // A count of 0 tells the caller to start no daemon run.
    if (entries.isEmpty())
        return {QByteArray(), 0};
    const QJsonObject request{{QStringLiteral("nodes"), entries},
                              {QStringLiteral("timeout"), TunDaemonEngine::probeNodeTimeoutSeconds},
                              {QStringLiteral("url"), url.toString()}};
    return {JsonCoding::compactBytes(request), entries.size()};
}

} // namespace

TunDaemonEngine::Settings TunDaemonEngine::Settings::defaults()
{
    Settings s;
    s.socketPath = QString::fromUtf8(TarvoBuildSettings::daemonSocketPath);
    s.expectedPeerUid = 0;
    s.daemonExecutablePath = QString::fromUtf8(TarvoBuildSettings::daemonExecutablePath);
    s.connectivityCheckURL = QUrl(QString::fromUtf8(TarvoBuildSettings::connectivityCheckURL));
    // The geo and progress hooks are plain functions in the settings, so an engine given other
    // settings does not touch these shared objects.
    s.scheduleGeoUpdate = [](const TunDaemonClient &client) { GeoUpdateManager::shared().scheduleAfterConnect(client); };
    s.stopGeoUpdates = [] { GeoUpdateManager::shared().stop(); };
    s.progressSink = [](const ProbeProcessRunner::Results &results) { LatencyProgressStore::write(results); };
    return s;
}

TunDaemonEngine::TunDaemonEngine() : TunDaemonEngine(Settings::defaults()) {}

TunDaemonEngine::TunDaemonEngine(Settings settings) : d(std::make_shared<Shared>(std::move(settings))) {}

TunDaemonEngine::~TunDaemonEngine() = default;

namespace {

QString probeRequestDirectory(const TunDaemonEngine::Settings &settings)
{
    // Creating a request and removing stale ones both take the directory from here; if they
    // differed, leftovers would not be found.
    return settings.temporaryDirectory.isEmpty() ? TarvoStoragePaths::runtimeDirectory() : settings.temporaryDirectory;
}

} // namespace

int TunDaemonEngine::removeStaleProbeRequests(const Settings &settings)
{
    return ProbeRequestFile::removeStale(probeRequestDirectory(settings));
}

std::optional<ReferenceDate> TunDaemonEngine::connectedSince() const { return d->connectedSince; }
std::optional<QString> TunDaemonEngine::activeTag() const { return d->activeTag; }
std::optional<TunProbeSpec> TunDaemonEngine::probe() const { return d->probe; }
bool TunDaemonEngine::probeInFlight() const { return d->probeInFlight; }
const TunDaemonClient &TunDaemonEngine::client() const { return d->client; }

// Every operation keeps its own reference to the shared state, so an engine
// destroyed while a request is in flight is never touched afterwards.

QCoro::Task<TunnelStatusSnapshot> TunDaemonEngine::connect(TunnelRuntimeConfiguration configuration)
{
    return connectWith(d, std::move(configuration));
}

QCoro::Task<TunnelStatusSnapshot> TunDaemonEngine::connectWith(std::shared_ptr<Shared> s,
                                                              TunnelRuntimeConfiguration configuration)
{
    // Inflating and escaping a document of megabytes takes longer than a
    // frame; a small one is held plain.
    QByteArray line;
    if (configuration.rawSubscription.size() <= inlineStartLineBytes) {
        line = startLine(configuration);
    } else {
        // The configuration is copied, not moved, because its node name is still needed after the
        // reply.
        auto write = [configuration] { return startLine(configuration); };
        auto writing = runDetached(std::move(write));
        line = co_await writing;
    }

    auto request = s->client.requestLine(std::move(line), s->settings.timeouts.start);
    const TunDaemonResponse reply = co_await request; // a transport error leaves the state untouched

    // Both flags must be set: a reply that is ok but not running is also a failed start. Throwing
    // here leaves the earlier session values as they were.
    if (!(reply.ok && reply.running))
        throw TunDaemonEngineError::helper(reply.error.value_or(localized("Connect failed", "Daemon refused start")));
    s->connectedSince = s->now();
    // The daemon's own tag wins; the requested node name only stands in when the reply has none.
    s->activeTag = reply.tag ? reply.tag : configuration.selectedNodeName;
    s->probe = reply.probe;
    s->scheduleGeoUpdate();
    co_return s->connectedSnapshot();
}

QCoro::Task<TunnelStatusSnapshot> TunDaemonEngine::disconnect(bool)
{
    auto s = d;
    auto request = s->client.request(command("stop"), s->settings.timeouts.stop);
    // If the request throws, the session is not cleared, because the tunnel may still be running.
    const TunDaemonResponse unread = co_await request; // the reply is not read
    Q_UNUSED(unread);
    s->clearSession();
    co_return s->idleSnapshot();
}

// Returns whether the tunnel was found running, not whether the stop succeeded. Transport errors
// do not reach the caller, and the session is cleared on every such path.
QCoro::Task<bool> TunDaemonEngine::ensureTunnelStopped(bool)
{
    auto s = d;
    bool running = false;
    try {
        auto status = s->client.request(command("status"), s->settings.timeouts.ensureStoppedStatus);
        const TunDaemonResponse reply = co_await status;
        running = reply.running;
    } catch (...) {
        // A daemon that does not answer counts as not running, so no stop is sent.
        running = false;
    }
    if (running) {
        try {
            auto stop = s->client.request(command("stop"), s->settings.timeouts.stop);
            const TunDaemonResponse ignored = co_await stop;
            Q_UNUSED(ignored);
        } catch (...) {
        }
    }
    s->clearSession();
    co_return running;
}

QCoro::Task<> TunDaemonEngine::interruptConnect(bool)
{
    // A start in flight is left alone; it ends with its reply or its timeout.
    co_return;
}

QCoro::Task<QList<DiagnosticLogEntry>> TunDaemonEngine::fetchDiagnostics()
{
    co_return QList<DiagnosticLogEntry>{};
}

QCoro::Task<WakeSessionRepairOutcome> TunDaemonEngine::attemptWakeSessionRepair()
{
    co_return WakeSessionRepairOutcome::notAttempted;
}

QCoro::Task<TunnelStatusSnapshot> TunDaemonEngine::fetchSessionSnapshot()
{
    auto s = d;
    std::optional<TunDaemonResponse> reply;
    try {
        auto status = s->client.request(command("status"), s->settings.timeouts.status);
        TunDaemonResponse received = co_await status;
        reply = std::move(received);
    } catch (...) {
        // A failed status request is handled like a reply that says not running: the snapshot is
        // idle and no error is thrown.
        reply.reset();
    }
    if (!reply || !reply->running) {
        s->clearSession();
        co_return s->idleSnapshot();
    }
    // A tunnel found running without a known start, for example after the app was restarted,
    // counts as connected from now. Later calls keep that time, so repeated polling does not reset
    // the connection's age or schedule geo updates again.
    if (!s->connectedSince) {
        s->connectedSince = s->now();
        s->scheduleGeoUpdate();
    }
    s->activeTag = reply->tag;
    s->probe = reply->probe;
    co_return s->connectedSnapshot();
}

QCoro::Task<TunnelStatusSnapshot> TunDaemonEngine::reloadConfiguration(TunnelRuntimeConfiguration configuration)
{
    auto s = d;
    // A stop that fails does not hold back the start. Errors of the start itself do reach the
    // caller.
    try {
        auto stop = s->client.request(command("stop"), s->settings.timeouts.stop);
        const TunDaemonResponse ignored = co_await stop;
        Q_UNUSED(ignored);
    } catch (...) {
    }
    auto start = connectWith(s, std::move(configuration));
    TunnelStatusSnapshot snapshot = co_await start;
    co_return snapshot;
}

std::chrono::milliseconds TunDaemonEngine::probeBound(qsizetype nodeCount) const
{
    return probeBoundFor(d->settings, nodeCount);
}

std::chrono::milliseconds TunDaemonEngine::probeBoundFor(const Settings &st, qsizetype nodeCount)
{
    // The bound grows with the node count up to a cap. With a base of 10 s, 100 ms per node and a
    // cap of 60 s, 100 nodes would get 20 s, and 1,000 nodes 60 s instead of 110 s.
    const std::chrono::milliseconds bound = st.probeBoundBase + st.probeBoundPerNode * static_cast<long long>(nodeCount);
    return std::min(bound, st.probeBoundMax);
}

QCoro::Task<QList<LatencyMeasurement>> TunDaemonEngine::testLatency(QList<NodeItem> nodes, CompactText, TunnelMode,
                                                                    std::optional<QString>)
{
    auto s = d;
    // Nothing suspends between this check and setting the flag, so a second call cannot slip in
    // and start a parallel probe; it gets an empty list.
    if (!s->probe || s->probeInFlight)
        co_return QList<LatencyMeasurement>{};
    s->probeInFlight = true;
    const auto stop = std::make_shared<ProbeProcessRunner::StopSignal>();
    s->probeStop = stop;
    s->probeEnded = Completion<void>();
    // Cleans up however the coroutine ends, by return or exception. The flag drops before the
    // completion is set, so whoever waited for the end finds no probe in flight. The flag stays up
    // through the direct measurements too.
    struct InFlight {
        std::shared_ptr<Shared> s;
        ~InFlight()
        {
            s->probeInFlight = false;
            s->probeStop.reset();
            s->probeEnded.setValue();
        }
    } inFlight{s};
    // Copied before the first suspension: a status poll or a disconnect may replace or clear the
    // session while the probe runs.
    const TunProbeSpec spec = *s->probe;
    const std::optional<QString> active = s->activeTag;

    // The request for 50,000 nodes takes longer to build than a frame, and
    // so does the list of results: both are made off the main thread.
    const QString directory = probeRequestDirectory(s->settings);
    auto probe = [nodes, spec, active, directory, stop, st = s->settings] {
        // The active node is left out here because it is measured directly afterwards; without an
        // active tag every node is in the batch.
        QList<NodeItem> batch;
        batch.reserve(nodes.size());
        for (const auto &n : nodes)
            if (!active || n.name != *active)
                batch.append(n);
        const std::pair<QByteArray, qsizetype> request = probeRequest(batch, spec, st.connectivityCheckURL);
        if (request.second <= 0)
            return ProbeProcessRunner::Results{};
        // If the request file cannot be created, the results are empty and the probed nodes read
        // as unreachable.
        auto file = ProbeRequestFile::create(directory, request.first);
        if (!file)
            return ProbeProcessRunner::Results{};
        // The bound counts the entries actually requested, not the nodes passed in.
        return ProbeProcessRunner::run(file->path(), st.daemonExecutablePath, probeBoundFor(st, request.second),
                                       st.progressSink, stop.get(), st.progressInterval);
        // `file` removes the request on every path
    };
    auto probing = runDetached(std::move(probe));
    const ProbeProcessRunner::Results results = co_await probing;

    const ReferenceDate testedAt = s->now();
    // After a stop the active node is not measured directly; it reads as
    // the probe's (absent) result like any other.
    const bool measureActive = !stop->isRequested();
    auto list = [nodes, results, active, testedAt, measureActive] {
        std::pair<QList<LatencyMeasurement>, QList<qsizetype>> listed; // the active node's places apart
        listed.first.reserve(nodes.size());
        for (const auto &n : nodes) {
            LatencyMeasurement m;
            m.nodeID = n.id;
            if (measureActive && active && n.name == *active) {
                // The size before the append is this node's index. For nodes A, B, C with B active
                // the places are just 1, and that entry holds only its node id until it is
                // measured.
                listed.second.append(listed.first.size());
            } else {
                m.id = QUuid::createUuid();
                const auto it = results.constFind(n.name);
                if (it != results.constEnd())
                    m.valueMilliseconds = *it;
                // A node without a value, whether it failed or was never probed, is unreachable.
                m.isReachable = m.valueMilliseconds.has_value();
                m.testedAt = testedAt;
            }
            listed.first.append(m);
        }
        return listed;
    };
    auto listing = runDetached(std::move(list));
    std::pair<QList<LatencyMeasurement>, QList<qsizetype>> listed = co_await listing;
    QList<LatencyMeasurement> out = std::move(listed.first);
    // Each node gave exactly one entry, in order, so a place is valid in both nodes and out. The
    // measurements run one after another.
    for (const qsizetype i : std::as_const(listed.second)) {
        auto direct = probeSelectedNode(s, nodes.at(i));
        LatencyMeasurement measured = co_await direct;
        out[i] = measured;
    }
    co_return out;
}

QCoro::Task<> TunDaemonEngine::endLatencyProbe()
{
    auto s = d;
    if (!s->probeInFlight || !s->probeStop)
        co_return;
    s->probeStop->request();
    // A copy is awaited, since a new test may replace the member while this coroutine is
    // suspended.
    const Completion<void> ended = s->probeEnded;
    co_await ended;
}

void TunDaemonEngine::beginQuit()
{
    // Set before the updates are stopped and never reset, so nothing can schedule them in between
    // or afterwards.
    d->quitting = true;
    if (d->settings.stopGeoUpdates)
        d->settings.stopGeoUpdates();
}

// Takes the shared state by value, which keeps the network manager alive until the reply has
// finished.
QCoro::Task<LatencyMeasurement> TunDaemonEngine::probeSelectedNode(std::shared_ptr<Shared> s, NodeItem node)
{
    QElapsedTimer elapsed; // monotonic
    elapsed.start();
    const QNetworkRequest request(s->settings.connectivityCheckURL);
    QNetworkReply *reply = startBoundedHeadRequest(*s->networkAccess(), request, s->settings.directProbeTimeout);
    NetworkReplyFinished finished{reply};
    co_await finished;
    // Read first after the wait, so handling the reply does not add to the latency.
    const qint64 nanos = elapsed.nsecsElapsed();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reply->deleteLater();

    LatencyMeasurement m;
    m.id = QUuid::createUuid();
    m.nodeID = node.id;
    // Without an HTTP status, as after a timeout or a refused connection, the code is -1 and the
    // node is unreachable. Only 200 and 204 give a value, in whole milliseconds: 87,900,000 ns
    // becomes 87.
    const int code = status.isValid() ? status.toInt() : -1;
    if (code == 200 || code == 204)
        m.valueMilliseconds = nanos / 1'000'000;
    m.isReachable = m.valueMilliseconds.has_value();
    m.testedAt = s->now();
    co_return m;
}

} // namespace tarvo
