/*
 * Wraps each accepted descriptor in a plain or TLS socket and plays the script on it from
 * event-loop callbacks. Server passes the descriptor to accept(), which records the connection and
 * hooks up its signals; begin() then starts playStep(), which calls itself step by step to the end
 * of the script. Callbacks hold an index into m_connections, not a reference, because the list may
 * move its elements as it grows. Entries are never removed, so an index stays valid.
 */
#include "support/ScriptedTcpPeer.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <functional>

#include <sys/socket.h>
#include <stdexcept>

namespace tarvo::test {

// Takes the raw descriptor before QTcpServer makes a socket of it, so that accept() can choose
// between QTcpSocket and QSslSocket.
class ScriptedTcpPeer::Server : public QTcpServer {
public:
    explicit Server(std::function<void(qintptr)> onConnection) : m_onConnection(std::move(onConnection)) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_onConnection(descriptor); }

private:
    std::function<void(qintptr)> m_onConnection;
};

ScriptedTcpPeer::ScriptedTcpPeer(Script script, std::optional<TestCertificate> tls, const QHostAddress &listenAddress)
    : m_script(std::move(script)), m_tls(std::move(tls)), m_address(listenAddress)
{
    if (!m_address.isLoopback())
        throw std::runtime_error("scripted peer listens on loopback only");
    m_server = std::make_unique<Server>([this](qintptr d) { accept(d); });
    if (!m_server->listen(m_address, 0))
        throw std::runtime_error("scripted peer cannot listen on loopback");
}

ScriptedTcpPeer::~ScriptedTcpPeer()
{
    // Stops new connections first. The sockets then go while m_connections still exists, since
    // abort() can emit signals whose handlers index that list.
    m_server->close();
    for (auto &c : m_connections) {
        if (c.socket)
            c.socket->abort();
        delete c.socket.data();
    }
}

quint16 ScriptedTcpPeer::port() const
{
    return m_server->serverPort();
}

QByteArray ScriptedTcpPeer::request(int connection) const
{
    // A connection not yet accepted gives empty bytes, so a test may poll for it.
    return connection < m_connections.size() ? m_connections.at(connection).received : QByteArray();
}

bool ScriptedTcpPeer::clientClosed(int connection) const
{
    return connection < m_connections.size() && m_connections.at(connection).closedByClient;
}

void ScriptedTcpPeer::accept(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        QFile keyFile(m_tls->keyPath);
        keyFile.open(QIODevice::ReadOnly);
        // The key file must hold an elliptic-curve key in PEM form.
        ssl->setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        ssl->setLocalCertificate(m_tls->certificate);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Only begins the handshake, which goes on as the event loop turns. QSslSocket holds back
        // bytes written before it ends, so a script may start at once.
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    const int index = int(m_connections.size());
    m_connections.append(Connection{socket, {}, false, false});
    connect(socket, &QTcpSocket::readyRead, this, [this, index] {
        auto &c = m_connections[index];
        if (!c.socket)
            return;
        c.received += c.socket->readAll();
        // Searches all bytes so far, as the blank line may arrive split over two reads. `started`
        // keeps later bytes from playing the script again.
        if (!c.started && c.received.contains("\r\n\r\n"))
            begin(index);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, index] { m_connections[index].closedByClient = true; });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, index](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            m_connections[index].closedByClient = true;
    });
    // Comes after the signals are connected, so a close during the first write is noticed.
    if (!m_script.waitForRequestHead)
        begin(index);
}

void ScriptedTcpPeer::begin(int index)
{
    m_connections[index].started = true;
    playStep(index, 0);
}

void ScriptedTcpPeer::playStep(int index, int step)
{
    auto &c = m_connections[index];
    if (!c.socket || c.closedByClient)
        return;
    // The first flag that is set wins: reset, then cut, then orderly close. closeAfter is true by
    // default and need not be cleared for the other two.
    if (step >= m_script.steps.size()) {
        if (m_script.resetAfter) {
            // A zero linger time makes close() send RST.
            const linger hard{1, 0};
            ::setsockopt(int(c.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            c.socket->abort();
        } else if (m_script.cutWithoutTlsClose) {
            cut(index);
        } else if (m_script.closeAfter) {
            // Sends what is still queued before closing.
            c.socket->disconnectFromHost();
        }
        return;
    }
    const Step &s = m_script.steps.at(step);
    // Captures numbers only, since references to the step or connection could be stale after a
    // pause. The step is looked up again when it is written, so setScript() must not shorten the
    // script while a pause is running.
    auto write = [this, index, step] {
        auto &conn = m_connections[index];
        if (!conn.socket || conn.closedByClient)
            return;
        conn.socket->write(m_script.steps.at(step).bytes);
        // Pushes the bytes out now, so that they do not wait in Qt's buffer and leave together
        // with the next step.
        conn.socket->flush();
        playStep(index, step + 1);
    };
    // For steps {A} and {B, 50ms}, A is written within this call, B from a timer 50 ms later, and
    // step 2 then equals the step count and ends the script.
    if (s.pauseBefore.count() > 0)
        QTimer::singleShot(s.pauseBefore, this, write);
    else
        write();
}

void ScriptedTcpPeer::cut(int index)
{
    // Calls itself every millisecond until both buffers are empty, then shuts the descriptor down
    // beneath QSslSocket, which so gets no chance to send close_notify.
    auto &c = m_connections[index];
    if (!c.socket)
        return;
    // Every encrypted byte must be out before the stream ends.
    auto *ssl = qobject_cast<QSslSocket *>(c.socket.data());
    if (c.socket->bytesToWrite() > 0 || (ssl && ssl->encryptedBytesToWrite() > 0)) {
        c.socket->flush();
        QTimer::singleShot(1, this, [this, index] { cut(index); });
        return;
    }
    ::shutdown(int(c.socket->socketDescriptor()), SHUT_RDWR);
}

} // namespace tarvo::test
