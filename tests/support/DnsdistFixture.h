#pragma once

#include "support/TestCertificateAuthority.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace tarvo::test {

// A real dnsdist (/usr/bin/dnsdist) serving DNS-over-HTTPS (HTTP/1.1 and
// HTTP/2) on 127.0.0.1 with a certificate of the test's authority, passing
// queries to one UDP backend (usually a DnsmasqFixture). Stopped by the
// destructor.
//
//   DnsdistFixture doh(ca.serverCertificate({}, {"127.0.0.1"}), dns.address(), dns.port());
//   doh.addPath("/0a1b2c3d");                       // "/dns-query" is always served
//   doh.addStatusReply("/moved", 302, "https://127.0.0.1:1/x");  // 3xx: the body is the Location
//   doh.start();
//   doh.url("/dns-query");                          // https://127.0.0.1:<port>/dns-query
//
// Paths not served answer 404 "not found".
class DnsdistFixture {
public:
    DnsdistFixture(TestCertificate certificate, QString backendAddress, quint16 backendPort);
    ~DnsdistFixture();
    DnsdistFixture(const DnsdistFixture &) = delete;
    DnsdistFixture &operator=(const DnsdistFixture &) = delete;

    void addPath(const QString &path);
    // Answers requests for `path` with this status and body; for a 3xx the
    // body is sent as the Location.
    void addStatusReply(const QString &path, int status, const QString &body,
                        const QString &contentType = QStringLiteral("text/plain"));

    // Writes the config, starts dnsdist and returns once the DoH port
    // accepts connections. Throws on failure.
    void start();
    void stop();

    quint16 port() const { return m_port; }
    QUrl url(const QString &pathAndQuery) const;
    QByteArray output() const;

private:
    bool tryStart(QString *failure);
    QString configText() const;

    TestCertificate m_certificate;
    QString m_backendAddress;
    quint16 m_backendPort;
    QStringList m_paths;
    QStringList m_actions;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    quint16 m_plainPort = 0;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_output;
};

} // namespace tarvo::test
