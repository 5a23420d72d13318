/*
 * Builds the TLS configuration from Qt's default one, with peer verification on and any added
 * roots joined to the system's. The added roots and the cached configuration share one mutex.
 * Adding roots clears the cache, so the next configuration() builds it again.
 */
#include "platform/TlsTrust.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslSocket>

#include <optional>

namespace tarvo {

namespace {

QMutex &trustMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<QSslCertificate> &extraRoots()
{
    static QList<QSslCertificate> roots;
    return roots;
}

// Built once per change of the added roots: reading the system store is slow.
std::optional<QSslConfiguration> &cachedConfiguration()
{
    static std::optional<QSslConfiguration> config;
    return config;
}

} // namespace

QSslConfiguration TlsTrust::configuration()
{
    // The mutex is not recursive: code that holds it must not call configuration().
    QMutexLocker lock(&trustMutex());
    if (cachedConfiguration())
        return *cachedConfiguration();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Only this branch fills the cache; without added roots each call starts again from Qt's
    // current default.
    if (!extraRoots().isEmpty()) {
        // Setting the list replaces the on-demand system store, so the system
        // roots are listed explicitly.
        auto roots = QSslConfiguration::systemCaCertificates();
        roots += extraRoots();
        config.setCaCertificates(roots);
        cachedConfiguration() = config;
    }
    return config;
}

void TlsTrust::apply(QSslSocket &socket)
{
    socket.setSslConfiguration(configuration());
}

void TlsTrust::apply(QNetworkRequest &request)
{
    request.setSslConfiguration(configuration());
}

void TlsTrust::addTrustedRoots(const QList<QSslCertificate> &roots)
{
    QMutexLocker lock(&trustMutex());
    for (const auto &root : roots) {
        if (!root.isNull() && !extraRoots().contains(root))
            extraRoots().append(root);
    }
    // Sockets and requests set up earlier keep the configuration they were given.
    cachedConfiguration().reset();
}

QList<QSslCertificate> TlsTrust::addedRoots()
{
    QMutexLocker lock(&trustMutex());
    return extraRoots();
}

} // namespace tarvo
