#include "app/Engine/TunDaemonClient.h"

#include "TarvoMacCore/JsonCoding.h"

#include "platform/Concurrency/DetachedWork.h"


#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <poll.h>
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

timeval toTimeval(double seconds)
{
    timeval tv{};
    if (!(seconds > 0))
        seconds = 0;
    // Large values are clamped rather than overflowing time_t.
    seconds = std::min(seconds, 1e9);
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1'000'000.0);
    // A zero timeval means "wait forever" to the kernel; a positive timeout
    // below one microsecond must not turn into that.
    if (tv.tv_sec == 0 && tv.tv_usec == 0 && seconds > 0)
        tv.tv_usec = 1;
    return tv;
}

void setTimeouts(int fd, const timeval &tv)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

using SteadyClock = std::chrono::steady_clock;

// Connecting blocks while the daemon's listen backlog is full. The send
// timeout bounds that wait in the kernel; a signal restarts the attempt with
// what is left of the command's timeout.
int connectBounded(int fd, const sockaddr_un &addr, double timeoutSeconds)
{
    const auto deadline = SteadyClock::now()
        + std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(std::max(0.0, std::min(timeoutSeconds, 1e9))));
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        const double left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        setTimeouts(fd, toTimeval(left));
    }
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

TunDaemonResponse TunDaemonClient::requestSync(const QJsonObject &command, double timeoutSeconds,
                                               const QString &socketPath, uid_t expectedPeerUid)
{
    FdGuard sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        throw TunDaemonError::socket(QStringLiteral("socket() failed"));

    const QByteArray path = socketPath.toUtf8();
    if (path.size() > maximumPathBytes)
        throw TunDaemonError::socket(QStringLiteral("control socket path is too long"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));

    const timeval tv = toTimeval(timeoutSeconds);
    setTimeouts(sock.get(), tv);

    if (connectBounded(sock.get(), addr, timeoutSeconds) != 0) {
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
    setTimeouts(sock.get(), tv);

    QByteArray out = JsonCoding::compactBytes(command);
    out.append('\n');

    qsizetype offset = 0;
    while (offset < out.size()) {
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
