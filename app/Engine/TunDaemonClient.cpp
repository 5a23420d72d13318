#include "app/Engine/TunDaemonClient.h"

#include "platform/Concurrency/DetachedWork.h"

#include <QJsonDocument>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvo {

namespace {

class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

using SteadyClock = std::chrono::steady_clock;

// One deadline for the whole exchange, connect to reply. Each blocking call
// may wait only for what is left of it, so a signal that interrupts a call
// (or a daemon that trickles its reply) cannot start the timeout over.
class ExchangeDeadline {
public:
    explicit ExchangeDeadline(double timeoutSeconds)
    {
        // Not positive (or not a number): only what needs no waiting succeeds.
        // Large values are clamped rather than overflowing the clock.
        const double seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0;
        m_at = SteadyClock::now()
            + std::chrono::ceil<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    }

    // Bounds the next call behind `option` (SO_RCVTIMEO or SO_SNDTIMEO) by
    // what is left; false once the deadline has passed.
    bool arm(int fd, int option) const
    {
        const auto left = m_at - SteadyClock::now();
        if (left <= SteadyClock::duration::zero())
            return false;
        // Rounded up: a zero timeval would mean "wait forever" to the kernel.
        const auto micros = std::chrono::ceil<std::chrono::microseconds>(left).count();
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(micros / 1'000'000);
        tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
        return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
    }

private:
    SteadyClock::time_point m_at;
};

// Connecting blocks while the daemon's listen backlog is full; the send
// timeout bounds that wait in the kernel. Running out of time reads the same
// whether the kernel's wait or the deadline ended it.
int connectBounded(int fd, const sockaddr_un &addr, const ExchangeDeadline &deadline)
{
    for (;;) {
        if (!deadline.arm(fd, SO_SNDTIMEO)) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) // a blocking connect: the send timeout ran out
            errno = ETIMEDOUT;
        return -1;
    }
}

QByteArray commandLine(const QJsonObject &command)
{
    QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

} // namespace

TunDaemonClient::TunDaemonClient(QString socketPath, uid_t expectedPeerUid)
    : m_socketPath(std::move(socketPath)), m_expectedPeerUid(expectedPeerUid)
{
}

QCoro::Task<TunDaemonResponse> TunDaemonClient::request(QJsonObject command, double timeoutSeconds) const
{
    // Copies only: the work runs on another thread and must not touch `this`.
    // Named lambda and task: GCC 12 destroys temporaries inside a co_await
    // expression twice.
    auto work = [command = std::move(command), timeoutSeconds, path = m_socketPath, uid = m_expectedPeerUid] {
        return requestSync(command, timeoutSeconds, path, uid);
    };
    auto exchange = runDetached(std::move(work));
    TunDaemonResponse reply = co_await exchange;
    co_return reply;
}

QCoro::Task<TunDaemonResponse> TunDaemonClient::requestLine(QByteArray line, double timeoutSeconds) const
{
    auto work = [line = std::move(line), timeoutSeconds, path = m_socketPath, uid = m_expectedPeerUid] {
        return requestLineSync(line, timeoutSeconds, path, uid);
    };
    auto exchange = runDetached(std::move(work));
    TunDaemonResponse reply = co_await exchange;
    co_return reply;
}

TunDaemonResponse TunDaemonClient::requestSync(const QJsonObject &command, double timeoutSeconds,
                                               const QString &socketPath, uid_t expectedPeerUid)
{
    return requestLineSync(commandLine(command), timeoutSeconds, socketPath, expectedPeerUid);
}

TunDaemonResponse TunDaemonClient::requestLineSync(const QByteArray &out, double timeoutSeconds,
                                                   const QString &socketPath, uid_t expectedPeerUid)
{
    const ExchangeDeadline deadline(timeoutSeconds);
    FdGuard sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        throw TunDaemonError::socket(QStringLiteral("socket() failed"));

    const QByteArray path = socketPath.toUtf8();
    if (path.size() > maximumPathBytes)
        throw TunDaemonError::socket(QStringLiteral("control socket path is too long"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));

    if (connectBounded(sock.get(), addr, deadline) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED)
            throw TunDaemonError::notInstalled();
        throw TunDaemonError::socket(QStringLiteral("connect: ") + errnoText(error));
    }

    // The command may carry the subscription; it goes only to a root daemon.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0)
        throw TunDaemonError::socket(QStringLiteral("socket: cannot identify the control socket's peer: ")
                                     + errnoText(errno));
    if (peer.uid != expectedPeerUid)
        throw TunDaemonError::socket(
            QStringLiteral("socket: the control socket is served by uid %1, not by the expected uid %2")
                .arg(peer.uid)
                .arg(expectedPeerUid));

    qsizetype offset = 0;
    while (offset < out.size()) {
        if (!deadline.arm(sock.get(), SO_SNDTIMEO))
            throw TunDaemonError::socket(QStringLiteral("write: ") + errnoText(EAGAIN));
        const ssize_t n = ::send(sock.get(), out.constData() + offset, static_cast<size_t>(out.size() - offset),
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw TunDaemonError::socket(QStringLiteral("write: ") + errnoText(errno));
        offset += n;
    }

    QByteArray reply;
    char buffer[4096];
    bool first = true;
    for (;;) {
        if (!deadline.arm(sock.get(), SO_RCVTIMEO)) {
            if (!first)
                break;
            throw TunDaemonError::socket(QStringLiteral("read: ") + errnoText(EAGAIN));
        }
        const ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!first)
                break;
            if (n == 0)
                throw TunDaemonError::socket(QStringLiteral("read: the daemon closed the connection without a reply"));
            throw TunDaemonError::socket(QStringLiteral("read: ") + errnoText(errno));
        }
        first = false;
        const qsizetype before = reply.size();
        reply.append(buffer, n);
        if (std::memchr(buffer, '\n', static_cast<size_t>(n)) != nullptr) {
            const qsizetype lf = reply.indexOf('\n', before);
            reply.truncate(lf);
            break;
        }
        if (reply.size() > maximumReplyBytes)
            throw TunDaemonError::invalidResponse();
    }

    if (reply.size() > maximumReplyBytes || reply.isEmpty())
        throw TunDaemonError::invalidResponse();
    auto decoded = TunDaemonResponse::decode(reply);
    if (!decoded)
        throw TunDaemonError::invalidResponse();
    return std::move(*decoded);
}

} // namespace tarvo
