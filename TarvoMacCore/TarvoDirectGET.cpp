/*
 * Fetches an http or https URL with GET, opening a new connection for each hop and holding the
 * whole exchange to one absolute deadline. fetchHop does a single request: it checks the URL,
 * finds the address, connects, sends, reads and parses. get repeats it while the answers are
 * redirects and tells each hop whether the previous peer was public; fetchOnce runs it once and
 * returns whatever status came. Failures travel as thrown TarvoDirectGETError values, a cancelled
 * token in get as TarvoDirectGETCancelled. The host resolver and the local address rule are
 * process-wide and consulted again in each hop that needs them, so a change between two hops
 * affects a fetch already under way.
 */
#include "TarvoMacCore/TarvoDirectGET.h"

#include "TarvoMacCore/NodeDNSResolver.h"
#include "TarvoMacCore/TarvoConnection.h"
#include "TarvoMacCore/TarvoDirectGETCancelled.h"
#include "TarvoMacCore/TarvoHTTPParser.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo {

namespace {

using namespace std::chrono;
using Clock = steady_clock;

// One slot for the whole process, returned by reference so that setHostResolver writes what
// resolve reads. There is no lock, so both must run on the same thread.
TarvoDirectGET::HostResolver &hostResolver()
{
    static TarvoDirectGET::HostResolver resolver;
    return resolver;
}

std::function<bool(const QHostAddress &)> &localAddressRule()
{
    static std::function<bool(const QHostAddress &)> rule;
    return rule;
}

// A rule that was set replaces the built-in ranges entirely; it does not add to them.
bool isLocal(const QHostAddress &address)
{
    const auto &rule = localAddressRule();
    return rule ? rule(address) : TarvoDirectGET::isLocalAddress(address);
}

// Gives the IPv4 address of a name as text, or nothing. A custom resolver gets only the host,
// neither the token nor the deadline, which is one reason fetchHop looks at the clock again after
// the lookup.
QCoro::Task<std::optional<QString>> resolve(QString host, CancellationToken cancellation,
                                            TarvoDirectGET::Deadline deadline)
{
    // A copy, so replacing the resolver while the lookup is suspended cannot destroy the function
    // object in use here.
    const auto custom = hostResolver();
    if (custom) {
        auto lookup = custom(host);
        const std::optional<QString> answer = co_await lookup;
        co_return answer;
    }
    auto lookup = NodeDNSResolver::resolveFirstIPv4(host, cancellation, deadline);
    const std::optional<QString> answer = co_await lookup;
    co_return answer;
}

struct Hop {
    TarvoDirectGETResponse response;
    // True when the peer of this hop was not local; get passes it on as refuseLocal for the next
    // hop.
    bool publicPeer = false;
};

// One hop; `refuseLocal`: the hop follows a redirect from a public address,
// and must not reach a local one.
QCoro::Task<Hop> fetchHop(TarvoDirectGETURL url, QMap<QString, QString> headers, TarvoDirectGET::Deadline deadline,
                          qint64 maxBytes, TarvoDirectGET::NameResolution names, CancellationToken cancellation,
                          bool refuseLocal);

// Being noreturn, it lets callers go on after a failed test as if the condition held, with no
// return of their own.
[[noreturn]] void fail(TarvoDirectGETError::Code code)
{
    throw TarvoDirectGETError(code);
}

} // namespace

bool TarvoDirectGET::isIPv4Literal(const QString &host)
{
    const QStringList parts = host.split(u'.');
    // The split keeps empty parts, so "1.2.3." has four and is refused below for its empty last
    // one.
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        // "010" could be read as ten or as octal eight, so such a host does not count as a literal
        // and fetchHop treats it as a name.
        if (part.size() > 1 && part.at(0) == u'0')
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

milliseconds TarvoDirectGET::timeLeft(Deadline deadline)
{
    // The largest deadline stands for no limit, and bounded then yields its ceiling.
    if (deadline == Deadline::max())
        return milliseconds::max();
    // The cast cuts towards zero: 0.9 ms left reads as 0, which fetchHop takes as run out. A
    // deadline that has passed gives a negative number.
    return duration_cast<milliseconds>(deadline - Clock::now());
}

milliseconds TarvoDirectGET::bounded(Deadline deadline, milliseconds ceiling)
{
    // With a ceiling of 10 s, 3 s left gives 3 s, 40 s left gives 10 s, and a passed deadline
    // gives 0, never a negative wait.
    return std::clamp(TarvoDirectGET::timeLeft(deadline), milliseconds(0), ceiling);
}

TarvoConnection::ReadLimits TarvoDirectGET::readLimits(qint64 maxBytes)
{
    constexpr qint64 kRoom = 1 << 20;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const qint64 limit = std::max<qint64>(maxBytes, 0);
    TarvoConnection::ReadLimits limits;
    limits.maxBodyBytes = limit;
    // A body sent in one-byte chunks costs at least five framing bytes for each body byte, which
    // eight times the limit covers. For maxBytes 1000 this is 8000 + 1048576 = 1056576. The
    // comparison comes first because the product would overflow for very large limits.
    limits.maxFramingBytes = limit > (kMax - kRoom) / 8 ? kMax : 8 * limit + kRoom;
    return limits;
}

TarvoDirectGETError::CertificateProblem TarvoDirectGET::certificateProblem(const QList<QSslError> &errors)
{
    using Problem = TarvoDirectGETError::CertificateProblem;
    // A date problem wins over other errors wherever it stands in the list: self-signed followed
    // by expired reports expired. With both date errors, the earlier one counts.
    for (const QSslError &e : errors) {
        if (e.error() == QSslError::CertificateExpired)
            return Problem::expired;
        if (e.error() == QSslError::CertificateNotYetValid)
            return Problem::notYetValid;
    }
    return errors.isEmpty() ? Problem::none : Problem::untrusted;
}

void TarvoDirectGET::setHostResolver(HostResolver resolver)
{
    hostResolver() = std::move(resolver);
}

void TarvoDirectGET::setLocalAddressRule(std::function<bool(const QHostAddress &)> rule)
{
    localAddressRule() = std::move(rule);
}

bool TarvoDirectGET::isLocalAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4); // IPv4-mapped IPv6 too
    if (isIPv4) {
        const auto in = [v4](quint32 network, int bits) { return (v4 >> (32 - bits)) == (network >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16)
            || in(0xAC100000, 12) || in(0xC0A80000, 16);
    }
    return address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() || address.isSiteLocal()
        || address == QHostAddress(QHostAddress::AnyIPv6);
}

TarvoDirectGETTarget TarvoDirectGET::target(const QUrl &url)
{
    if (!url.isValid())
        fail(TarvoDirectGETError::invalidURL);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        fail(TarvoDirectGETError::invalidURL);
    // QUrl::host() gives an IPv6 literal without its brackets.
    const QString host = url.host(QUrl::FullyEncoded).trimmed();
    if (host.isEmpty())
        fail(TarvoDirectGETError::invalidURL);
    TarvoDirectGETTarget t;
    t.host = host;
    t.usesTLS = scheme == QLatin1String("https");
    const int port = url.port(t.usesTLS ? 443 : 80);
    // Tested before the narrowing below, which would turn 65616 into port 80.
    if (port < 0 || port > 65535)
        fail(TarvoDirectGETError::invalidURL);
    t.port = quint16(port);
    return t;
}

QByteArray TarvoDirectGET::requestData(const TarvoDirectGETURL &url, const QString &host, quint16 port,
                                       quint16 defaultPort, const QMap<QString, QString> &headers, const char *method)
{
    const QString path = QString::fromLatin1(url.requestTarget());
    // A colon in the host marks an IPv6 literal, which needs its brackets back: "::1" on port 8080
    // with default 80 becomes "[::1]:8080".
    QString hostValue = host.contains(u':') ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port != defaultPort)
        hostValue += QLatin1Char(':') + QString::number(port);

    QStringList lines;
    lines << QString::fromLatin1(method) + QLatin1Char(' ') + path + QStringLiteral(" HTTP/1.1") << QStringLiteral("Host: ") + hostValue
          << QStringLiteral("Accept-Encoding: identity") << QStringLiteral("Connection: close");
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        // Header names and values from callers must not inject lines.
        const QString name = it.key().trimmed();
        const QString &value = it.value();
        // A refused header is left out silently and the request still goes out with the others.
        if (name.isEmpty() || name.contains(u':') || name.contains(u'\r') || name.contains(u'\n'))
            continue;
        if (value.contains(u'\r') || value.contains(u'\n'))
            continue;
        // These three are already written above; a second copy in any letter case would contradict
        // them.
        const QString lower = name.toLower();
        if (lower == QLatin1String("host") || lower == QLatin1String("accept-encoding")
            || lower == QLatin1String("connection"))
            continue;
        lines << name + QStringLiteral(": ") + value;
    }
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8();
}

namespace {

QCoro::Task<Hop> fetchHop(TarvoDirectGETURL url, QMap<QString, QString> headers, TarvoDirectGET::Deadline deadline,
                          qint64 maxBytes, TarvoDirectGET::NameResolution names, CancellationToken cancellation,
                          bool refuseLocal)
{
    const TarvoDirectGETTarget t = TarvoDirectGET::target(url.url());
    if (TarvoDirectGET::timeLeft(deadline).count() <= 0)
        fail(TarvoDirectGETError::timedOut);

    QHostAddress address;
    // The host never includes the port, so a colon can only mean IPv6.
    if (t.host.contains(u':') || TarvoDirectGET::isIPv4Literal(t.host)) {
        if (!address.setAddress(t.host))
            fail(TarvoDirectGETError::cannotConnect);
    } else {
        if (names == TarvoDirectGET::NameResolution::addressLiteralsOnly)
            fail(TarvoDirectGETError::dnsFailed);
        auto lookup = resolve(t.host, cancellation, deadline);
        const std::optional<QString> answer = co_await lookup;
        // Read as the resolver's IPv4 test reads it: "010" is ten, never
        // eight, as QHostAddress would have it.
        const std::optional<quint32> value = answer ? NodeDNSResolver::ipv4Value(*answer) : std::nullopt;
        if (!value)
            fail(TarvoDirectGET::timeLeft(deadline).count() > 0 ? TarvoDirectGETError::dnsFailed : TarvoDirectGETError::timedOut);
        address.setAddress(*value);
    }
    // Judged on the address that is then connected to, with no second lookup between, so a name
    // that resolves to a local address is refused like a literal.
    const bool local = isLocal(address);
    if (refuseLocal && local)
        fail(TarvoDirectGETError::invalidHTTP);
    if (TarvoDirectGET::timeLeft(deadline).count() <= 0)
        fail(TarvoDirectGETError::timedOut);

    // The server name is the URL's host, never the resolved address.
    auto connection = t.usesTLS ? TarvoConnection::tls(address, t.port, t.host) : TarvoConnection::tcp(address, t.port);

    auto start = connection->startAndWaitReady(TarvoDirectGET::bounded(deadline, 10s));
    const bool ready = co_await start;
    if (!ready) {
        connection->cancel();
        // A refused certificate is an answer, not a timeout.
        if (const auto problem = TarvoDirectGET::certificateProblem(connection->handshakeErrors());
            problem != TarvoDirectGETError::CertificateProblem::none)
            throw TarvoDirectGETError(TarvoDirectGETError::cannotConnect, problem);
        // Running into the 10 s ceiling while the deadline still has time left counts as
        // cannotConnect; timedOut is kept for the deadline itself.
        fail(TarvoDirectGET::timeLeft(deadline).count() > 0 ? TarvoDirectGETError::cannotConnect : TarvoDirectGETError::timedOut);
    }

    const QByteArray request = TarvoDirectGET::requestData(url, t.host, t.port, t.usesTLS ? 443 : 80, headers);
    // Bounded like connecting, so a peer that never takes the bytes cannot
    // hold the hop.
    auto send = connection->sendAndWait(request, TarvoDirectGET::bounded(deadline, 10s));
    const bool sent = co_await send;
    if (!sent) {
        connection->cancel();
        fail(TarvoDirectGET::timeLeft(deadline).count() > 0 ? TarvoDirectGETError::cannotConnect : TarvoDirectGETError::timedOut);
    }

    auto receive = connection->readToCompletion(TarvoDirectGET::bounded(deadline, 20s), TarvoDirectGET::readLimits(maxBytes));
    TarvoConnection::HTTPRead read = co_await receive;
    connection->cancel();
    // Both flags come with no bytes, so they must be tested before the missing bytes, or they
    // would be reported as a connection failure or timeout.
    if (read.headerRefused)
        fail(TarvoDirectGETError::invalidHTTP);
    if (read.overCap)
        fail(TarvoDirectGETError::tooLarge);
    if (!read.bytes)
        fail(TarvoDirectGET::timeLeft(deadline).count() > 0 ? TarvoDirectGETError::cannotConnect : TarvoDirectGETError::timedOut);
    Hop hop;
    hop.response = TarvoHTTPParser::parse(std::move(*read.bytes), maxBytes, read.head ? &*read.head : nullptr);
    hop.publicPeer = !local;
    co_return hop;
}

} // namespace

QCoro::Task<TarvoDirectGETResponse> TarvoDirectGET::fetchOnce(TarvoDirectGETURL url, QMap<QString, QString> headers,
                                                              Deadline deadline, qint64 maxBytes,
                                                              NameResolution names, CancellationToken cancellation)
{
    // The false lets the caller's own URL point to a local address.
    auto hop = fetchHop(std::move(url), std::move(headers), deadline, maxBytes, names, std::move(cancellation), false);
    Hop done = co_await hop;
    co_return std::move(done.response);
}

QCoro::Task<TarvoDirectGETResponse> TarvoDirectGET::get(TarvoDirectGETURL url, QMap<QString, QString> headers,
                                                        double timeoutSeconds, qint64 maxBytes, int maxRedirects,
                                                        CancellationToken cancellation, NameResolution names)
{
    const QMap<QString, QString> callerHeaders = std::move(headers);
    // NaN and infinity become 0 and so time out at once; infinity does not mean no limit. The
    // upper bound keeps the conversion to clock ticks from overflowing.
    const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 1e7) : 0.0;
    const Deadline deadline = Clock::now() + duration_cast<Clock::duration>(duration<double>(seconds));
    TarvoDirectGETURL current = std::move(url);
    int redirectsLeft = maxRedirects;
    bool fromPublic = false;
    for (;;) {
        // Looked at between hops; within a hop the token reaches only the name lookup.
        if (cancellation.isCancelled())
            throw TarvoDirectGETCancelled();
        auto hop = fetchHop(current, callerHeaders, deadline, maxBytes, names, cancellation, fromPublic);
        Hop done = co_await hop;
        fromPublic = done.publicPeer;
        TarvoDirectGETResponse response = std::move(done.response);
        if (response.statusCode < 300 || response.statusCode > 399)
            co_return response;
        // With maxRedirects 2, up to three requests are made, and a redirect in the third answer
        // fails here.
        if (redirectsLeft <= 0)
            fail(TarvoDirectGETError::tooManyRedirects);
        // The map lookup is case-sensitive, so it relies on the parser storing header names in
        // lower case.
        const auto location = response.headers.constFind(QStringLiteral("location"));
        if (location == response.headers.constEnd())
            fail(TarvoDirectGETError::invalidHTTP);
        // Resolved on the text, under the same numeric-host rule as user text.
        std::optional<TarvoDirectGETURL> next = current.resolved(location.value());
        if (!next)
            fail(TarvoDirectGETError::invalidHTTP);
        // Leaving TLS would send the caller's headers (device id) and the
        // URL's token in the clear.
        if (current.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && next->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            fail(TarvoDirectGETError::invalidHTTP);
        current = std::move(*next);
        if (cancellation.isCancelled())
            throw TarvoDirectGETCancelled();
        --redirectsLeft;
    }
}

} // namespace tarvo
