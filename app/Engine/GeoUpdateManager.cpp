/*
 * Refreshes the configured lists after a connect and hands changed ones to the daemon.
 * refreshIfDue takes the single-flight guard and reads the state file; if a source is due, it runs
 * refresh for each source in turn. refresh compares the ETag from a HEAD with the stored one,
 * downloads on a difference, sends the bytes through QueueGeoCommand and records the attempt. The
 * manager is a thin handle on a shared block, so its coroutines work on copies and can outlive the
 * original. stop() sets a flag that they check between steps.
 */
#include "app/Engine/GeoUpdateManager.h"

#include "TarvoBuildSettings.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TarvoHTTPParser.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "app/Engine/GeoUpdateError.h"
#include "app/Engine/QueueGeoCommand.h"
#include "platform/AtomicFileWriter.h"
#include "platform/NetworkReplyFinished.h"
#include "platform/Clock.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/Sleep.h"
#include "platform/PrivateDirectory.h"
#include "platform/SmallFileReader.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <mutex>

namespace tarvo {

// State common to the copies of a manager and to its running coroutines, which keep it alive
// through shared_ptr. The mutex covers only `held` and `stopped`; the other changing members are
// used without it and have to stay on one thread.
struct GeoUpdateManager::Shared {
    explicit Shared(Settings s) : settings(std::move(s)) {}
    ~Shared()
    {
        // Deletion is left to the event loop because the last reference may be dropped by a
        // coroutine that has just resumed on one of this object's replies.
        if (network)
            network->deleteLater();
    }

    Settings settings;
    // The single-flight guard: held only for the test-and-set at the start
    // and the clearing at the end of a run.
    mutable std::mutex lock;
    bool held = false;
    bool stopped = false;
    // Scheduled runs still waiting out their delay (main thread).
    std::vector<TaskHandle<void>> pending;
    QPointer<QNetworkAccessManager> network;

    bool isStopped() const
    {
        std::lock_guard guard(lock);
        return stopped;
    }

    // Created at the first fetch, so it belongs to the thread that makes it, and a manager that
    // does not fetch has none.
    QNetworkAccessManager *networkAccess()
    {
        if (!network)
            network = new QNetworkAccessManager();
        return network;
    }
    ReferenceDate now() const { return ReferenceDate::now(settings.clock ? *settings.clock : Clock::system()); }
    void log(const QString &line) const
    {
        if (settings.log)
            settings.log(line);
        else
            SystemLog::write(line);
    }
    // Each way out of refreshIfDue after the guard is taken has to come through here; otherwise
    // `held` stays set and later runs return at once.
    void release()
    {
        std::lock_guard guard(lock);
        held = false;
    }
};

namespace {

// A failure of the transfer itself; its text is the log's description.
struct TransferFailure {
    QString text;
};

// An error status such as 404 is a result as well; only a broken transfer is thrown, as
// TransferFailure.
struct FetchResult {
    int status = -1; // -1: not an HTTP response
    std::optional<QString> etag;
    QByteArray body;
};

// Records which of the own limits ended a transfer. After abort() the reply itself only says that
// it was cancelled, so fetch needs these flags to name the reason; they are shared with the signal
// handlers that set them.
struct FetchWatch {
    std::shared_ptr<bool> stalled = std::make_shared<bool>(false);
    std::shared_ptr<bool> oversized = std::make_shared<bool>(false);
    std::shared_ptr<bool> headerRefused = std::make_shared<bool>(false);
};

// The own client's header caps. Qt refuses headers past its own, larger
// bounds only by stalling (until the watchdog), and lets the rest through.
bool headerTooLarge(const QNetworkReply &reply)
{
    const QList<QNetworkReply::RawHeaderPair> &pairs = reply.rawHeaderPairs();
    qint64 bytes = 0;
    // Counts a field as it is on the wire, with ": " and the line end: "ETag" with a value of 10
    // bytes makes 4 + 2 + 10 + 2 = 18.
    for (const auto &[name, value] : pairs)
        bytes += name.size() + 2 + value.size() + 2;
    return pairs.size() > TarvoHTTPParser::maxHeaderFields || bytes > TarvoHTTPParser::maxHeaderBytes;
}

// Starts one HEAD or GET on the updater's network access. The transfer is
// aborted when nothing arrives for `inactivity`, or when the body grows past
// `cap`. A plain function: the coroutine below only awaits.
QNetworkReply *startFetch(QNetworkAccessManager *network, const QByteArray &method, const QUrl &url,
                          std::chrono::milliseconds inactivity, qint64 cap, const FetchWatch &watch)
{
    QNetworkRequest request(url);
    QNetworkReply *reply = method == "HEAD" ? network->head(request) : network->get(request);
    // As a child of the reply the timer goes when the reply goes. Each sign of progress restarts
    // it, so it measures silence and not the length of the download.
    auto *watchdog = new QTimer(reply);
    watchdog->setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early
    watchdog->setSingleShot(true);
    watchdog->setInterval(inactivity);
    QObject::connect(watchdog, &QTimer::timeout, reply, [reply, stalled = watch.stalled] {
        *stalled = true;
        // The flag is set first because abort() emits finished() at once, and whoever that wakes
        // must find the reason in place.
        reply->abort();
    });
    auto progress = [reply, watchdog, oversized = watch.oversized, cap](qint64 received) {
        watchdog->start();
        // A negative cap means no limit. With a cap of 100, 100 bytes pass and 101 abort; the flag
        // keeps later signals from aborting again.
        if (cap >= 0 && received > cap && !*oversized) {
            *oversized = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [progress](qint64 received, qint64) { progress(received); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [watchdog](qint64, qint64) { watchdog->start(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, progress, refused = watch.headerRefused] {
        if (!*refused && headerTooLarge(*reply)) {
            *refused = true;
            reply->abort();
            return;
        }
        // The announced length is treated like received bytes, so a download that is too large is
        // refused on its header, before the body arrives. Without a length, 0 merely restarts the
        // watchdog and the cap acts on what really comes in.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        progress(length.isValid() ? length.toLongLong() : 0);
    });
    // Covers the time before the first signal: the connecting and the wait for a header.
    watchdog->start();
    return reply;
}

// Qt reports an HTTP error status as a reply error too; those are answers
// (their status decides), everything else is a failure of the transfer.
bool isTransferFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return false;
    // Whatever is not listed counts as a broken transfer, including the cancellation error that
    // abort() leaves.
    default:
        return true;
    }
}

QCoro::Task<FetchResult> fetch(std::shared_ptr<GeoUpdateManager::Shared> s, QByteArray method, QUrl url,
                               std::chrono::milliseconds inactivity, qint64 cap)
{
    const FetchWatch watch;
    QNetworkReply *reply = startFetch(s->networkAccess(), method, url, inactivity, cap, watch);
    const std::shared_ptr<bool> stalled = watch.stalled;
    const std::shared_ptr<bool> oversized = watch.oversized;
    const std::shared_ptr<bool> headerRefused = watch.headerRefused;
    NetworkReplyFinished finished{reply};
    co_await finished;
    // The reply is destroyed only when control returns to the event loop, and nothing below
    // suspends, so it can still be read.
    reply->deleteLater();

    // The own limits are tested before the reply's error, since an abort sets that error too and
    // its text would hide the real reason.
    if (*headerRefused)
        throw TransferFailure{QStringLiteral("response header is larger than %1 bytes or %2 fields")
                                  .arg(TarvoHTTPParser::maxHeaderBytes)
                                  .arg(TarvoHTTPParser::maxHeaderFields)};
    if (*oversized)
        throw TransferFailure{QStringLiteral("download is larger than %1 bytes").arg(cap)};
    if (*stalled)
        throw TransferFailure{QStringLiteral("no data received for %1 s").arg(inactivity.count() / 1000.0)};
    // A body cut short still carries its status 200: only the error tells.
    if (isTransferFailure(reply->error()))
        throw TransferFailure{reply->errorString()};
    FetchResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return result; // not an HTTP response
    result.status = status.toInt();
    // Latin-1 maps each byte to one character, so the later comparison of ETags is exact to the
    // byte.
    if (reply->hasRawHeader("ETag"))
        result.etag = QString::fromLatin1(reply->rawHeader("ETag"));
    if (method != "HEAD")
        result.body = reply->readAll();
    co_return result;
}

} // namespace

GeoUpdateManager::Settings GeoUpdateManager::Settings::defaults()
{
    Settings s;
    // The number is the smallest size in bytes that refresh accepts for the list: 512 KiB and 64
    // KiB.
    s.sources = {
        {QStringLiteral("geosite"), QUrl(QString::fromUtf8(TarvoBuildSettings::geositeURL)), 524'288},
        {QStringLiteral("geoip"), QUrl(QString::fromUtf8(TarvoBuildSettings::geoipURL)), 65'536},
    };
    // An empty directory switches refreshing off in refreshIfDue; with nowhere to keep attempt
    // times, the sources would be due on each connect.
    s.stateDirectory = TarvoStoragePaths::geoUpdateDirectory().value_or(QString());
    return s;
}

GeoUpdateManager::GeoUpdateManager(Settings settings) : d(std::make_shared<Shared>(std::move(settings))) {}

GeoUpdateManager::~GeoUpdateManager() = default;

GeoUpdateManager &GeoUpdateManager::shared()
{
    // Deliberately not deleted, so no static destructor runs at exit while coroutines may still
    // use it.
    static GeoUpdateManager *instance = new GeoUpdateManager(Settings::defaults());
    return *instance;
}

const GeoUpdateManager::Settings &GeoUpdateManager::settings() const
{
    return d->settings;
}

bool GeoUpdateManager::isRefreshInFlight() const
{
    std::lock_guard guard(d->lock);
    return d->held;
}

QString GeoUpdateManager::stateFilePath() const
{
    if (d->settings.stateDirectory.isEmpty())
        return {};
    return QDir(d->settings.stateDirectory).filePath(QStringLiteral("state.json"));
}

TaskHandle<void> GeoUpdateManager::scheduleAfterConnect(const TunDaemonClient &client)
{
    // The task keeps the updater's state alive, not the updater object.
    GeoUpdateManager self(*this);
    TaskHandle<void> run = TaskHandle<void>::start([self, client](CancellationToken token) mutable -> QCoro::Task<> {
        // Only stop() cancels the delay.
        auto delay = sleepFor(self.d->settings.delayAfterConnect, token);
        co_await delay;
        // However the delay ended, no refresh is begun after stop().
        if (self.isStopped())
            co_return;
        auto refreshing = self.refreshIfDue(client);
        co_await refreshing;
    });
    // Finished runs are swept out on each call, so the list does not grow with the number of
    // connects.
    std::erase_if(d->pending, [](const TaskHandle<void> &task) { return task.isFinished(); });
    d->pending.push_back(run);
    // stop() cancels what is in the list at that moment, so a run scheduled after it must be
    // cancelled here.
    if (isStopped())
        run.cancel();
    return run;
}

void GeoUpdateManager::stop()
{
    {
        // The flag is set before the tasks are cancelled, so one that resumes from its delay
        // already finds it.
        std::lock_guard guard(d->lock);
        d->stopped = true;
    }
    // The list is taken out first, so a task that resumes during the loop cannot change what is
    // being walked. A refresh under way is not passed the token; it goes on to its next
    // isStopped() check.
    for (TaskHandle<void> &task : std::exchange(d->pending, {}))
        task.cancel();
}

bool GeoUpdateManager::isStopped() const
{
    return d->isStopped();
}

QCoro::Task<> GeoUpdateManager::refreshIfDue(TunDaemonClient client)
{
    GeoUpdateManager self(*this);
    {
        // The braces end the lock before the first co_await, as a mutex must not be held across a
        // suspension. A second caller returns at once instead of waiting.
        std::lock_guard guard(self.d->lock);
        if (self.d->held)
            co_return;
        self.d->held = true;
    }
    if (self.d->settings.stateDirectory.isEmpty() || self.isStopped()) {
        self.d->release();
        co_return;
    }
    const StateMap state = self.readState();
    const ReferenceDate now = self.d->now();
    bool due = false;
    for (const auto &source : self.d->settings.sources) {
        // A source without an entry is due. With a minimum age of 3600, an attempt 3599 s ago is
        // not due and one 3600 s ago is.
        const auto it = state.constFind(source.name);
        // A future attempt time is not due.
        if (it == state.constEnd() || now.secondsSince(it->lastAttempt) >= self.d->settings.minimumAgeSeconds) {
            due = true;
            break;
        }
    }
    // One due source brings in the others too, which keeps their attempt times together.
    if (due) {
        for (const auto &source : self.d->settings.sources) {
            // A failed download or a refusal by the daemon is logged inside refresh, so the next
            // source still gets its turn. Running one at a time also means that only one list is
            // downloaded at once.
            auto one = self.refresh(client, source);
            co_await one;
        }
    }
    self.d->release();
}

QCoro::Task<> GeoUpdateManager::refresh(TunDaemonClient client, Source source)
{
    GeoUpdateManager self(*this);
    auto s = self.d;
    std::optional<QString> failure;
    bool unchanged = false;
    // Given up at the quit: nothing staged and no attempt counted.
    struct Stopped {};
    bool givenUp = false;
    try {
        if (s->isStopped())
            throw Stopped{};
        // The size cap is off (-1) because a HEAD reply may announce the full length of a list it
        // does not send.
        auto head = fetch(s, "HEAD", source.url, s->settings.headTimeout, -1);
        const FetchResult headResult = co_await head;
        const std::optional<QString> etag = headResult.etag;
        // Only the ETag of the HEAD answer is used; without one the list counts as changed and is
        // downloaded.
        if (etag) {
            const StateMap state = self.readState();
            const auto it = state.constFind(source.name);
            unchanged = it != state.constEnd() && it->etag && *it->etag == *etag;
        }
        if (!unchanged) {
            // stop() can come while the coroutine is suspended, so the flag is read again before
            // each costly step.
            if (s->isStopped())
                throw Stopped{};
            auto get = fetch(s, "GET", source.url, s->settings.downloadInactivityTimeout,
                             s->settings.maximumDownloadBytes);
            FetchResult download = co_await get;
            // fetch returns error pages, and -1 for a reply that is not HTTP, as ordinary results,
            // so they are turned away here.
            if (download.status != 200)
                throw GeoUpdateError::daemon(QStringLiteral("HTTP %1").arg(download.status));
            // Taken now because the body is moved out below and the log line still needs its size.
            const qsizetype size = download.body.size();
            // Catches a short page sent with status 200. With a minimum of 65,536, a body of
            // 65,535 bytes is refused.
            if (size < source.minimumBytes)
                throw GeoUpdateError::tooSmall(source.name);
            if (s->isStopped())
                throw Stopped{};

            // The list goes into the command line and is let go of there:
            // no copy of it is kept here while the line is sent.
            auto request = QueueGeoCommand::send(client, source.name, std::exchange(download.body, QByteArray()), etag,
                                                 s->settings.queueGeoTimeout);
            const TunDaemonResponse reply = co_await request;
            if (!reply.ok)
                throw GeoUpdateError::daemon(reply.error.value_or(QStringLiteral("rejected")));
            // The ETag is recorded only after the daemon has accepted the list; recorded earlier,
            // a rejected list would look unchanged next time and not be sent again.
            self.store(source.name, etag);
            s->log(QStringLiteral("[GeoUpdate] staged %1 (%2 bytes)").arg(source.name).arg(size));
        }
    } catch (const Stopped &) {
        givenUp = true;
    } catch (const GeoUpdateError &e) {
        // This handler has to stand ahead of the one for std::exception, the base class, which
        // would log what() instead.
        failure = e.debugDescription();
    } catch (const TunDaemonError &e) {
        failure = e.debugDescription();
    } catch (const TransferFailure &e) {
        failure = e.text;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (givenUp)
        co_return;
    if (failure)
        s->log(QStringLiteral("[GeoUpdate] %1 failed: %2").arg(source.name, *failure));
    // Reached after success, no change and failure alike, so a server that is down is not asked
    // again before the minimum age has passed. After a success it renews the time and keeps the
    // ETag that store() wrote.
    self.markAttempt(source.name);
}

// All or nothing: one malformed entry rejects the whole document, which readState turns into an
// empty map, making the sources due again. A missing or null etag is valid and means that none is
// known.
std::optional<GeoUpdateManager::StateMap> GeoUpdateManager::decodeState(const QByteArray &bytes)
{
    const std::optional<QJsonObject> doc = JsonCoding::objectDocument(bytes);
    if (!doc)
        return std::nullopt;
    const QJsonValue sources = doc->value(QLatin1String("sources"));
    if (!sources.isObject())
        return std::nullopt;
    StateMap map;
    const QJsonObject o = sources.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject entry = it.value().toObject();
        const QJsonValue last = entry.value(QLatin1String("lastAttempt"));
        const QJsonValue etag = entry.value(QLatin1String("etag"));
        if (!last.isDouble())
            return std::nullopt;
        SourceState st;
        st.lastAttempt = ReferenceDate(last.toDouble());
        if (etag.isString())
            st.etag = etag.toString();
        else if (!etag.isUndefined() && !etag.isNull())
            return std::nullopt;
        map.insert(it.key(), st);
    }
    return map;
}

// Writes the form decodeState reads, with times as seconds since the reference date. An absent
// ETag is left out.
QByteArray GeoUpdateManager::encodeState(const StateMap &state)
{
    QJsonObject sources;
    for (auto it = state.begin(); it != state.end(); ++it) {
        QJsonObject entry{{QStringLiteral("lastAttempt"), it->lastAttempt.secondsSinceReferenceDate()}};
        if (it->etag)
            entry.insert(QStringLiteral("etag"), *it->etag);
        sources.insert(it.key(), entry);
    }
    return JsonCoding::compactBytes(QJsonObject{{QStringLiteral("sources"), sources}});
}

GeoUpdateManager::StateMap GeoUpdateManager::readState() const
{
    const QString path = stateFilePath();
    if (path.isEmpty())
        return {};
    // Only a regular file of a sane size is read (a FIFO here would block).
    const SmallFileReader::Result file = SmallFileReader::read(path, 1024 * 1024);
    // A file that is missing, too large or unreadable looks like a first run, at the price of an
    // earlier refresh.
    if (!file.ok())
        return {};
    return decodeState(file.bytes).value_or(StateMap{});
}

// Best effort: when the directory cannot be prepared the state is not saved, and the refresh
// itself is not affected.
void GeoUpdateManager::persist(const StateMap &state) const
{
    if (d->settings.stateDirectory.isEmpty())
        return;
    // Replaced whole, never written through a link at its path.
    if (!PrivateDirectory::ensure(d->settings.stateDirectory))
        return;
    AtomicFileWriter::removeStaleTemporaryFilesOnce(d->settings.stateDirectory);
    // Mode 0600 lets only the owner read and write the file.
    AtomicFileWriter::write(stateFilePath(), encodeState(state), 0600);
}

void GeoUpdateManager::store(const QString &name, const std::optional<QString> &etag) const
{
    // Read afresh so that the other sources' entries survive the rewrite. No await lies between
    // reading and writing, and the guard in refreshIfDue keeps two runs from overlapping.
    StateMap state = readState();
    const ReferenceDate now = d->now();
    SourceState entry = state.value(name, SourceState{std::nullopt, now});
    // An absent ETag replaces the stored one too, so the next due run downloads the list without
    // comparing.
    entry.etag = etag;
    entry.lastAttempt = now;
    state.insert(name, entry);
    persist(state);
}

// Moves only the attempt time; the ETag stays that of the last list the daemon took.
void GeoUpdateManager::markAttempt(const QString &name) const
{
    StateMap state = readState();
    // For a source without an entry the default supplies a missing ETag; its time is overwritten
    // on the next line and does not reach the file.
    SourceState entry = state.value(name, SourceState{std::nullopt, ReferenceDate(-63'113'904'000.0)});
    entry.lastAttempt = d->now();
    state.insert(name, entry);
    persist(state);
}

} // namespace tarvo
