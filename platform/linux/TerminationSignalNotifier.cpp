/*
 * Carries SIGTERM and SIGINT out of signal context through a pipe. The handler writes the signal
 * number as one byte, the notifier on the read end wakes the event loop, and readSignal() emits
 * once per byte. The pipe belongs to the process and is not closed with the object, so a later
 * notifier uses it again.
 */
#include "platform/linux/TerminationSignalNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo {
namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

TerminationSignalNotifier::TerminationSignalNotifier(QObject *parent) : QObject(parent)
{
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the loop in
    // readSignal() ends once the pipe is empty. The handlers are installed only after this
    // succeeds, so they have a valid descriptor to write to.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignalNotifier::readSignal);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

TerminationSignalNotifier::~TerminationSignalNotifier()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

void TerminationSignalNotifier::readSignal()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}

} // namespace tarvo
