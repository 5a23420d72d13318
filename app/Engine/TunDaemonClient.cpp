#include "app/Engine/TunDaemonClient.h"

#include "TarvoMacCore/JsonCoding.h"

#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/MainThread.h"
#include "platform/Concurrency/PreciseTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvo {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

using SteadyClock = std::chrono::steady_clock;

// What may run on the main thread without a hop to the work pool: a command
// line and a reply this short cost less to handle than the hop. A longer
// reply is read and decoded on the pool.
constexpr qsizetype inlineCommandBytes = 16 * 1024;
constexpr qsizetype inlineReplyBytes = 64 * 1024;
constexpr qsizetype readChunkBytes = 4096;

// One deadline for the whole exchange, connect to reply. Every wait is a
// poll on the steady clock for what is left, so a signal that interrupts a
// call (or a daemon that trickles its reply) cannot start the timeout over,
// and a long bound ends on time: the kernel's socket timeouts fire late, and
// so does one long poll (timer slack lets it run 0.1 % over, 90 ms at 90 s),
// so a poll never waits longer than one slice.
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

    SteadyClock::time_point at() const { return m_at; }
    SteadyClock::duration left() const { return m_at - SteadyClock::now(); }

    // Blocks until `fd` is ready for `events` (or reports an error or hang-up,
    // which the next call on it reads); false once the deadline has passed.
    bool wait(int fd, short events) const
    {
        for (;;) {
            const auto remaining = left();
            if (remaining <= SteadyClock::duration::zero())
                return false;
            const auto slice = std::min<SteadyClock::duration>(
                remaining, std::chrono::duration_cast<SteadyClock::duration>(detail::waitSlice()));
            const auto nanos = std::chrono::ceil<std::chrono::nanoseconds>(slice).count();
            detail::noteWaitSliceBegun();
            const timespec ts{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
            pollfd p{fd, events, 0};
            const int n = ::ppoll(&p, 1, &ts, nullptr);
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return true; // let the call itself report it
            // A slice ended or a signal came: the clock decides, never early.
        }
    }

private:
    SteadyClock::time_point m_at;
};

// The state of one exchange. The main thread may begin it and the work pool
// finish it, never both at once.
struct Exchange {
    Exchange(double timeoutSeconds, QByteArray line)
        : deadline(timeoutSeconds)
        , out(std::move(line))
    {
    }
    ~Exchange()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    ExchangeDeadline deadline;
    QByteArray out;
    int fd = -1;
    qsizetype written = 0;
    QByteArray reply; // bytes received so far, then the reply line
    bool lineEnded = false;

    // Creates the socket and starts to connect without blocking; false when
    // the daemon's listen backlog is full (the connect must wait).
    bool startConnect(const QString &socketPath)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            throw TunDaemonError::socket(QStringLiteral("socket() failed"));
        const QByteArray path = socketPath.toUtf8();
        if (path.size() > TunDaemonClient::maximumPathBytes)
            throw TunDaemonError::socket(QStringLiteral("control socket path is too long"));
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
        for (;;) {
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return false;
            connectFailed(errno);
        }
    }

    // A Unix socket's connect to a full backlog cannot be polled for: it
    // blocks in the kernel, in short slices whose timer is precise, until
    // the deadline.
    void finishConnect()
    {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        for (;;) {
            const auto remaining = deadline.left();
            if (remaining <= SteadyClock::duration::zero())
                connectFailed(ETIMEDOUT);
            const auto slice = std::min<SteadyClock::duration>(remaining, std::chrono::milliseconds(50));
            const auto micros = std::max<long long>(1, std::chrono::ceil<std::chrono::microseconds>(slice).count());
            timeval tv{};
            tv.tv_sec = static_cast<time_t>(micros / 1'000'000);
            tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
                break;
            if (errno != EINTR && errno != EAGAIN)
                connectFailed(errno);
        }
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    [[noreturn]] static void connectFailed(int error)
    {
        if (error == ENOENT || error == ECONNREFUSED)
            throw TunDaemonError::notInstalled();
        throw TunDaemonError::socket(QStringLiteral("connect: ") + errnoText(error));
    }

    // The command may carry the subscription; it goes only to a root daemon.
    void checkPeer(uid_t expectedPeerUid) const
    {
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0)
            throw TunDaemonError::socket(QStringLiteral("socket: cannot identify the control socket's peer: ")
                                         + errnoText(errno));
        if (peer.uid != expectedPeerUid)
            throw TunDaemonError::socket(
                QStringLiteral("socket: the control socket is served by uid %1, not by the expected uid %2")
                    .arg(peer.uid)
                    .arg(expectedPeerUid));
    }

    // Writes what the socket takes now; true once the whole line is out.
    bool writeAvailable()
    {
        while (written < out.size()) {
            const ssize_t n = ::send(fd, out.constData() + written, static_cast<size_t>(out.size() - written),
                                     MSG_NOSIGNAL);
            if (n > 0) {
                written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return false;
            throw TunDaemonError::socket(QStringLiteral("write: ") + errnoText(n == 0 ? EPIPE : errno));
        }
        return true;
    }

    [[noreturn]] static void writeTimedOut()
    {
        throw TunDaemonError::socket(QStringLiteral("write: ") + errnoText(EAGAIN));
    }

    // Reads what has arrived, straight into the reply; true once reading is
    // over (a line feed, the end of the stream or an error after the first
    // bytes), false when the socket has nothing more yet.
    bool readAvailable()
    {
        for (;;) {
            const qsizetype before = reply.size();
            reply.resize(before + readChunkBytes);
            const ssize_t n = ::recv(fd, reply.data() + before, readChunkBytes, 0);
            reply.resize(before + std::max<ssize_t>(n, 0));
            if (n > 0) {
                if (std::memchr(reply.constData() + before, '\n', static_cast<size_t>(n)) != nullptr) {
                    reply.truncate(reply.indexOf('\n', before));
                    lineEnded = true;
                    return true;
                }
                if (reply.size() > TunDaemonClient::maximumReplyBytes)
                    throw TunDaemonError::invalidResponse();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return false;
            if (!reply.isEmpty())
                return true;
            if (n == 0)
                throw TunDaemonError::socket(QStringLiteral("read: the daemon closed the connection without a reply"));
            throw TunDaemonError::socket(QStringLiteral("read: ") + errnoText(errno));
        }
    }

    // The deadline passed while waiting for the reply: what has come is the
    // reply, if anything has.
    void readTimedOut() const
    {
        if (reply.isEmpty())
            throw TunDaemonError::socket(QStringLiteral("read: ") + errnoText(EAGAIN));
    }

    TunDaemonResponse decode() const
    {
        if (reply.size() > TunDaemonClient::maximumReplyBytes || reply.isEmpty())
            throw TunDaemonError::invalidResponse();
        auto decoded = TunDaemonResponse::decode(reply);
        if (!decoded)
            throw TunDaemonError::invalidResponse();
        return std::move(*decoded);
    }

    // The blocking rest of the exchange, from wherever it stands.
    void writeBlocking()
    {
        while (!writeAvailable()) {
            if (!deadline.wait(fd, POLLOUT))
                writeTimedOut();
        }
    }
    TunDaemonResponse readBlocking()
    {
        while (!lineEnded) {
            if (!deadline.wait(fd, POLLIN)) {
                readTimedOut();
                break;
            }
            if (readAvailable())
                break;
        }
        return decode();
    }

    // Everything after the connect, blocking.
    TunDaemonResponse restBlocking(uid_t expectedPeerUid)
    {
        checkPeer(expectedPeerUid);
        writeBlocking();
        return readBlocking();
    }

private:
    sockaddr_un addr{};
};

TunDaemonResponse exchangeBlocking(Exchange &ex, const QString &socketPath, uid_t expectedPeerUid)
{
    if (!ex.startConnect(socketPath))
        ex.finishConnect();
    return ex.restBlocking(expectedPeerUid);
}

// Resumes the awaiting main-thread coroutine on a later turn once `fd` is
// ready for `type` or the deadline has passed; gives whether it is ready.
class Readiness {
public:
    Readiness(int fd, QSocketNotifier::Type type, const ExchangeDeadline &deadline)
        : m_state(std::make_shared<State>(fd, type, deadline.at()))
    {
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h)
    {
        State *s = m_state.get();
        const auto left = s->at - SteadyClock::now();
        if (left <= SteadyClock::duration::zero())
            return false;
        s->handle = h;
        s->epoch = resumptionEpoch();
        s->notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(s->fd), s->type);
        QObject::connect(s->notifier.get(), &QSocketNotifier::activated, [s] { s->end(true); });
        s->timer = detail::startPreciseTimer(left, [s] { s->end(false); });
        return true;
    }
    bool await_resume()
    {
        m_state->notifier.reset();
        m_state->timer.reset();
        return m_state->ready;
    }

private:
    struct State {
        State(int f, QSocketNotifier::Type t, SteadyClock::time_point a)
            : fd(f)
            , type(t)
            , at(a)
        {
        }
        void end(bool isReady)
        {
            if (ended)
                return;
            ended = true;
            ready = isReady;
            notifier->setEnabled(false);
            timer->stop();
            postToMainThread([h = handle, e = epoch] {
                if (resumptionEpoch() == e)
                    h.resume();
            });
        }

        int fd;
        QSocketNotifier::Type type;
        SteadyClock::time_point at;
        std::coroutine_handle<> handle;
        std::uint64_t epoch = 0;
        std::unique_ptr<QSocketNotifier> notifier;
        std::shared_ptr<QTimer> timer;
        bool ended = false;
        bool ready = false;
    };
    std::shared_ptr<State> m_state;
};

QByteArray commandLine(const QJsonObject &command)
{
    QByteArray line = JsonCoding::compactBytes(command);
    line.append('\n');
    return line;
}

// A command of a few short values is written on the main thread.
bool isShortCommand(const QJsonObject &command)
{
    qsizetype bytes = 0;
    for (auto it = command.begin(); it != command.end(); ++it) {
        const QJsonValue v = it.value();
        if (v.isArray() || v.isObject())
            return false;
        bytes += it.key().size() + (v.isString() ? v.toString().size() : 0) + 8;
    }
    return bytes <= inlineCommandBytes / 4; // UTF-8 takes at most 3 bytes per UTF-16 unit, escapes 6
}

// The exchange as the main thread runs it: nothing blocks there. A connect
// that must wait, or a long reply, goes on in the work pool.
QCoro::Task<TunDaemonResponse> exchangeOnMainThread(std::shared_ptr<Exchange> ex, QString socketPath,
                                                    uid_t expectedPeerUid)
{
    if (!ex->startConnect(socketPath)) {
        auto work = [ex, expectedPeerUid] {
            ex->finishConnect();
            return ex->restBlocking(expectedPeerUid);
        };
        auto rest = runDetached(std::move(work));
        TunDaemonResponse reply = co_await rest;
        co_return reply;
    }
    ex->checkPeer(expectedPeerUid);
    // A timer that ends a wait may fire a little before the steady clock
    // reaches the deadline: only the clock ends the exchange.
    const auto timedOut = [&ex] { return ex->deadline.left() <= SteadyClock::duration::zero(); };
    while (!ex->writeAvailable()) {
        Readiness writable(ex->fd, QSocketNotifier::Write, ex->deadline);
        if (!co_await writable && timedOut())
            ex->writeTimedOut();
    }
    for (;;) {
        Readiness readable(ex->fd, QSocketNotifier::Read, ex->deadline);
        if (!co_await readable) {
            if (!timedOut())
                continue;
            ex->readTimedOut();
            break;
        }
        if (ex->readAvailable() || ex->reply.size() > inlineReplyBytes)
            break;
    }
    if (ex->reply.size() > inlineReplyBytes) {
        // Read to its end, if it has not come yet, and decoded there.
        auto work = [ex] { return ex->readBlocking(); };
        auto rest = runDetached(std::move(work));
        TunDaemonResponse reply = co_await rest;
        co_return reply;
    }
    co_return ex->decode();
}

} // namespace

TunDaemonClient::TunDaemonClient(QString socketPath, uid_t expectedPeerUid)
    : m_socketPath(std::move(socketPath)), m_expectedPeerUid(expectedPeerUid)
{
}

QCoro::Task<TunDaemonResponse> TunDaemonClient::request(QJsonObject command, double timeoutSeconds) const
{
    if (isMainThread() && isShortCommand(command)) {
        auto exchange = exchangeOnMainThread(std::make_shared<Exchange>(timeoutSeconds, commandLine(command)),
                                             m_socketPath, m_expectedPeerUid);
        TunDaemonResponse reply = co_await exchange;
        co_return reply;
    }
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
    if (isMainThread() && line.size() <= inlineCommandBytes) {
        auto exchange = exchangeOnMainThread(std::make_shared<Exchange>(timeoutSeconds, std::move(line)), m_socketPath,
                                             m_expectedPeerUid);
        TunDaemonResponse reply = co_await exchange;
        co_return reply;
    }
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
    Exchange ex(timeoutSeconds, out);
    return exchangeBlocking(ex, socketPath, expectedPeerUid);
}

} // namespace tarvo
