/*
 * Fetches an http or https URL, following redirects, with a new connection for each hop. get()
 * sets one deadline and loops over fetchOnce(), which splits the URL with target(), takes the
 * address from a literal or a lookup, connects, sends the text from requestData(), reads under
 * readLimits() and passes the bytes to TarvoHTTPParser. Failures found here are thrown as
 * TarvoDirectGETError, and a cancellation seen between hops as TarvoDirectGETCancelled. The
 * replaceable host resolver is shared by the whole process.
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

TarvoDirectGET::HostResolver &hostResolver()
{
    static TarvoDirectGET::HostResolver resolver;
    return resolver;
}

QCoro::Task<std::optional<QString>> resolve(QString host, CancellationToken cancellation)
{
    // A copy, so that a setHostResolver() call during the lookup cannot destroy the function while
    // its coroutine is suspended.
    const auto custom = hostResolver();
    if (custom) {
        auto lookup = custom(host);
        const std::optional<QString> answer = co_await lookup;
        co_return answer;
    }
    auto lookup = NodeDNSResolver::resolveFirstIPv4(host, cancellation);
    const std::optional<QString> answer = co_await lookup;
    co_return answer;
}

milliseconds timeLeft(TarvoDirectGET::Deadline deadline)
{
    // Negative once the deadline has passed. The cast cuts towards zero, so less than a
    // millisecond left reads as 0 and counts as timed out.
    return duration_cast<milliseconds>(deadline - Clock::now());
}

milliseconds floored(milliseconds left, milliseconds floor, milliseconds ceiling)
{
    // With a floor of 5 s and a ceiling of 10 s, 2 s left gives 5 s, 7 s stays 7 s and 60 s gives
    // 10 s. Because of the floor a step already begun may run past the deadline.
    return std::min(std::max(left, floor), ceiling);
}

[[noreturn]] void fail(TarvoDirectGETError::Code code)
{
    throw TarvoDirectGETError(code);
}

} // namespace

bool TarvoDirectGET::isIPv4Literal(const QString &host)
{
    // Empty parts are kept by split(): "1..2.3" has four parts and fails on the empty one, while
    // "1.2.3.4." has five and fails here.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        // "0" passes but "010" does not, since some readers take a leading zero for octal.
        // fetchOnce() then treats such a host as a name.
        if (part.size() > 1 && part.at(0) == u'0')
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

TarvoConnection::ReadLimits TarvoDirectGET::readLimits(qint64 maxBytes)
{
    constexpr qint64 kRoom = 1 << 20;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // A negative maxBytes must not reach ReadLimits, where it would mean no limit; it becomes 0.
    const qint64 limit = std::max<qint64>(maxBytes, 0);
    TarvoConnection::ReadLimits limits;
    limits.maxBodyBytes = limit;
    // Example: 1000 gives 8 * 1000 + 1048576 = 1056576. The room keeps header space even for a
    // limit of 0, and the division tests for overflow before the multiplication could cause it.
    limits.maxFramingBytes = limit > (kMax - kRoom) / 8 ? kMax : 8 * limit + kRoom;
    return limits;
}

TarvoDirectGETError::CertificateProblem TarvoDirectGET::certificateProblem(const QList<QSslError> &errors)
{
    using Problem = TarvoDirectGETError::CertificateProblem;
    // A date problem is preferred over other errors wherever it stands in the list: a self-signed
    // certificate that is also expired gives expired. Between the two date problems, the first
    // listed wins.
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
    // An empty function brings back NodeDNSResolver. Lookups already running keep the resolver
    // they copied.
    hostResolver() = std::move(resolver);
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
    // Tested before the narrowing below, which would turn 65536 into 0.
    if (port < 0 || port > 65535)
        fail(TarvoDirectGETError::invalidURL);
    t.port = quint16(port);
    return t;
}

QByteArray TarvoDirectGET::requestData(const TarvoDirectGETURL &url, const QString &host, quint16 port,
                                       quint16 defaultPort, const QMap<QString, QString> &headers, const char *method)
{
    const QString path = QString::fromLatin1(url.requestTarget());
    // A colon marks an IPv6 literal, which needs its brackets back: "::1" with port 8080 and
    // default 443 becomes "[::1]:8080", and with port 443 just "[::1]".
    QString hostValue = host.contains(u':') ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port != defaultPort)
        hostValue += QLatin1Char(':') + QString::number(port);

    QStringList lines;
    // The request line has to come first. Asking for identity avoids a compressed body, and asking
    // for close lets a response without a length end at the peer's close.
    lines << QString::fromLatin1(method) + QLatin1Char(' ') + path + QStringLiteral(" HTTP/1.1") << QStringLiteral("Host: ") + hostValue
          << QStringLiteral("Accept-Encoding: identity") << QStringLiteral("Connection: close");
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        // Header names and values from callers must not inject lines.
        const QString name = it.key().trimmed();
        const QString &value = it.value();
        // An unusable header is left out silently and the request still goes ahead.
        if (name.isEmpty() || name.contains(u':') || name.contains(u'\r') || name.contains(u'\n'))
            continue;
        if (value.contains(u'\r') || value.contains(u'\n'))
            continue;
        // These three are written above; a caller's copy in any letter case would send them twice.
        const QString lower = name.toLower();
        if (lower == QLatin1String("host") || lower == QLatin1String("accept-encoding")
            || lower == QLatin1String("connection"))
            continue;
        lines << name + QStringLiteral(": ") + value;
    }
    // The first line break ends the last header and the second makes the empty line that closes
    // the header block.
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8();
}

QCoro::Task<TarvoDirectGETResponse> TarvoDirectGET::fetchOnce(TarvoDirectGETURL url, QMap<QString, QString> headers,
                                                              Deadline deadline, qint64 maxBytes,
                                                              NameResolution names, CancellationToken cancellation)
{
    // Comes before the time check, so a bad URL is reported as invalidURL even when no time is
    // left.
    const TarvoDirectGETTarget t = target(url.url());
    if (timeLeft(deadline).count() <= 0)
        fail(TarvoDirectGETError::timedOut);

    QHostAddress address;
    // target() returns IPv6 hosts without brackets, so a colon is enough to recognise one.
    // Literals skip the lookup altogether.
    if (t.host.contains(u':') || isIPv4Literal(t.host)) {
        if (!address.setAddress(t.host))
            fail(TarvoDirectGETError::cannotConnect);
    } else {
        if (names == NameResolution::addressLiteralsOnly)
            fail(TarvoDirectGETError::dnsFailed);
        auto lookup = resolve(t.host, cancellation);
        const std::optional<QString> answer = co_await lookup;
        // Read as the resolver's IPv4 test reads it: "010" is ten, never
        // eight, as QHostAddress would have it.
        const std::optional<quint32> value = answer ? NodeDNSResolver::ipv4Value(*answer) : std::nullopt;
        // Covers both no answer and an answer that is not an IPv4 address.
        if (!value)
            fail(TarvoDirectGETError::dnsFailed);
        address.setAddress(*value);
    }

    // The server name is the URL's host, never the resolved address.
    auto connection = t.usesTLS ? TarvoConnection::tls(address, t.port, t.host) : TarvoConnection::tcp(address, t.port);

    const bool ready = co_await connection->startAndWaitReady(floored(timeLeft(deadline), 5s, 10s));
    if (!ready) {
        connection->cancel();
        // A refused certificate is an answer, not a timeout.
        if (const auto problem = certificateProblem(connection->handshakeErrors());
            problem != TarvoDirectGETError::CertificateProblem::none)
            throw TarvoDirectGETError(TarvoDirectGETError::cannotConnect, problem);
        // The code depends on the clock and not on what ended the wait: a connect stopped by its
        // 10 s ceiling with 30 s still left is cannotConnect.
        fail(timeLeft(deadline).count() > 0 ? TarvoDirectGETError::cannotConnect : TarvoDirectGETError::timedOut);
    }

    const QByteArray request = requestData(url, t.host, t.port, t.usesTLS ? 443 : 80, headers);
    // Bounded like connecting, so a peer that never takes the bytes cannot
    // hold the hop.
    const bool sent = co_await connection->sendAndWait(request, floored(timeLeft(deadline), 5s, 10s));
    if (!sent) {
        connection->cancel();
        fail(TarvoDirectGETError::cannotConnect);
    }

    const auto read = co_await connection->readToCompletion(floored(timeLeft(deadline), 10s, 20s),
                                                            readLimits(maxBytes));
    connection->cancel();
    // Tested first, because a read stopped by a limit has no bytes either and would pass for a
    // connection failure.
    if (read.overCap)
        fail(TarvoDirectGETError::tooLarge);
    if (!read.bytes)
        fail(timeLeft(deadline).count() > 0 ? TarvoDirectGETError::cannotConnect : TarvoDirectGETError::timedOut);
    co_return TarvoHTTPParser::parse(*read.bytes, maxBytes);
}

QCoro::Task<TarvoDirectGETResponse> TarvoDirectGET::get(TarvoDirectGETURL url, QMap<QString, QString> headers,
                                                        double timeoutSeconds, qint64 maxBytes, int maxRedirects,
                                                        CancellationToken cancellation, NameResolution names)
{
    const QMap<QString, QString> callerHeaders = std::move(headers);
    // NaN and infinity become 0, so a valid URL fails at once with timedOut. The ceiling of 1e7 s,
    // about 115 days, keeps the conversion to clock ticks from overflowing.
    const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 1e7) : 0.0;
    const Deadline deadline = Clock::now() + duration_cast<Clock::duration>(duration<double>(seconds));
    TarvoDirectGETURL current = std::move(url);
    int redirectsLeft = maxRedirects;
    for (;;) {
        // Within a hop the token goes only to the name lookup, so a cancel that comes during
        // connecting or reading is noticed here, before another hop begins.
        if (cancellation.isCancelled())
            throw TarvoDirectGETCancelled();
        auto hop = fetchOnce(current, callerHeaders, deadline, maxBytes, names, cancellation);
        TarvoDirectGETResponse response = co_await hop;
        // Every 3xx status counts as a redirect, 304 included; anything else, a 404 for example,
        // goes back to the caller as a normal response.
        if (response.statusCode < 300 || response.statusCode > 399)
            co_return response;
        // With maxRedirects at 2, up to three requests are made and a third redirect throws; at 0
        // the first one does.
        if (redirectsLeft <= 0)
            fail(TarvoDirectGETError::tooManyRedirects);
        // The lookup uses the lower-case name, so it relies on the parser storing header names
        // that way.
        const auto location = response.headers.constFind(QStringLiteral("location"));
        if (location == response.headers.constEnd())
            fail(TarvoDirectGETError::invalidHTTP);
        // Resolved on the text, under the same numeric-host rule as user text.
        std::optional<TarvoDirectGETURL> next = current.resolved(location.value());
        if (!next)
            fail(TarvoDirectGETError::invalidHTTP);
        // A relative location on the next hop is resolved against this URL, not the one first
        // asked for.
        current = std::move(*next);
        if (cancellation.isCancelled())
            throw TarvoDirectGETCancelled();
        --redirectsLeft;
    }
}

} // namespace tarvo
