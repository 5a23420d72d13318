#include "TarvoMacCore/TarvoConnection.h"

#include "TarvoMacCore/TarvoHTTPFramer.h"
#include "platform/Concurrency/OneShotResume.h"
#include "platform/Concurrency/PreciseTimer.h"
#include "platform/TlsTrust.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <climits>

namespace tarvo {

namespace {

QString trimmedServerName(const QString &name)
{
    // White space and line breaks, as a host text may carry them.
    return name.trimmed();
}

} // namespace

// One pending wait: the first finish() wins, drops the signal connections,
// stops the timer and posts the resumption of the waiting coroutine.
struct TarvoConnection::Wait {
    std::shared_ptr<detail::OneShotResume> resume;
    QList<QMetaObject::Connection> connections;
    std::shared_ptr<QTimer> timer;
    bool finished = false;
    bool ok = false;
    // Read state of readToCompletion.
    QByteArray data;
    TarvoHTTPFramer framer;
    bool overCap = false;
    bool headerRefused = false;

    void finish(bool value)
    {
        if (finished)
            return;
        finished = true;
        ok = value;
        if (timer)
            timer->stop();
        for (const auto &c : connections)
            QObject::disconnect(c);
        connections.clear();
        if (resume)
            resume->fire(value);
    }

    void arm(std::chrono::milliseconds timeout)
    {
        if (finished)
            return;
        // A bound: precise, and in slices, so a long one ends on time. The
        // timer dies with this wait, and its callback with it.
        timer = detail::startPreciseTimer(timeout, [this] { finish(false); });
    }
};

namespace {

// Holds a plain pointer: GCC 12 may destroy a co_await operand's temporary
// twice, which must not touch a reference count. The caller keeps the wait
// alive in a named local.
struct WaitAwaiter {
    TarvoConnection::Wait *wait;
    // True when the begin function already had its answer, such as a datagram that was waiting:
    // the coroutine then carries on without suspending and resume stays null.
    bool await_ready() const noexcept { return wait->finished; }
    // Signals and the timer run on this same thread, so no finish() can slip in between
    // await_ready() and this assignment.
    void await_suspend(std::coroutine_handle<> h) { wait->resume = std::make_shared<detail::OneShotResume>(h); }
    bool await_resume() const noexcept { return wait->ok; }
};

} // namespace

TarvoConnection::TarvoConnection(Transport transport, const QHostAddress &address, quint16 port,
                                 const QString &tlsServerName)
    : m_transport(transport), m_address(address), m_port(port), m_serverName(trimmedServerName(tlsServerName))
{
    switch (transport) {
    case Transport::tcp:
        m_socket = new QTcpSocket;
        break;
    case Transport::tls: {
        auto *ssl = new QSslSocket;
        TlsTrust::apply(*ssl);
        // The socket dies with this object, and these connections with it.
        QObject::connect(ssl, &QSslSocket::sslErrors, ssl,
                         [this](const QList<QSslError> &errors) { m_handshakeErrors = errors; });
        QObject::connect(ssl, &QSslSocket::alertReceived, ssl,
                         [this](QSsl::AlertLevel, QSsl::AlertType type, const QString &) {
                             if (type == QSsl::AlertType::CloseNotify)
                                 m_closeNotifyReceived = true;
                         });
        m_socket = ssl;
        break;
    }
    case Transport::udp:
        m_socket = new QUdpSocket;
        break;
    }
    // The address was resolved here and the connection is ours: never let
    // Qt hand it to a proxy (http_proxy, the desktop's settings, an
    // application proxy), which would see the peer and could read plain text.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // Our own read buffer does the accounting; the socket's stays unbounded
    // so nothing stalls between two receives.
    m_socket->setReadBufferSize(0);
}

TarvoConnection::~TarvoConnection()
{
    cancel();
    // Deleted here, while the members still exist, because handlers on the socket write to them
    // through this. The pointer may be null, which delete accepts.
    delete m_socket.data();
}

std::unique_ptr<TarvoConnection> TarvoConnection::tcp(const QHostAddress &address, quint16 port)
{
    return std::make_unique<TarvoConnection>(Transport::tcp, address, port);
}

std::unique_ptr<TarvoConnection> TarvoConnection::tls(const QHostAddress &address, quint16 port,
                                                      const QString &serverName)
{
    return std::make_unique<TarvoConnection>(Transport::tls, address, port, serverName);
}

std::unique_ptr<TarvoConnection> TarvoConnection::udp(const QHostAddress &address, quint16 port)
{
    return std::make_unique<TarvoConnection>(Transport::udp, address, port);
}

void TarvoConnection::failWait()
{
    // The lock yields nothing once the coroutine that owned the last Wait has let go of it.
    if (auto w = m_wait.lock())
        w->finish(false);
}

void TarvoConnection::cancel()
{
    m_cancelled = true;
    // Must come before abort(), which emits disconnected at once: over plain TCP the handler in
    // beginRead() would take that for the peer's close and end the read as a success.
    failWait();
    if (m_socket)
        m_socket->abort();
}

// The waits below are split in two: a plain function that installs the
// handlers and starts the operation, and a coroutine that only awaits, so no
// signal handler lives in a coroutine frame.

std::shared_ptr<TarvoConnection::Wait> TarvoConnection::beginStart(std::chrono::milliseconds timeout)
{
    auto w = std::make_shared<Wait>();
    m_wait = w;
    // Handlers capture only this weak pointer; a strong one would keep the Wait alive for as long
    // as the socket held the handler.
    std::weak_ptr<Wait> weak = w;
    QAbstractSocket *s = m_socket.data();
    auto fail = [weak] {
        if (auto p = weak.lock())
            p->finish(false);
    };
    auto ready = [weak] {
        if (auto p = weak.lock())
            p->finish(true);
    };
    w->connections << QObject::connect(s, &QAbstractSocket::errorOccurred, s, fail);
    // Catches a return to the unconnected state that comes without an error. The socket's initial
    // unconnected state does not trigger it, as only changes are reported.
    w->connections << QObject::connect(s, &QAbstractSocket::stateChanged, s, [fail](QAbstractSocket::SocketState st) {
        if (st == QAbstractSocket::UnconnectedState)
            fail();
    });
    w->arm(timeout);
    if (m_transport == Transport::tls) {
        auto *ssl = static_cast<QSslSocket *>(s);
        // Ready means encrypted, not merely connected, so the certificate check is part of the
        // start and of its timeout.
        w->connections << QObject::connect(ssl, &QSslSocket::encrypted, ssl, ready);
        // The handler is connected first, so no early signal is lost. The address goes in as the
        // host, which needs no lookup, while m_serverName is the name the certificate is checked
        // against.
        ssl->connectToHostEncrypted(m_address.toString(), m_port, m_serverName);
    } else {
        w->connections << QObject::connect(s, &QAbstractSocket::connected, s, ready);
        s->connectToHost(m_address, m_port);
        // UDP has no handshake, so the socket may be connected already. If the signal arrived as
        // well, the second finish() does nothing.
        if (m_transport == Transport::udp && s->state() == QAbstractSocket::ConnectedState)
            w->finish(true);
    }
    return w;
}

QCoro::Task<bool> TarvoConnection::startAndWaitReady(std::chrono::milliseconds timeout)
{
    // A second start returns false without disturbing the first, even while that one is still
    // waiting.
    if (m_cancelled || m_started || !m_socket)
        co_return false;
    m_started = true;
    const std::shared_ptr<Wait> w = beginStart(timeout);
    const bool ok = co_await WaitAwaiter{w.get()};
    // After a timeout the handshake may still be under way; this aborts it and makes later
    // operations fail at once.
    if (!ok)
        cancel();
    co_return ok;
}

std::shared_ptr<TarvoConnection::Wait> TarvoConnection::beginSend(const QByteArray &data,
                                                                  std::chrono::milliseconds timeout)
{
    auto w = std::make_shared<Wait>();
    m_wait = w;
    std::weak_ptr<Wait> weak = w;
    QAbstractSocket *s = m_socket.data();
    const bool tls = m_transport == Transport::tls;
    // A TLS socket has two queues: bytes not yet encrypted, and encrypted bytes not yet written
    // out. Looking at the first alone would report success while data was still held here.
    auto drained = [s, tls] {
        if (s->bytesToWrite() > 0)
            return false;
        return !tls || static_cast<QSslSocket *>(s)->encryptedBytesToWrite() == 0;
    };
    auto check = [weak, drained] {
        auto p = weak.lock();
        if (p && drained())
            p->finish(true);
    };
    auto fail = [weak] {
        if (auto p = weak.lock())
            p->finish(false);
    };
    w->connections << QObject::connect(s, &QAbstractSocket::bytesWritten, s, check);
    if (tls)
        w->connections << QObject::connect(static_cast<QSslSocket *>(s), &QSslSocket::encryptedBytesWritten, s, check);
    w->connections << QObject::connect(s, &QAbstractSocket::errorOccurred, s, fail);
    w->connections << QObject::connect(s, &QAbstractSocket::stateChanged, s, [fail](QAbstractSocket::SocketState st) {
        if (st == QAbstractSocket::UnconnectedState)
            fail();
    });
    w->arm(timeout);
    // If write() managed to flush everything, no further signal may come, so the queues are tested
    // directly as well.
    if (s->write(data) != data.size())
        w->finish(false);
    else if (drained())
        w->finish(true);
    return w;
}

QCoro::Task<bool> TarvoConnection::sendAndWait(QByteArray data, std::chrono::milliseconds timeout)
{
    // Returns false without cancelling, since nothing was started.
    if (m_cancelled || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        co_return false;
    bool ok;
    if (m_transport == Transport::udp)
        ok = m_socket->write(data) == data.size(); // one datagram, handed to the kernel at once
    else {
        const std::shared_ptr<Wait> w = beginSend(data, timeout);
        ok = co_await WaitAwaiter{w.get()};
    }
    if (!ok)
        cancel();
    co_return ok;
}

std::shared_ptr<TarvoConnection::Wait> TarvoConnection::beginRead(std::chrono::milliseconds timeout,
                                                                  ReadLimits limits)
{
    auto w = std::make_shared<Wait>();
    w->framer = TarvoHTTPFramer(limits.bodyless);
    m_wait = w;
    std::weak_ptr<Wait> weak = w;
    QAbstractSocket *s = m_socket.data();

    // Moves what the socket holds into our buffer and finishes on a complete
    // response or one past a limit. Growth is geometric and framing is
    // incremental, so a large body costs linear time.
    auto pump = [weak, s, limits] {
        auto p = weak.lock();
        if (!p || p->finished)
            return;
        for (qint64 available = s->bytesAvailable(); available > 0; available = s->bytesAvailable()) {
            const qint64 old = p->data.size();
            if (p->data.capacity() < old + available)
                p->data.reserve(std::max<qint64>(old + available, qint64(p->data.capacity()) * 2));
            p->data.resize(old + available);
            const qint64 got = s->read(p->data.data() + old, available);
            p->data.resize(old + std::max<qint64>(got, 0));
            if (got <= 0)
                break;
            // Framing first: bytes after a complete response are dropped,
            // so they never count against the limits. A complete response
            // is held to them too, however its bytes were split.
            const auto n = p->framer.completeMessageLength(p->data);
            if (p->framer.headerRefused()) {
                p->headerRefused = true;
                p->finish(false);
                return;
            }
            if (n)
                p->data.truncate(*n);
            const TarvoHTTPFramer::Progress progress = p->framer.progress(p->data);
            if ((limits.maxBodyBytes >= 0 && progress.announcedBodyBytes > limits.maxBodyBytes)
                || (limits.maxFramingBytes >= 0 && progress.framingBytes > limits.maxFramingBytes)) {
                p->overCap = true;
                p->finish(false);
                return;
            }
            if (n) {
                p->finish(true);
                return;
            }
        }
    };
    // The peer has finished sending: what we have is the answer, unless a
    // TLS peer closed without saying so.
    auto closed = [this, weak, pump] {
        pump();
        if (auto p = weak.lock())
            p->finish(m_transport != Transport::tls || m_closeNotifyReceived);
    };
    w->connections << QObject::connect(s, &QIODevice::readyRead, s, pump);
    w->connections << QObject::connect(s, &QAbstractSocket::disconnected, s, closed);
    w->connections << QObject::connect(s, &QAbstractSocket::errorOccurred, s,
                                       [weak, closed](QAbstractSocket::SocketError e) {
                                           if (e == QAbstractSocket::RemoteHostClosedError) {
                                               closed();
                                           } else if (auto p = weak.lock()) {
                                               p->finish(false);
                                           }
                                       });
    w->arm(timeout);
    pump();
    if (!w->finished && s->state() == QAbstractSocket::UnconnectedState)
        closed();
    return w;
}

QCoro::Task<TarvoConnection::HTTPRead> TarvoConnection::readToCompletion(std::chrono::milliseconds timeout,
                                                                         ReadLimits limits)
{
    HTTPRead result;
    if (m_cancelled || !m_socket)
        co_return result;
    std::shared_ptr<Wait> w = beginRead(timeout, limits);
    const bool ok = co_await WaitAwaiter{w.get()};
    if (ok) {
        result.bytes = std::move(w->data);
        result.head = w->framer.takeHead();
    } else {
        result.overCap = w->overCap;
        result.headerRefused = w->headerRefused;
        cancel();
    }
    co_return result;
}

QCoro::Task<TarvoConnection::HTTPRead> TarvoConnection::readToCompletion(std::chrono::milliseconds timeout)
{
    return readToCompletion(timeout, ReadLimits{});
}

std::shared_ptr<TarvoConnection::Wait> TarvoConnection::beginDatagram(std::chrono::milliseconds timeout)
{
    auto w = std::make_shared<Wait>();
    m_wait = w;
    std::weak_ptr<Wait> weak = w;
    auto *u = static_cast<QUdpSocket *>(m_socket.data());
    w->connections << QObject::connect(u, &QIODevice::readyRead, u, [weak] {
        if (auto p = weak.lock())
            p->finish(true);
    });
    w->connections << QObject::connect(u, &QAbstractSocket::errorOccurred, u, [weak] {
        if (auto p = weak.lock())
            p->finish(false);
    });
    w->arm(timeout);
    // A datagram already queued may raise no further readyRead, so it is looked for directly.
    if (u->hasPendingDatagrams())
        w->finish(true);
    return w;
}

QCoro::Task<std::optional<QByteArray>> TarvoConnection::readDatagram(std::chrono::milliseconds timeout)
{
    if (m_cancelled || !m_socket || m_transport != Transport::udp)
        co_return std::nullopt;
    std::optional<QByteArray> result;
    const std::shared_ptr<Wait> w = beginDatagram(timeout);
    const bool ok = co_await WaitAwaiter{w.get()};
    // The wait only reports that something arrived; the datagram itself is taken here.
    if (ok && m_socket) {
        // Qt discards whatever part of a datagram does not fit the buffer.
        QByteArray datagram(4096, Qt::Uninitialized);
        const qint64 n = static_cast<QUdpSocket *>(m_socket.data())->readDatagram(datagram.data(), datagram.size());
        // A count of 0 is kept as an empty datagram; -1 leaves result unset, which cancels below.
        if (n >= 0) {
            datagram.resize(n);
            result = std::move(datagram);
        }
    }
    // A timeout cancels too, so trying again takes a new connection.
    if (!result)
        cancel();
    co_return result;
}

} // namespace tarvo
