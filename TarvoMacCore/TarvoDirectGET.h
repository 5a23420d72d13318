#pragma once

#include "TarvoMacCore/TarvoConnection.h"
#include "TarvoMacCore/TarvoDirectGETError.h"
#include "TarvoMacCore/TarvoDirectGETResponse.h"
#include "TarvoMacCore/TarvoDirectGETTarget.h"
#include "TarvoMacCore/TarvoDirectGETURL.h"
#include "platform/Concurrency/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tarvo {

// The own HTTP/1.1 client: one GET over plain TCP or TLS, with redirects, one
// deadline for the whole exchange and a limit on the body. Every hop opens a
// fresh connection to an address (literal, or from NodeDNSResolver), never
// through a proxy, asks the server to close it, and is cancelled at its end.
// Nothing here logs.
class TarvoDirectGET {
public:
    TarvoDirectGET() = delete;

    using Deadline = std::chrono::steady_clock::time_point;

    // How a hop finds the address of a host that is not an address literal.
    // A DNS-over-HTTPS lookup uses addressLiteralsOnly: it must never start
    // another name resolution, which could run a DNS-over-HTTPS lookup again.
    enum class NameResolution { resolver, addressLiteralsOnly };

    using HostResolver = std::function<QCoro::Task<std::optional<QString>>(const QString &host)>;

    // Throws TarvoDirectGETError, or TarvoDirectGETCancelled when `cancellation`
    // is cancelled before a hop. A status outside 300-399 is returned as is.
    // The deadline bounds everything: name resolution and every wait of
    // every hop. A redirect from https to http, or from a public address
    // to a local one (isLocalAddress), is refused as invalidHTTP; the
    // address of the URL the caller gave is never refused.
    // The token also reaches the host resolver, whose DNS-over-HTTPS steps
    // end with no answer once it is cancelled; a hop under way runs to its end.
    // The request target (path and query) goes out as the URL's text
    // spells it; a redirect's Location is resolved on the text too.
    static QCoro::Task<TarvoDirectGETResponse> get(TarvoDirectGETURL url, QMap<QString, QString> headers,
                                                   double timeoutSeconds, qint64 maxBytes, int maxRedirects,
                                                   CancellationToken cancellation = {},
                                                   NameResolution names = NameResolution::resolver);

    // One hop, no redirect handling. With addressLiteralsOnly a host name
    // fails the hop with dnsFailed. A TLS handshake that refuses the
    // server's certificate fails with cannotConnect and its problem.
    static QCoro::Task<TarvoDirectGETResponse> fetchOnce(TarvoDirectGETURL url, QMap<QString, QString> headers,
                                                         Deadline deadline, qint64 maxBytes,
                                                         NameResolution names = NameResolution::resolver,
                                                         CancellationToken cancellation = {});

    // Throws TarvoDirectGETError::invalidURL.
    static TarvoDirectGETTarget target(const QUrl &url);

    static QByteArray requestData(const TarvoDirectGETURL &url, const QString &host, quint16 port,
                                  quint16 defaultPort, const QMap<QString, QString> &headers,
                                  const char *method = "GET");

    // Loopback, link-local, private (RFC 1918, unique local) and "this
    // network" (0.0.0.0/8, which reaches this machine) addresses, IPv4 ones
    // written as IPv6 included.
    static bool isLocalAddress(const QHostAddress &address);

    // Four decimal parts 0-255 in shortest form ("0" yes, "00" and "01" no).
    static bool isIPv4Literal(const QString &host);

    // What the read loop lets through for a body limit: the body bytes
    // themselves, and framing (chunk size lines and line ends) up to 1 MiB
    // plus eight times the limit, which a body of the full limit sent in
    // 1-byte chunks (5 bytes of framing each) stays under. The header block
    // has its own, smaller caps (TarvoHTTPParser).
    static TarvoConnection::ReadLimits readLimits(qint64 maxBytes);
    // What is left of a request's deadline (unbounded for Deadline::max()),
    // and a step's own ceiling cut short by it: no wait outlasts either.
    static std::chrono::milliseconds timeLeft(Deadline deadline);
    static std::chrono::milliseconds bounded(Deadline deadline, std::chrono::milliseconds ceiling);

    // The certificate problem of a refused TLS handshake: a time error
    // (expired, not yet valid) when one is among the errors, else untrusted;
    // none without errors.
    static TarvoDirectGETError::CertificateProblem certificateProblem(const QList<QSslError> &errors);

    // Replaces the host resolver (tests only; empty: NodeDNSResolver).
    static void setHostResolver(HostResolver resolver);
    // Replaces isLocalAddress for the redirect rule (tests only, whose peers
    // are all on loopback; empty: isLocalAddress).
    static void setLocalAddressRule(std::function<bool(const QHostAddress &)> rule);
};

} // namespace tarvo
