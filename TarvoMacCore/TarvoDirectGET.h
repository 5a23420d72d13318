#pragma once

#include "TarvoMacCore/TarvoDirectGETError.h"
#include "TarvoMacCore/TarvoDirectGETResponse.h"
#include "TarvoMacCore/TarvoDirectGETTarget.h"
#include "platform/Concurrency/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tarvo {

// The own HTTP/1.1 client: one GET over plain TCP or TLS, with redirects, one
// deadline for the whole exchange and a limit on the body. Every hop opens a
// fresh connection to an address (literal, or from NodeDNSResolver), asks the
// server to close it, and is cancelled at its end. Nothing here logs.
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
    // The token also reaches the host resolver, whose DNS-over-HTTPS steps
    // end with no answer once it is cancelled; a hop under way runs to its end.
    static QCoro::Task<TarvoDirectGETResponse> get(const QUrl &url, const QMap<QString, QString> &headers,
                                                   double timeoutSeconds, qint64 maxBytes, int maxRedirects,
                                                   CancellationToken cancellation = {},
                                                   NameResolution names = NameResolution::resolver);

    // One hop, no redirect handling. With addressLiteralsOnly a host name
    // fails the hop with dnsFailed.
    static QCoro::Task<TarvoDirectGETResponse> fetchOnce(const QUrl &url, const QMap<QString, QString> &headers,
                                                         Deadline deadline, qint64 maxBytes,
                                                         NameResolution names = NameResolution::resolver,
                                                         CancellationToken cancellation = {});

    // Throws TarvoDirectGETError::invalidURL.
    static TarvoDirectGETTarget target(const QUrl &url);

    static QByteArray requestData(const QUrl &url, const QString &host, quint16 port, quint16 defaultPort,
                                  const QMap<QString, QString> &headers);

    // A URL from user or document text. QUrl reads numeric hosts the way
    // inet_aton does ("010.0.0.1" as octal 8.0.0.1, "0x7f.1", "1.2.3"); here a
    // four-part decimal host with leading zeros keeps its decimal reading
    // (10.0.0.1), and other numeric forms that QUrl would turn into a
    // different address are refused (nothing), so no text connects somewhere
    // it does not say. Also reads URI references (a redirect's Location).
    static std::optional<QUrl> urlFromText(const QString &text, QUrl::ParsingMode mode = QUrl::TolerantMode);

    // Four decimal parts 0-255 in shortest form ("0" yes, "00" and "01" no).
    static bool isIPv4Literal(const QString &host);

    // The read buffer's cap for a body limit: reading stops with tooLarge
    // once the buffer holds more than this.
    static qint64 readBufferCap(qint64 maxBytes);

    // Replaces the host resolver (tests only; empty: NodeDNSResolver).
    static void setHostResolver(HostResolver resolver);
};

} // namespace tarvo
