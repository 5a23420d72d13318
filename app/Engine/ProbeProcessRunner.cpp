#include "app/Engine/ProbeProcessRunner.h"

#include "platform/CleanSpawnAttributes.h"

#include "TarvoMacCore/JsonCoding.h"

#include <QFile>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tarvo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds left for poll(), where 0 means the deadline has passed. The cast cuts off the
// fraction, so 1 is added to keep poll() from waking early: 5.7 ms gives 5, then 6. Less than 1 ms
// counts as passed.
int millisecondsLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left + 1, std::numeric_limits<int>::max()));
}

// Collects result lines and hands the map so far to the sink, at most once
// per interval: the sink rewrites the whole progress file, and 50,000 such
// rewrites of a growing file would be quadratic.
class LineReader {
public:
    LineReader(ProbeProcessRunner::Results &results, const ProbeProcessRunner::ProgressSink &progress,
               SteadyClock::duration interval)
        : m_results(results), m_progress(progress), m_interval(interval)
    {
    }

    void feed(const char *data, qsizetype size)
    {
        m_buffer.append(data, size);
        qsizetype start = 0;
        for (;;) {
            const qsizetype lf = m_buffer.indexOf('\n', start);
            if (lf < 0)
                break;
            if (!m_skipping)
                accept(QByteArray::fromRawData(m_buffer.constData() + start, lf - start));
            m_skipping = false;
            start = lf + 1;
        }
        m_buffer.remove(0, start);
        // An endless line is noise; drop it up to its line feed.
        if (m_buffer.size() > ProbeProcessRunner::maximumLineBytes) {
            m_buffer.clear();
            m_skipping = true;
        }
        sendIfDue();
    }

    // When results wait for the sink, when they are due.
    std::optional<SteadyClock::time_point> pendingDue() const
    {
        if (!m_pending)
            return std::nullopt;
        return m_lastSent + m_interval;
    }

    void sendIfDue()
    {
        if (m_pending && (!m_everSent || SteadyClock::now() - m_lastSent >= m_interval))
            send();
    }

    void finish()
    {
        if (m_pending)
            send();
    }

private:
    void accept(const QByteArray &line)
    {
        auto result = ProbeProcessRunner::parseResultLine(line);
        if (!result)
            return;
        m_results.insert(result->first, result->second);
        m_pending = static_cast<bool>(m_progress);
        if (m_interval <= SteadyClock::duration::zero())
            sendIfDue();
    }

    void send()
    {
        m_pending = false;
        m_everSent = true;
        m_lastSent = SteadyClock::now();
        m_progress(m_results);
    }

    QByteArray m_buffer;
    bool m_skipping = false;
    ProbeProcessRunner::Results &m_results;
    const ProbeProcessRunner::ProgressSink &m_progress;
    const SteadyClock::duration m_interval;
    bool m_pending = false;
    bool m_everSent = false;
    SteadyClock::time_point m_lastSent;
};

} // namespace

ProbeProcessRunner::StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProbeProcessRunner::StopSignal::~StopSignal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ProbeProcessRunner::StopSignal::request()
{
    // Never read back: the descriptor stays readable from here on.
    const std::uint64_t one = 1;
    if (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0) {
        // Only a counter at its maximum refuses, and that one reads as set.
    }
}

bool ProbeProcessRunner::StopSignal::isRequested() const
{
    pollfd pfd{m_fd, POLLIN, 0};
    return m_fd >= 0 && ::poll(&pfd, 1, 0) > 0;
}

std::optional<std::pair<QString, qint64>> ProbeProcessRunner::parseResultLine(const QByteArray &line)
{
    const std::optional<QJsonObject> doc = JsonCoding::objectDocument(line);
    if (!doc)
        return std::nullopt;
    const QJsonObject &o = *doc;
    const QJsonValue type = o.value(QLatin1String("type"));
    const QJsonValue success = o.value(QLatin1String("success"));
    const QJsonValue tag = o.value(QLatin1String("tag"));
    const QJsonValue delay = o.value(QLatin1String("delay"));
    if (!type.isString() || type.toString() != QLatin1String("result"))
        return std::nullopt;
    if (!success.isBool() || !success.toBool() || !tag.isString() || !delay.isDouble())
        return std::nullopt;
    const std::optional<qint64> milliseconds = JsonCoding::exactInt64(delay);
    if (!milliseconds)
        return std::nullopt; // not a whole number
    return std::make_pair(tag.toString(), *milliseconds);
}

ProbeProcessRunner::Results ProbeProcessRunner::run(const QString &requestPath, const QString &helperPath,
                                                    std::chrono::nanoseconds bound, const ProgressSink &progress,
                                                    const StopSignal *stop, std::chrono::nanoseconds progressInterval)
{
    Results results;
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(bound);
    const int stopFd = stop ? stop->descriptor() : -1;
    if (stop && stop->isRequested())
        return results;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return results;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    // Its own process group, so that a run past its bound is ended whole.
    initCleanSpawnAttributes(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    const QByteArray program = QFile::encodeName(helperPath);
    const QByteArray request = QFile::encodeName(requestPath);
    QByteArray probeFlag("--probe");
    std::vector<char *> argv{const_cast<char *>(program.constData()), probeFlag.data(),
                             const_cast<char *>(request.constData()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return results;
    }

    LineReader reader(results, progress, std::chrono::duration_cast<SteadyClock::duration>(progressInterval));
    char buffer[16 * 1024];
    bool overdue = false;
    for (;;) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            overdue = true;
            break;
        }
        // Results held back are handed on when due, even if no line follows.
        int wait = left;
        if (const auto due = reader.pendingDue())
            wait = std::min(wait, millisecondsLeft(*due));
        pollfd pfds[2] = {{pipeFds[0], POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(pfds, stopFd >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0) {
            reader.sendIfDue();
            continue; // the deadline is checked above
        }
        if (stopFd >= 0 && (pfds[1].revents & POLLIN)) {
            overdue = true; // ended from outside: as at the bound
            break;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break; // end of output; a last line without a line feed is dropped
        reader.feed(buffer, n);
    }

    // Whoever reads the progress sees every result without waiting for the exit.
    reader.finish();

    // The output has ended (or the bound passed); the process still gets
    // what is left of the bound to exit.
    int status = 0;
    bool reaped = false;
    while (!overdue) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            reaped = true;
            break;
        }
        if (millisecondsLeft(deadline) == 0 || (stop && stop->isRequested())) {
            overdue = true;
            break;
        }
        ::poll(nullptr, 0, 10);
    }
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Lines already in the pipe when the bound passed still count. A
        // writer that left the process group could fill it for ever, so
        // only what a pipe can hold is taken.
        qsizetype drained = 0;
        while (drained < maximumDrainBytes) {
            pollfd pfd{pipeFds[0], POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0)
                break;
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            reader.feed(buffer, n);
            drained += n;
        }
    }
    reader.finish();
    ::close(pipeFds[0]);
    return results;
}

} // namespace tarvo
