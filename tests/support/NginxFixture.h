#pragma once

#include "support/TestCertificateAuthority.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tarvo::test {

// A real nginx (/usr/sbin/nginx) on 127.0.0.1, run by the test as the current
// user in a temporary prefix (config, pid, logs, temp folders, document root),
// single process, stopped by the destructor.
//
//   NginxFixture nginx;
//   nginx.writeFile("a.txt", "hello");                  // into the document root
//   nginx.setServerText("location = /r { return 302 /a.txt; }");
//   int good = nginx.addHttpsListener(ca.serverCertificate({"tarvo.test"}, {"127.0.0.1"}));
//   nginx.start();                                       // throws on failure
//   nginx.httpPort(); nginx.httpsPort(good);
//
// Every server block (the plain HTTP one and each HTTPS listener) has the
// same document root and the text of setServerText(), plus two built-in
// locations:
//   /_echo/request  body = the request line and headers exactly as received
//                   (needs the echo module; echoAvailable() tells)
//   /_echo/sni      body = the TLS server name the client sent (empty over HTTP)
// setHttpText() adds text to the http block (upstreams, maps, log formats).
// In both texts "@HTTP_PORT@" and "@HTTPS_PORT_<listener>@" become the ports
// chosen at start, for redirects between the listeners.
//
// accessLog() gives one JSON object per finished request with the keys
// request, status, scheme, port, sni, host, user_agent, accept,
// accept_encoding, connection, bytes_sent. nginx writes a line once it has
// finished a request, so wait for it (waitForAccessLogLines) before reading.
class NginxFixture {
public:
    NginxFixture();
    ~NginxFixture();
    NginxFixture(const NginxFixture &) = delete;
    NginxFixture &operator=(const NginxFixture &) = delete;

    static bool echoAvailable();

    QString documentRoot() const;
    // Writes a file below the document root (folders made as needed).
    void writeFile(const QString &relativePath, const QByteArray &data) const;

    void setServerText(const QString &text) { m_serverText = text; }
    void setHttpText(const QString &text) { m_httpText = text; }
    // An HTTPS listener with its own certificate; returns its index.
    int addHttpsListener(const TestCertificate &certificate);

    // Writes the config, starts nginx on free ports and returns once every
    // listener accepts connections.
    void start();
    void stop();
    bool isRunning() const;

    quint16 httpPort() const { return m_httpPort; }
    quint16 httpsPort(int listener = 0) const { return m_httpsPorts.value(listener); }

    QList<QJsonObject> accessLog() const;
    bool waitForAccessLogLines(int count) const;
    // The lines from index `from` on whose request line starts with
    // `prefix`, once there are `count` of them (fewer when the bounded wait
    // runs out). Picking lines by request, not by place, keeps a test clear
    // of a line nginx writes late for an earlier request.
    QList<QJsonObject> waitForRequests(qsizetype from, const QString &prefix, int count) const;
    QByteArray errorLog() const;

private:
    bool tryStart(QString *failure);
    QString configText() const;

    QTemporaryDir m_dir;
    QString m_serverText;
    QString m_httpText;
    QList<TestCertificate> m_certificates;
    quint16 m_httpPort = 0;
    QList<quint16> m_httpsPorts;
    std::unique_ptr<QProcess> m_process;
};

} // namespace tarvo::test
