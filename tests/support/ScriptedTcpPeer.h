#pragma once

#include "support/TestCertificateAuthority.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tarvo::test {

// An in-process TCP server on 127.0.0.1 or another loopback address (free
// port) for replies real servers will not send. For every accepted
// connection it records the bytes received and plays the script: optionally
// waits for the end of the request head ("\r\n\r\n"), then writes each
// step's bytes after its pause, then closes (or stays silent and open). With
// a certificate it speaks TLS first.
// Runs on the main thread's event loop, so the test must keep it turning
// (runTask, waitUntil).
//
//   ScriptedTcpPeer peer({{{"HTTP/1.1 200 OK\n\n"}, {"body", 50ms}}});
//   ... GET http://127.0.0.1:<peer.port()>/ ...
//   peer.request(0)  // bytes of the first connection
class ScriptedTcpPeer : public QObject {
    Q_OBJECT
public:
    struct Step {
        QByteArray bytes;
        std::chrono::milliseconds pauseBefore{0};
    };
    struct Script {
        QList<Step> steps;
        bool waitForRequestHead = true;
        // After the last step: close the connection, or keep it open and silent.
        bool closeAfter = true;
        // Close with a TCP reset (RST) instead of an orderly close.
        bool resetAfter = false;
        // Over TLS: end the TCP stream (FIN) without a TLS close_notify, as
        // a cut on the path would.
        bool cutWithoutTlsClose = false;
    };

    // `listenAddress` may be any address of 127.0.0.0/8.
    explicit ScriptedTcpPeer(Script script, std::optional<TestCertificate> tls = std::nullopt,
                             const QHostAddress &listenAddress = QHostAddress(QHostAddress::LocalHost));
    ~ScriptedTcpPeer() override;

    void setScript(Script script) { m_script = std::move(script); }

    QHostAddress address() const { return m_address; }
    quint16 port() const;

    int connectionCount() const { return int(m_connections.size()); }
    QByteArray request(int connection = 0) const;
    // True once the client has closed (or reset) that connection.
    bool clientClosed(int connection = 0) const;

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        bool started = false;
        bool closedByClient = false;
    };

    void accept(qintptr descriptor);
    void begin(int index);
    void playStep(int index, int step);
    void cut(int index);

    class Server;
    Script m_script;
    std::optional<TestCertificate> m_tls;
    QHostAddress m_address;
    std::unique_ptr<QTcpServer> m_server;
    QList<Connection> m_connections;
};

} // namespace tarvo::test
