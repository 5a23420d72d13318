/*
 * Hands each line to the installed sink or, without one, to standard error.
 */
#include "platform/SystemLog.h"

#include <cstdio>

#include <mutex>

namespace tarvo {

namespace {

std::mutex &sinkMutex()
{
    static std::mutex m;
    return m;
}

SystemLog::Sink &installedSink()
{
    static SystemLog::Sink sink;
    return sink;
}

} // namespace

void SystemLog::write(const QString &line)
{
    // Copied under the lock but called outside it, so a sink that itself logs or installs another
    // sink does not deadlock.
    Sink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = installedSink();
    }
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

SystemLog::Sink SystemLog::installSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(installedSink());
    installedSink() = std::move(sink);
    return previous;
}

} // namespace tarvo
