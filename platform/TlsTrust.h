#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

class QNetworkRequest;
class QSslSocket;

namespace tarvo {

// The one place that decides which roots product TLS trusts: the system's
// certificate authorities, verified peers, no errors ignored. Tests add the
// root of their per-run authority through addTrustedRoots(); nothing turns
// verification off and nothing is read from the environment.
class TlsTrust {
public:
    TlsTrust() = delete;

    // The configuration every product TLS connection starts from.
    static QSslConfiguration configuration();

    // Sets configuration() on a socket or a request before it is used.
    static void apply(QSslSocket &socket);
    static void apply(QNetworkRequest &request);

    // Adds roots trusted besides the system's (test runs only).
    static void addTrustedRoots(const QList<QSslCertificate> &roots);
    static QList<QSslCertificate> addedRoots();
};

} // namespace tarvo
