#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>

#include <optional>
#include <utility>

namespace tarvo::test {

// Points every proxy setting Qt honours at one proxy for the guard's life:
// the proxy environment variables (read through the system configuration)
// or the application proxy. Restores what was there before.
class ProxySettings {
public:
    enum class Through { environment, applicationProxy };

    ProxySettings(Through through, QNetworkProxy::ProxyType type, quint16 port)
        : m_systemConfiguration(QNetworkProxyFactory::usesSystemConfiguration())
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"}) {
            // An unset variable is saved as nullopt, apart from one set to empty. Clearing all
            // eight keeps an inherited no_proxy from exempting hosts.
            m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
            qunsetenv(name);
        }
        if (through == Through::environment) {
            const QByteArray url = (type == QNetworkProxy::Socks5Proxy ? "socks5://127.0.0.1:" : "http://127.0.0.1:")
                + QByteArray::number(port);
            for (const char *name : {"http_proxy", "https_proxy", "all_proxy"})
                qputenv(name, url);
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        } else {
            QNetworkProxy::setApplicationProxy(QNetworkProxy(type, QStringLiteral("127.0.0.1"), port));
        }
    }
    ~ProxySettings()
    {
        // Setting an application proxy turns the system configuration off, so this has to come
        // before switching it back on.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        if (m_systemConfiguration)
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        for (const auto &[name, value] : std::as_const(m_saved)) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    ProxySettings(const ProxySettings &) = delete;
    ProxySettings &operator=(const ProxySettings &) = delete;

private:
    bool m_systemConfiguration;
    QList<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace tarvo::test
