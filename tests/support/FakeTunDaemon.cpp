/*
 * Serves scripted or emulated daemon replies on a Unix-domain socket from threads inside the test
 * process. start() launches acceptLoop(), which hands each accepted connection to a serve()
 * thread; that thread uses a queued action, else the handler's, else defaultReply(), then writes
 * the chunks and closes. m_mutex guards the queue, state, records and flags shared with the test's
 * thread, and m_changed wakes the waits on them. A byte in m_wakePipe ends the accept loop's poll,
 * and stopping joins the threads before the listening socket and pipe are closed.
 */
#include "support/FakeTunDaemon.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvo::test {

using namespace std::chrono_literals;

FakeTunDaemon::Action FakeTunDaemon::Action::reply(const QJsonObject &object)
{
    Action a;
    a.chunks = {QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'};
    return a;
}

FakeTunDaemon::Action FakeTunDaemon::Action::raw(QByteArray bytes)
{
    Action a;
    a.chunks = {std::move(bytes)};
    return a;
}

FakeTunDaemon::Action FakeTunDaemon::Action::split(QByteArray bytes, int pieceBytes, std::chrono::milliseconds gap)
{
    Action a;
    // pieceBytes must be positive, as the loop advances by it. Ten bytes in pieces of 4 give
    // chunks of 4, 4 and 2.
    for (qsizetype i = 0; i < bytes.size(); i += pieceBytes)
        a.chunks.append(bytes.mid(i, pieceBytes));
    a.chunkGap = gap;
    return a;
}

FakeTunDaemon::Action FakeTunDaemon::Action::closeWithoutReply()
{
    // A default action has readCommand true and no chunks, so serve() reads and records the
    // command, then closes.
    return Action{};
}

FakeTunDaemon::Action FakeTunDaemon::Action::hang()
{
    Action a;
    a.hold = true;
    return a;
}

FakeTunDaemon::Action FakeTunDaemon::Action::delayed(std::chrono::milliseconds by) const
{
    Action a = *this;
    a.delay = by;
    return a;
}

QString FakeTunDaemon::Received::cmd() const
{
    return command ? command->value(QLatin1String("cmd")).toString() : QString();
}

FakeTunDaemon::FakeTunDaemon(QString socketPath)
{
    if (socketPath.isEmpty()) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarvo-fake-daemon-XXXXXX"));
        if (!m_dir->isValid())
            throw std::runtime_error("no temporary folder for the fake daemon");
        socketPath = m_dir->filePath(QStringLiteral("tarvo-tun.sock"));
    }
    m_socketPath = std::move(socketPath);
}

uid_t FakeTunDaemon::peerUid()
{
    return ::geteuid();
}

FakeTunDaemon::~FakeTunDaemon()
{
    stop();
}

QString FakeTunDaemon::directory() const
{
    return QFileInfo(m_socketPath).absolutePath();
}

void FakeTunDaemon::start(int backlog)
{
    if (m_listenFd >= 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        // An earlier stop leaves this true, which would make the new accept loop return at once.
        m_stopping = false;
    }
    // bind() fails when the path exists, so a socket file left by an earlier start is removed
    // first.
    const QByteArray path = QFile::encodeName(m_socketPath);
    ::unlink(path.constData());
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Leaves room for the terminating zero that addr{} provides: with the 108-byte sun_path of
    // Linux, 107 bytes still fit.
    if (path.size() >= static_cast<qsizetype>(sizeof addr.sun_path))
        throw std::runtime_error("fake daemon socket path too long");
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_listenFd, backlog) != 0)
        throw std::runtime_error(std::string("fake daemon cannot listen: ") + std::strerror(errno));
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("fake daemon: no pipe");
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

// The order matters. The flag is set before the waits and the poll are woken, so that they find
// it. Once the accept thread is joined, nothing adds to m_connections. Descriptors are closed
// last, when no thread uses them. A second call finds nothing left to join or close.
void FakeTunDaemon::closeListener()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_wakePipe[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] auto n = ::write(m_wakePipe[1], &c, 1);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    // Joined without the lock, because serve() needs m_mutex to finish.
    for (auto &t : connections)
        t.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    for (int &fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void FakeTunDaemon::stop()
{
    closeListener();
    ::unlink(QFile::encodeName(m_socketPath).constData());
}

void FakeTunDaemon::stopLeavingStaleSocketFile()
{
    closeListener();
}

void FakeTunDaemon::setAcceptPaused(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        m_acceptPaused = paused;
    }
    m_changed.notify_all();
    // A paused loop polls only the pipe, with no time limit, so it needs this byte to notice that
    // accepting is allowed again.
    if (!paused && m_wakePipe[1] >= 0) {
        const char c = 'r';
        [[maybe_unused]] auto n = ::write(m_wakePipe[1], &c, 1);
    }
}

void FakeTunDaemon::releaseHeld()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_releaseGeneration;
    }
    m_changed.notify_all();
}

void FakeTunDaemon::enqueue(Action action)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(action));
}

void FakeTunDaemon::setHandler(std::function<std::optional<Action>(const Received &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

FakeTunDaemon::State FakeTunDaemon::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void FakeTunDaemon::setState(const State &state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

void FakeTunDaemon::updateState(const std::function<void(State &)> &change)
{
    std::lock_guard lock(m_mutex);
    // The callback runs with m_mutex held, so it must not call methods that lock it, such as
    // state(), or the thread deadlocks.
    change(m_state);
}

QList<FakeTunDaemon::Received> FakeTunDaemon::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

QStringList FakeTunDaemon::receivedCommands() const
{
    QStringList out;
    for (const auto &r : received())
        out.append(r.cmd());
    return out;
}

int FakeTunDaemon::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts a connection once its read step is over, even if its reply is still pending;
    // waitForHandled() counts closed ones.
    return static_cast<int>(m_received.size());
}

bool FakeTunDaemon::waitForHandled(int count, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(m_mutex);
    // A restart does not reset m_handled, so count is a total over the object's life.
    return m_changed.wait_for(lock, bound, [&] { return m_handled >= count; });
}

void FakeTunDaemon::acceptLoop()
{
    for (;;) {
        bool paused;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            paused = m_acceptPaused;
        }
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        const int ready = ::poll(fds, paused ? 1 : 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (fds[0].revents & POLLIN) {
            char c;
            [[maybe_unused]] auto n = ::read(m_wakePipe[0], &c, 1);
            continue;
        }
        if (paused || !(fds[1].revents & POLLIN))
            continue;
        // Close-on-exec keeps the connection out of programs the test starts, where an inherited
        // copy would hold it open after serve() closes it.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // A stop may have come since the check at the top, and no thread owns fd yet.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

bool FakeTunDaemon::waitInterruptible(std::chrono::milliseconds duration, bool untilReleased)
{
    std::unique_lock lock(m_mutex);
    // Only a release after this point counts: a wait that begins at 3 ends when releaseHeld()
    // makes it 4, together with the other held connections. A timed wait ignores releases;
    // stopping ends both kinds and gives false.
    const auto generation = m_releaseGeneration;
    auto done = [&] { return m_stopping || (untilReleased && m_releaseGeneration != generation); };
    if (untilReleased) {
        m_changed.wait(lock, done);
        return !m_stopping;
    }
    m_changed.wait_for(lock, duration, done);
    return !m_stopping;
}

QJsonObject FakeTunDaemon::defaultReply(const QJsonObject &command)
{
    std::lock_guard lock(m_mutex);
    State &s = m_state;
    const QString cmd = command.value(QLatin1String("cmd")).toString();
    QJsonObject reply;
    // Reads the state when called, so "start" and "stop" change it first. A stopped tunnel keeps
    // its tag in the state, but the reply omits it.
    auto describe = [&](bool ok) {
        reply.insert(QLatin1String("ok"), ok);
        reply.insert(QLatin1String("running"), s.running);
        if (s.xrayVersion)
            reply.insert(QLatin1String("xray_version"), *s.xrayVersion);
        if (s.running && s.tag)
            reply.insert(QLatin1String("tag"), *s.tag);
        if (s.running && s.probe)
            reply.insert(QLatin1String("probe"), s.probe->toJson());
    };
    if (cmd == QLatin1String("start")) {
        // A refusal changes no state, so the reply can say ok false and running true.
        if (s.startRefusal) {
            describe(false);
            reply.insert(QLatin1String("error"), *s.startRefusal);
            return reply;
        }
        s.running = true;
        const QString tag = command.value(QLatin1String("tag")).toString();
        s.tag = tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
        describe(true);
    } else if (cmd == QLatin1String("stop")) {
        s.running = false;
        describe(true);
    } else if (cmd == QLatin1String("status")) {
        describe(true);
    } else if (cmd == QLatin1String("queue_geo")) {
        describe(s.queueGeoOk);
        if (!s.queueGeoOk && s.queueGeoError)
            reply.insert(QLatin1String("error"), *s.queueGeoError);
    } else {
        // Input that did not parse ends here too, as an empty object.
        describe(false);
        reply.insert(QLatin1String("error"), QStringLiteral("unknown command"));
    }
    return reply;
}

void FakeTunDaemon::serve(int fd)
{
    Received rec;
    // Read the command line first; every scripted action except a silent
    // close reads it.
    std::optional<Action> action;
    {
        // Taken before any reading, since readCommand decides whether to read at all.
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            action = std::move(m_queue.front());
            m_queue.pop_front();
        }
    }
    const bool read = !action || action->readCommand;
    if (read) {
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
            // The 100 ms limit lets the thread notice m_stopping while the client stays silent.
            if (::poll(fds, 1, 100) == 0) {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    break;
                continue;
            }
            const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(buffer.size()), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            rec.raw.append(buffer.constData(), n);
            if (std::memchr(buffer.constData(), '\n', static_cast<size_t>(n)))
                break;
        }
        // Only the first line is the command; bytes received after it stay in raw. If the client
        // closes without a line feed, all of raw is parsed.
        const qsizetype lf = rec.raw.indexOf('\n');
        const QJsonDocument doc = QJsonDocument::fromJson(lf >= 0 ? rec.raw.left(lf) : rec.raw);
        if (doc.isObject())
            rec.command = doc.object();
    }
    if (!action) {
        std::function<std::optional<Action>(const Received &)> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        // Called without the lock, so the handler may use state() or enqueue(). It runs on the
        // connection's thread, so two connections can be in it at once.
        if (handler)
            action = handler(rec);
    }
    // Scripted actions bypass defaultReply(), so a scripted answer to "start" does not set
    // running.
    if (!action)
        action = Action::reply(defaultReply(rec.command.value_or(QJsonObject())));
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the first write, so a client that has its reply finds its command in
        // received().
        m_received.append(rec);
    }

    bool alive = true;
    if (action->delay > 0ms)
        alive = waitInterruptible(action->delay, false);
    for (qsizetype i = 0; alive && i < action->chunks.size(); ++i) {
        if (i > 0 && action->chunkGap > 0ms)
            alive = waitInterruptible(action->chunkGap, false);
        const QByteArray &chunk = action->chunks[i];
        qsizetype off = 0;
        while (alive && off < chunk.size()) {
            // A send may take only part of a chunk, hence the offset. MSG_NOSIGNAL makes a
            // vanished client an error return instead of a SIGPIPE, which by default ends the
            // process.
            const ssize_t n = ::send(fd, chunk.constData() + off, static_cast<size_t>(chunk.size() - off), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                alive = false;
                break;
            }
            off += n;
        }
    }
    if (alive && action->hold)
        waitInterruptible(0ms, true);
    ::close(fd);
    {
        std::lock_guard lock(m_mutex);
        // Counted after the close, so a connection reported by waitForHandled() is already closed
        // on this side.
        ++m_handled;
    }
    m_changed.notify_all();
}

} // namespace tarvo::test
