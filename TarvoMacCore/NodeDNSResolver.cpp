#include "TarvoMacCore/NodeDNSResolver.h"

#include "TarvoMacCore/JsonCoding.h"

#include "TarvoBuildSettings.h"
#include "TarvoMacCore/NodeDNSWire.h"
#include "TarvoMacCore/TarvoConnection.h"
#include "TarvoMacCore/TarvoDirectGET.h"
#include "TarvoMacCore/TextTrimming.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/TaskHandle.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <memory>

#include <netdb.h>
#include <sys/socket.h>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

constexpr auto udpReadyTimeout = 2000ms;
// Handing one datagram to the kernel does not wait on the peer; the bound
// only keeps a stuck socket from holding the lookup.
constexpr auto udpSendTimeout = 2000ms;
constexpr auto udpReplyTimeout = 2000ms;

constexpr qint64 dohMaxBytes = 4096;
constexpr int dohMaxRedirects = 5;

QMutex &configurationLock()
{
    static QMutex lock;
    return lock;
}

std::atomic<quint16> &udpPortSetting()
{
    static std::atomic<quint16> port{53};
    return port;
}

// The system step's settings are read and written on the main thread only,
// where every lookup runs.
std::chrono::milliseconds &systemResolveBoundSetting()
{
    static std::chrono::milliseconds bound = 5000ms;
    return bound;
}

// One deadline for a DNS-over-HTTPS exchange, redirects included.
std::chrono::milliseconds &dohTimeoutSetting()
{
    static std::chrono::milliseconds timeout = 2500ms;
    return timeout;
}

// Entries that name a DoH endpoint. Only https:// ones are usable: the own
// client speaks HTTP/1.1 over TLS, not h2c (cleartext HTTP/2), so an h2c://
// entry is dropped when the list is read and takes none of its places.
bool hasScheme(const QString &keyForm)
{
    return keyForm.startsWith(QLatin1String("https://")) || keyForm.startsWith(QLatin1String("h2c://"));
}

bool isUsableScheme(const QString &keyForm)
{
    return keyForm.startsWith(QLatin1String("https://"));
}

// The path and query of an endpoint as written ("https://h:p/a?b#c" gives
// "/a?b"): the request goes out as the subscription spells it.
QString pathAndQueryAsWritten(const QString &entry)
{
    const qsizetype authority = entry.indexOf(QLatin1String("://")) + 3;
    qsizetype start = authority;
    while (start < entry.size() && entry.at(start) != u'/' && entry.at(start) != u'?' && entry.at(start) != u'#')
        ++start;
    const qsizetype fragment = entry.indexOf(u'#', start);
    return entry.mid(start, fragment < 0 ? -1 : fragment - start);
}

} // namespace

// ---- target list ----

std::optional<NodeDNSResolver::TargetList> &NodeDNSResolver::configuredTargets()
{
    static std::optional<TargetList> targets;
    return targets;
}

const NodeDNSResolver::TargetList &NodeDNSResolver::defaultTargets()
{
    static const TargetList targets = builtInTargets(QString::fromUtf8(TarvoBuildSettings::privateDoHURL),
                                                     QString::fromUtf8(TarvoBuildSettings::publicDoHURL));
    return targets;
}

NodeDNSResolver::TargetList NodeDNSResolver::builtInTargets(const QString &privateDoHURL,
                                                            const QString &publicDoHURL)
{
    // Built-in endpoints pass the same check as configured ones, so a DoH
    // lookup never needs a name resolved; an empty or unusable one is left out.
    TargetList targets;
    for (const QString &url : {privateDoHURL, publicDoHURL}) {
        if (auto target = wireTarget(url))
            targets.push_back(*target);
    }
    targets.push_back(ResolverTarget{});
    return targets;
}

std::optional<NodeDNSResolver::TargetList> &NodeDNSResolver::builtInReplacement()
{
    static std::optional<TargetList> targets;
    return targets;
}

NodeDNSResolver::LookupPlan NodeDNSResolver::lookupPlan()
{
    const TargetList &defaults = defaultTargets(); // built once, outside the lock
    QMutexLocker locker(&configurationLock());
    LookupPlan plan;
    plan.configured = configuredTargets();
    plan.builtIn = builtInReplacement() ? *builtInReplacement() : defaults;
    return plan;
}

NodeDNSResolver::TargetList NodeDNSResolver::targetsInForce()
{
    LookupPlan plan = lookupPlan();
    return plan.configured ? std::move(*plan.configured) : std::move(plan.builtIn);
}

std::optional<NodeDNSResolver::ResolverTarget> NodeDNSResolver::wireTarget(const QString &entry)
{
    if (!isUsableScheme(trimmingWhitespaceAndNewlines(entry).toLower()))
        return std::nullopt;
    const std::optional<QString> host = NodeDNSWire::endpointHost(entry);
    if (!host)
        return std::nullopt;
    const std::optional<quint32> address = ipv4Value(*host);
    if (!address)
        return std::nullopt;
    const QUrl parsed(entry, QUrl::StrictMode);
    // A user part would make the URL's real host something other than the
    // checked address.
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty())
        return std::nullopt;
    // The host is written from the checked text read as decimal (URL
    // parsers read "010" as octal); path and query stay as written, and a
    // fragment, never sent, is dropped. The text so built configures the
    // same target again.
    const QString dottedQuad = ipv4Text(*address);
    QString text = parsed.scheme() + QStringLiteral("://") + dottedQuad;
    if (parsed.port() >= 0)
        text += QLatin1Char(':') + QString::number(parsed.port());
    // An empty path is "/" on the wire; written out, the query alone after
    // the host would read as part of it.
    const QString pathAndQuery = pathAndQueryAsWritten(entry);
    if (pathAndQuery.startsWith(u'?'))
        text += QLatin1Char('/');
    text += pathAndQuery;
    const std::optional<TarvoDirectGETURL> url = TarvoDirectGETURL::fromText(text);
    if (!url || url->url().host() != dottedQuad)
        return std::nullopt;
    ResolverTarget target;
    target.kind = ResolverTarget::Kind::wire;
    target.url = *url;
    return target;
}

NodeDNSResolver::TargetList NodeDNSResolver::targetsFromSubscription(const QByteArray &json)
{
    TargetList targets;
    const std::optional<QJsonObject> document = JsonCoding::objectDocument(json);
    if (!document)
        return targets;
    const QJsonValue tarvo = document->value(QLatin1String("tarvo"));
    if (!tarvo.isObject())
        return targets;
    const QJsonValue dns = tarvo.toObject().value(QLatin1String("dns"));
    if (!dns.isObject())
        return targets;
    const QJsonValue resolver = dns.toObject().value(QLatin1String("resolver"));
    if (!resolver.isArray())
        return targets;
    const QJsonArray entries = resolver.toArray();
    for (const QJsonValue &value : entries) {
        if (!value.isString())
            return targets;
    }

    // A repeat asks the same server again, and every entry costs a silent
    // server's whole wait: the first few distinct entries are kept.
    auto keep = [&targets](ResolverTarget target) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(std::move(target));
    };
    for (const QJsonValue &value : entries) {
        if (targets.size() >= maxConfiguredTargets)
            break;
        const QString entry = value.toString();
        const QString keyForm = trimmingWhitespaceAndNewlines(entry).toLower();
        if (keyForm.isEmpty())
            continue;
        if (keyForm == QLatin1String("system")) {
            keep(ResolverTarget{});
            continue;
        }
        if (hasScheme(keyForm)) {
            if (auto target = wireTarget(entry))
                keep(std::move(*target));
            continue;
        }
        if (auto address = ipv4Value(keyForm)) {
            ResolverTarget target;
            target.kind = ResolverTarget::Kind::udp;
            target.address = keyForm;
            keep(std::move(target));
        }
    }
    return targets;
}

void NodeDNSResolver::configure(const std::optional<QByteArray> &subscriptionJSON)
{
    configure(readConfiguration(subscriptionJSON));
}

NodeDNSResolver::Configuration NodeDNSResolver::readConfiguration(const std::optional<QByteArray> &subscriptionJSON)
{
    Configuration configuration;
    if (subscriptionJSON)
        configuration.targets = targetsFromSubscription(*subscriptionJSON);
    return configuration;
}

void NodeDNSResolver::configure(const Configuration &configuration)
{
    QMutexLocker locker(&configurationLock());
    if (configuration.targets.empty())
        configuredTargets().reset();
    else
        configuredTargets() = configuration.targets;
}

// ---- IPv4 text ----

std::optional<quint32> NodeDNSResolver::ipv4Value(QStringView text)
{
    quint32 value = 0;
    int pieces = 0;
    for (QStringView piece : text.split(QLatin1Char('.'))) {
        if (++pieces > 4 || piece.isEmpty() || piece.size() > 3)
            return std::nullopt;
        quint32 number = 0;
        for (QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            number = number * 10 + quint32(c.unicode() - u'0');
        }
        if (number > 255)
            return std::nullopt;
        value = (value << 8) | number;
    }
    if (pieces != 4)
        return std::nullopt;
    return value;
}

QString NodeDNSResolver::ipv4Text(quint32 value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((value >> 24) & 0xFF)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

// ---- lookup ----

QCoro::Task<std::optional<QString>> NodeDNSResolver::resolveFirstIPv4(const QString &host,
                                                                       CancellationToken cancellation,
                                                                       Deadline deadline)
{
    const QString name = trimmingWhitespaceAndNewlines(host).toLower();
    if (name.isEmpty())
        co_return std::nullopt;
    if (ipv4Value(name))
        co_return name;

    LookupPlan plan = lookupPlan();
    if (!plan.configured) {
        auto ask = askInTurn(std::move(plan.builtIn), name, cancellation, deadline);
        const std::optional<QString> address = co_await ask;
        co_return address;
    }

    // One provider's list must not lock out every other host: when none of
    // its entries answers, the built-in list is asked. A silent entry may
    // use only its share of the time, so the built-in list keeps the rest.
    Deadline configuredDeadline = deadline;
    if (deadline != Deadline::max()) {
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), Deadline::duration::zero());
        configuredDeadline = deadline - std::chrono::duration_cast<Deadline::duration>(
                                            left * (1.0 - configuredShareOfDeadline));
    }
    const TargetList configured = std::move(*plan.configured);
    auto askConfigured = askInTurn(configured, name, cancellation, configuredDeadline);
    const std::optional<QString> answer = co_await askConfigured;
    if (answer)
        co_return answer;

    // An entry the configured list already asked gives the same again.
    TargetList fallback;
    for (ResolverTarget &target : plan.builtIn) {
        if (std::find(configured.begin(), configured.end(), target) == configured.end())
            fallback.push_back(std::move(target));
    }
    auto askBuiltIn = askInTurn(std::move(fallback), name, cancellation, deadline);
    const std::optional<QString> address = co_await askBuiltIn;
    co_return address;
}

QCoro::Task<std::optional<QString>> NodeDNSResolver::askInTurn(TargetList targets, QString name,
                                                                CancellationToken cancellation, Deadline deadline)
{
    for (const ResolverTarget &target : targets) {
        if (TarvoDirectGET::timeLeft(deadline).count() <= 0)
            break;
        // Results of co_await initialise named values only: GCC 12 destroys
        // a co_await result twice when it is assigned.
        auto ask = askTarget(target, name, cancellation, deadline);
        const std::optional<QString> address = co_await ask;
        if (address)
            co_return address;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NodeDNSResolver::askTarget(ResolverTarget target, QString name,
                                                                CancellationToken cancellation, Deadline deadline)
{
    switch (target.kind) {
    case ResolverTarget::Kind::wire: {
        auto lookup = wireDoHResolve(target.url, name, cancellation, deadline);
        const std::optional<QStringList> records = co_await lookup;
        if (records && !records->isEmpty())
            co_return records->first();
        co_return std::nullopt;
    }
    case ResolverTarget::Kind::udp: {
        auto lookup = udpResolve(target.address, name, deadline);
        const std::optional<QString> address = co_await lookup;
        co_return address;
    }
    case ResolverTarget::Kind::system: {
        auto lookup = systemResolve(name, deadline);
        const std::optional<QString> address = co_await lookup;
        co_return address;
    }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QStringList>> NodeDNSResolver::wireDoHResolve(TarvoDirectGETURL url, QString host,
                                                                         CancellationToken cancellation,
                                                                         Deadline deadline)
{
    const std::optional<QByteArray> query = NodeDNSWire::buildWireQuery(host);
    if (!query)
        co_return std::nullopt;
    // The endpoint's text with its query replaced, so its path goes out as
    // written ("/%41" stays "/%41").
    QString text = url.text();
    if (const qsizetype question = text.indexOf(u'?'); question >= 0)
        text.truncate(question);
    text += QStringLiteral("?dns=") + QString::fromLatin1(NodeDNSWire::base64URL(*query));
    const std::optional<TarvoDirectGETURL> request = TarvoDirectGETURL::fromText(text);
    if (!request)
        co_return std::nullopt;

    const QMap<QString, QString> headers{{QStringLiteral("accept"), QStringLiteral("application/dns-message")}};
    // Exact, not in whole milliseconds: the exchange's own deadline is then
    // never before the lookup's, so a step that runs out ends the lookup
    // as timed out rather than a hair early as a failed one.
    std::chrono::duration<double> timeout = dohTimeoutSetting();
    if (deadline != Deadline::max())
        timeout = std::clamp<std::chrono::duration<double>>(deadline - std::chrono::steady_clock::now(),
                                                             std::chrono::duration<double>::zero(), timeout);
    const double timeoutSeconds = timeout.count();
    try {
        // Address literals only: a redirect to a host name fails this
        // target rather than start another name resolution.
        auto exchange = TarvoDirectGET::get(*request, headers, timeoutSeconds, dohMaxBytes, dohMaxRedirects,
                                            cancellation, TarvoDirectGET::NameResolution::addressLiteralsOnly);
        const TarvoDirectGETResponse response = co_await exchange;
        // Status and content type are not consulted: a body that is not a
        // reply to this query yields an empty list.
        co_return NodeDNSWire::parseWireARecords(response.body, *query);
    } catch (...) {
        // Any failure of the exchange, cancellation included, is no answer
        // from this target.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NodeDNSResolver::udpResolve(QString server, QString host, Deadline deadline)
{
    const std::optional<QByteArray> query = NodeDNSWire::buildWireQuery(host);
    const std::optional<quint32> address = ipv4Value(server);
    if (!query || !address)
        co_return std::nullopt;
    const QHostAddress serverAddress(*address);
    auto connection = TarvoConnection::udp(serverAddress, udpPort());
    auto start = connection->startAndWaitReady(TarvoDirectGET::bounded(deadline, udpReadyTimeout));
    const bool ready = co_await start;
    if (!ready) {
        connection->cancel();
        co_return std::nullopt;
    }
    auto send = connection->sendAndWait(*query, TarvoDirectGET::bounded(deadline, udpSendTimeout));
    const bool sent = co_await send;
    if (!sent) {
        connection->cancel();
        co_return std::nullopt;
    }
    auto receive = connection->readDatagram(TarvoDirectGET::bounded(deadline, udpReplyTimeout));
    const std::optional<QByteArray> reply = co_await receive;
    connection->cancel();
    if (!reply)
        co_return std::nullopt;
    // A truncated reply is read as far as it goes; there is no retry over TCP.
    const QStringList records = NodeDNSWire::parseWireARecords(*reply, *query);
    if (records.isEmpty())
        co_return std::nullopt;
    co_return records.first();
}

// ---- system resolver ----

namespace {

using LookupFunction = std::function<std::optional<QString>(const QString &)>;

LookupFunction &systemLookupSetting()
{
    static LookupFunction lookup;
    return lookup;
}

} // namespace

QCoro::Task<std::optional<QString>> NodeDNSResolver::systemResolve(QString host, Deadline deadline)
{
    LookupFunction lookup = systemLookupSetting();
    if (!lookup)
        lookup = &NodeDNSResolver::blockingSystemLookup;
    // getaddrinfo has no timeout of its own: the step is bounded here, and a
    // late answer is dropped when its pool thread finishes by itself.
    auto lookupTask = TaskHandle<std::optional<QString>>::start(
        [lookup, host](CancellationToken) -> QCoro::Task<std::optional<QString>> {
            auto work = [lookup, host] { return lookup(host); };
            std::optional<QString> address = co_await runDetached(std::move(work));
            co_return address;
        });
    auto wait = lookupTask.waitFor(TarvoDirectGET::bounded(deadline, systemResolveBoundSetting()));
    const bool finished = co_await wait;
    if (!finished)
        co_return std::nullopt;
    try {
        const std::optional<QString> address = co_await lookupTask.result();
        co_return address;
    } catch (...) {
        // A failing lookup is no answer.
    }
    co_return std::nullopt;
}

std::optional<QString> NodeDNSResolver::blockingSystemLookup(const QString &host)
{
    const QByteArray name = host.toUtf8();
    // getaddrinfo reads up to the first NUL: never look up a shorter name
    // than the one asked for.
    if (name.contains('\0'))
        return std::nullopt;
    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    addrinfo *results = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &results);
    std::optional<QString> found;
    if (rc == 0) {
        for (const addrinfo *entry = results; entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || !entry->ai_addr)
                continue;
            char text[1025];
            if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST)
                != 0)
                continue;
            const QString candidate = QString::fromUtf8(text);
            if (ipv4Value(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    if (results)
        ::freeaddrinfo(results);
    return found;
}

// ---- seams ----

void NodeDNSResolver::setUDPPort(quint16 port)
{
    udpPortSetting().store(port);
}

quint16 NodeDNSResolver::udpPort()
{
    return udpPortSetting().load();
}

void NodeDNSResolver::setSystemResolveBound(std::chrono::milliseconds bound)
{
    systemResolveBoundSetting() = bound;
}

void NodeDNSResolver::setDoHTimeout(std::chrono::milliseconds timeout)
{
    dohTimeoutSetting() = timeout;
}

void NodeDNSResolver::setSystemLookup(SystemLookup lookup)
{
    systemLookupSetting() = std::move(lookup);
}

void NodeDNSResolver::setBuiltInTargets(std::optional<TargetList> targets)
{
    QMutexLocker locker(&configurationLock());
    builtInReplacement() = std::move(targets);
}

} // namespace tarvo
