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
    return duration_cast<milliseconds>(deadline - Clock::now());
}

milliseconds floored(milliseconds left, milliseconds floor, milliseconds ceiling)
{
    return std::min(std::max(left, floor), ceiling);
}

[[noreturn]] void fail(TarvoDirectGETError::Code code)
{
    throw TarvoDirectGETError(code);
}

} // namespace

bool TarvoDirectGET::isIPv4Literal(const QString &host)
{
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
        if (part.size() > 1 && part.at(0) == u'0')
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

std::optional<QUrl> TarvoDirectGET::urlFromText(const QString &text, QUrl::ParsingMode mode)
{
    QUrl url(text, mode);
    if (!url.isValid())
        return std::nullopt;
    // The host as written: after "//", before the path, query or fragment,
    // without user information and port.
    const qsizetype slashes = text.indexOf(QStringLiteral("//"));
    if (slashes < 0)
        return url;
    qsizetype end = slashes + 2;
    while (end < text.size() && text.at(end) != u'/' && text.at(end) != u'?' && text.at(end) != u'#')
        ++end;
    QString host = text.mid(slashes + 2, end - slashes - 2);
    host = host.mid(host.lastIndexOf(u'@') + 1);
    if (host.startsWith(u'['))
        return url;
    if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0)
        host.truncate(colon);
    const QString parsed = url.host();
    if (!isIPv4Literal(parsed) || host.compare(parsed, Qt::CaseInsensitive) == 0)
        return url;
    // QUrl turned a numeric form into this address.
    const QStringList parts = host.split(u'.');
    QStringList decimal;
    for (const QString &part : parts) {
        bool digitsOnly = !part.isEmpty() && part.size() <= 10;
        for (QChar c : part)
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        if (!digitsOnly || part.toInt() > 255)
            return std::nullopt;
        decimal << QString::number(part.toInt());
    }
    if (decimal.size() != 4)
        return std::nullopt;
    url.setHost(decimal.join(u'.'));
    return url;
}

qint64 TarvoDirectGET::readBufferCap(qint64 maxBytes)
{
    // Room for the header block and for chunk framing around a body of the
    // full limit: twice the limit plus 1 MiB, saturating.
    constexpr qint64 kRoom = 1 << 20;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const qint64 limit = std::max<qint64>(maxBytes, 0);
    if (limit > (kMax - kRoom) / 2)
        return kMax;
    return 2 * limit + kRoom;
}

void TarvoDirectGET::setHostResolver(HostResolver resolver)
{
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
    if (port < 0 || port > 65535)
        fail(TarvoDirectGETError::invalidURL);
    t.port = quint16(port);
    return t;
}

QByteArray TarvoDirectGET::requestData(const QUrl &url, const QString &host, quint16 port, quint16 defaultPort,
                                       const QMap<QString, QString> &headers)
{
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    const QString query = url.query(QUrl::FullyEncoded);
    if (url.hasQuery() && !query.isEmpty())
        path += QLatin1Char('?') + query;

    QString hostValue = host.contains(u':') ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port != defaultPort)
        hostValue += QLatin1Char(':') + QString::number(port);

    QStringList lines;
    lines << QStringLiteral("GET ") + path + QStringLiteral(" HTTP/1.1") << QStringLiteral("Host: ") + hostValue
          << QStringLiteral("Accept-Encoding: identity") << QStringLiteral("Connection: close");
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        // Header names and values from callers must not inject lines.
        const QString name = it.key().trimmed();
        const QString &value = it.value();
        if (name.isEmpty() || name.contains(u':') || name.contains(u'\r') || name.contains(u'\n'))
            continue;
        if (value.contains(u'\r') || value.contains(u'\n'))
            continue;
        const QString lower = name.toLower();
        if (lower == QLatin1String("host") || lower == QLatin1String("accept-encoding")
            || lower == QLatin1String("connection"))
            continue;
        lines << name + QStringLiteral(": ") + value;
    }
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8();
}

QCoro::Task<TarvoDirectGETResponse> TarvoDirectGET::fetchOnce(const QUrl &urlArgument,
                                                              const QMap<QString, QString> &headersArgument,
                                                              Deadline deadline, qint64 maxBytes,
                                                              NameResolution names, CancellationToken cancellation)
{
    // Copies before the first suspension: the caller's objects may not live on.
    const QUrl url = urlArgument;
    const QMap<QString, QString> headers = headersArgument;
    const TarvoDirectGETTarget t = target(url);
    if (timeLeft(deadline).count() <= 0)
        fail(TarvoDirectGETError::timedOut);

    QHostAddress address;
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
        if (!value)
            fail(TarvoDirectGETError::dnsFailed);
        address.setAddress(*value);
    }

    // The server name is the URL's host, never the resolved address.
    auto connection = t.usesTLS ? TarvoConnection::tls(address, t.port, t.host) : TarvoConnection::tcp(address, t.port);

    const bool ready = co_await connection->startAndWaitReady(floored(timeLeft(deadline), 5s, 10s));
    if (!ready) {
        connection->cancel();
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
                                                            readBufferCap(maxBytes));
    connection->cancel();
    if (read.overCap)
        fail(TarvoDirectGETError::tooLarge);
    if (!read.bytes)
        fail(timeLeft(deadline).count() > 0 ? TarvoDirectGETError::cannotConnect : TarvoDirectGETError::timedOut);
    co_return TarvoHTTPParser::parse(*read.bytes, maxBytes);
}

QCoro::Task<TarvoDirectGETResponse> TarvoDirectGET::get(const QUrl &url, const QMap<QString, QString> &headers,
                                                        double timeoutSeconds, qint64 maxBytes, int maxRedirects,
                                                        CancellationToken cancellation, NameResolution names)
{
    // Copies: the caller's objects need not outlive the first suspension.
    const QMap<QString, QString> callerHeaders = headers;
    const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 1e7) : 0.0;
    const Deadline deadline = Clock::now() + duration_cast<Clock::duration>(duration<double>(seconds));
    QUrl current = url;
    int redirectsLeft = maxRedirects;
    for (;;) {
        if (cancellation.isCancelled())
            throw TarvoDirectGETCancelled();
        auto hop = fetchOnce(current, callerHeaders, deadline, maxBytes, names, cancellation);
        TarvoDirectGETResponse response = co_await hop;
        if (response.statusCode < 300 || response.statusCode > 399)
            co_return response;
        if (redirectsLeft <= 0)
            fail(TarvoDirectGETError::tooManyRedirects);
        const auto location = response.headers.constFind(QStringLiteral("location"));
        if (location == response.headers.constEnd())
            fail(TarvoDirectGETError::invalidHTTP);
        // Outside text: a numeric host keeps its decimal reading here too.
        const std::optional<QUrl> reference = urlFromText(location.value(), QUrl::StrictMode);
        if (!reference)
            fail(TarvoDirectGETError::invalidHTTP);
        current = current.resolved(*reference);
        if (cancellation.isCancelled())
            throw TarvoDirectGETCancelled();
        --redirectsLeft;
    }
}

} // namespace tarvo
