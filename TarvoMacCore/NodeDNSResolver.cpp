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

bool hasScheme(const QString &keyForm)
{
    return keyForm.startsWith(QLatin1String("https://")) || keyForm.startsWith(QLatin1String("h2c://"));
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

NodeDNSResolver::TargetList NodeDNSResolver::targetsInForce()
{
    QMutexLocker locker(&configurationLock());
    const auto &configured = configuredTargets();
    if (configured)
        return *configured;
    locker.unlock();
    return defaultTargets();
}

std::optional<NodeDNSResolver::ResolverTarget> NodeDNSResolver::wireTarget(const QString &entry)
{
    if (!hasScheme(trimmingWhitespaceAndNewlines(entry).toLower()))
        return std::nullopt;
    const std::optional<QString> host = NodeDNSWire::endpointHost(entry);
    if (!host)
        return std::nullopt;
    const std::optional<quint32> address = ipv4Value(*host);
    if (!address)
        return std::nullopt;
    QUrl url(entry, QUrl::StrictMode);
    // A user part would make the URL's real host something other than the
    // checked address. The host is set from the checked text read as
    // decimal: URL parsers read "010" as octal.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString dottedQuad = ipv4Text(*address);
    url.setHost(dottedQuad);
    // A fragment is never sent. The URL is kept in the form its encoded text
    // parses back to, so a list written out configures the same targets.
    url.setFragment(QString());
    url = QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid() || url.host() != dottedQuad)
        return std::nullopt;
    ResolverTarget target;
    target.kind = ResolverTarget::Kind::wire;
    target.url = url;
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

    for (const QJsonValue &value : entries) {
        const QString entry = value.toString();
        const QString keyForm = trimmingWhitespaceAndNewlines(entry).toLower();
        if (keyForm.isEmpty())
            continue;
        if (keyForm == QLatin1String("system")) {
            targets.push_back(ResolverTarget{});
            continue;
        }
        if (hasScheme(keyForm)) {
            if (auto target = wireTarget(entry))
                targets.push_back(*target);
            continue;
        }
        if (auto address = ipv4Value(keyForm)) {
            ResolverTarget target;
            target.kind = ResolverTarget::Kind::udp;
            target.address = keyForm;
            targets.push_back(target);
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
                                                                       CancellationToken cancellation)
{
    const QString name = trimmingWhitespaceAndNewlines(host).toLower();
    if (name.isEmpty())
        co_return std::nullopt;
    if (ipv4Value(name))
        co_return name;

    const TargetList targets = targetsInForce();
    for (const ResolverTarget &target : targets) {
        // Results of co_await initialise named values only: GCC 12 destroys
        // a co_await result twice when it is assigned.
        auto ask = askTarget(target, name, cancellation);
        const std::optional<QString> address = co_await ask;
        if (address)
            co_return address;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NodeDNSResolver::askTarget(ResolverTarget target, QString name,
                                                                CancellationToken cancellation)
{
    switch (target.kind) {
    case ResolverTarget::Kind::wire: {
        auto lookup = wireDoHResolve(target.url, name, cancellation);
        const std::optional<QStringList> records = co_await lookup;
        if (records && !records->isEmpty())
            co_return records->first();
        co_return std::nullopt;
    }
    case ResolverTarget::Kind::udp: {
        const std::optional<QString> address = co_await udpResolve(target.address, name);
        co_return address;
    }
    case ResolverTarget::Kind::system: {
        const std::optional<QString> address = co_await systemResolve(name);
        co_return address;
    }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QStringList>> NodeDNSResolver::wireDoHResolve(QUrl url, QString host,
                                                                         CancellationToken cancellation)
{
    const std::optional<QByteArray> query = NodeDNSWire::buildWireQuery(host);
    if (!query)
        co_return std::nullopt;
    const quint16 queryID = NodeDNSWire::queryID(*query);
    QUrl request = url;
    request.setQuery(QStringLiteral("dns=") + QString::fromLatin1(NodeDNSWire::base64URL(*query)), QUrl::StrictMode);
    if (!url.isValid() || !request.isValid())
        co_return std::nullopt;

    const QMap<QString, QString> headers{{QStringLiteral("accept"), QStringLiteral("application/dns-message")}};
    const double timeoutSeconds = std::chrono::duration<double>(dohTimeoutSetting()).count();
    try {
        // Address literals only: a redirect to a host name fails this
        // target rather than start another name resolution.
        auto exchange = TarvoDirectGET::get(request, headers, timeoutSeconds, dohMaxBytes, dohMaxRedirects,
                                            cancellation, TarvoDirectGET::NameResolution::addressLiteralsOnly);
        const TarvoDirectGETResponse response = co_await exchange;
        // Status and content type are not consulted: a body that is not a
        // reply to this query yields an empty list.
        co_return NodeDNSWire::parseWireARecords(response.body, queryID);
    } catch (...) {
        // Any failure of the exchange, cancellation included, is no answer
        // from this target.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NodeDNSResolver::udpResolve(QString server, QString host)
{
    const std::optional<QByteArray> query = NodeDNSWire::buildWireQuery(host);
    const std::optional<quint32> address = ipv4Value(server);
    if (!query || !address)
        co_return std::nullopt;
    const QHostAddress serverAddress(*address);
    auto connection = TarvoConnection::udp(serverAddress, udpPort());
    const bool ready = co_await connection->startAndWaitReady(udpReadyTimeout);
    if (!ready) {
        connection->cancel();
        co_return std::nullopt;
    }
    const bool sent = co_await connection->sendAndWait(*query, udpSendTimeout);
    if (!sent) {
        connection->cancel();
        co_return std::nullopt;
    }
    const std::optional<QByteArray> reply = co_await connection->readDatagram(udpReplyTimeout);
    connection->cancel();
    if (!reply)
        co_return std::nullopt;
    // A truncated reply is read as far as it goes; there is no retry over TCP.
    const QStringList records = NodeDNSWire::parseWireARecords(*reply, NodeDNSWire::queryID(*query));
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

QCoro::Task<std::optional<QString>> NodeDNSResolver::systemResolve(QString host)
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
    const bool finished = co_await lookupTask.waitFor(systemResolveBoundSetting());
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

} // namespace tarvo
