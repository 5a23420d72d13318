#pragma once

#include "TarvoMacCore/TarvoHTTPParser.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSslError>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QAbstractSocket;

namespace tarvo {

// One network connection (TCP, TLS over TCP, or connected UDP) to an address
// chosen by the caller, never to a host name, so Qt never resolves names
// behind the resolver's back, and never through a proxy. Its waits are
// coroutines that end at the first of their events (ready / failed / closed /
// timer), resume the caller once on a posted turn, and never throw: failure
// is false or nothing, and a wait that fails has already cancelled the
// connection. Main thread only; the object is owned by the one task that
// uses it, and one wait runs at a time.
//
// TLS starts from tarvo::TlsTrust::configuration() (system roots, peer
// verified, no errors ignored) with the server name used for SNI and
// certificate checking; an empty or blank server name sets none, and the
// certificate is then checked against the address. Over TLS the end of the
// stream is the peer's close_notify: a close without it may be a cut made by
// anyone on the path, so a response that only the close would end fails.
class TarvoConnection {
public:
    enum class Transport { tcp, tls, udp };

    TarvoConnection(Transport transport, const QHostAddress &address, quint16 port,
                    const QString &tlsServerName = {});
    ~TarvoConnection();
    TarvoConnection(const TarvoConnection &) = delete;
    TarvoConnection &operator=(const TarvoConnection &) = delete;

    static std::unique_ptr<TarvoConnection> tcp(const QHostAddress &address, quint16 port);
    static std::unique_ptr<TarvoConnection> tls(const QHostAddress &address, quint16 port, const QString &serverName);
    static std::unique_ptr<TarvoConnection> udp(const QHostAddress &address, quint16 port);

    Transport transport() const { return m_transport; }
    // The server name the TLS handshake uses (trimmed), empty when none.
    QString tlsServerName() const { return m_serverName; }

    // Connects (TCP, TLS handshake included; UDP binds and connects). True
    // once ready; false on failure, cancel or timeout.
    QCoro::Task<bool> startAndWaitReady(std::chrono::milliseconds timeout);

    // Hands the bytes to the network (TCP/TLS: until written out; UDP: one
    // datagram). False on failure, cancel or timeout.
    QCoro::Task<bool> sendAndWait(QByteArray data, std::chrono::milliseconds timeout);

    // Certificate errors of a failed TLS handshake (empty when it failed for
    // another reason, or did not fail).
    const QList<QSslError> &handshakeErrors() const { return m_handshakeErrors; }

    struct HTTPRead {
        // The first complete response, or everything up to the peer's close;
        // nothing on error, cancel or timeout, and over TLS nothing for a
        // close without close_notify.
        std::optional<QByteArray> bytes;
        // Reading stopped because the response went past a limit.
        bool overCap = false;
        // Reading stopped because the header block went past the parser's
        // caps (size or field count).
        bool headerRefused = false;
        // The header block of `bytes`, read once while reading.
        std::optional<TarvoHTTPParser::Head> head;
    };
    struct ReadLimits {
        // Body bytes (chunk data, or all after the header block), counted as
        // they arrive and as the framing announces them. < 0: no limit.
        qint64 maxBodyBytes = -1;
        // Header block and chunk framing together. < 0: no limit.
        qint64 maxFramingBytes = -1;
        // The reply to a HEAD request: it ends at its header block.
        bool bodyless = false;
    };
    // Reads one HTTP response under one deadline. Bytes after a complete
    // response are dropped. Whatever the limits, a header block past
    // TarvoHTTPParser's caps ends the read at once (headerRefused).
    QCoro::Task<HTTPRead> readToCompletion(std::chrono::milliseconds timeout, ReadLimits limits);
    QCoro::Task<HTTPRead> readToCompletion(std::chrono::milliseconds timeout); // no limits

    // One datagram of at most 4096 bytes, or nothing when none came in time.
    QCoro::Task<std::optional<QByteArray>> readDatagram(std::chrono::milliseconds timeout);

    // Aborts the connection; a pending wait ends with failure. Harmless when
    // repeated.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

    QAbstractSocket *socket() const { return m_socket.data(); }

    struct Wait;

private:
    void failWait();
    std::shared_ptr<Wait> beginStart(std::chrono::milliseconds timeout);
    std::shared_ptr<Wait> beginSend(const QByteArray &data, std::chrono::milliseconds timeout);
    std::shared_ptr<Wait> beginRead(std::chrono::milliseconds timeout, ReadLimits limits);
    std::shared_ptr<Wait> beginDatagram(std::chrono::milliseconds timeout);

    Transport m_transport;
    QHostAddress m_address;
    quint16 m_port;
    QString m_serverName;
    QPointer<QAbstractSocket> m_socket;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_closeNotifyReceived = false;
    QList<QSslError> m_handshakeErrors;
    std::weak_ptr<Wait> m_wait;
};

} // namespace tarvo
