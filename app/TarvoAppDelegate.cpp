#include "app/TarvoAppDelegate.h"

#include "TarvoBuildSettings.h"
#include "platform/Clock.h"
#include "platform/CleanSpawnAttributes.h"
#include "platform/SystemEvents.h"
#include "platform/SystemLog.h"
#include "platform/linux/TerminationSignalNotifier.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <vector>

#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace tarvo {

TarvoAppDelegate::TarvoAppDelegate(QObject *parent) : TarvoAppDelegate(Options{}, parent) {}

TarvoAppDelegate::TarvoAppDelegate(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
}

QString TarvoAppDelegate::titleWithVersion(const QString &shortVersion, const QString &build)
{
    if (shortVersion.isEmpty())
        return QStringLiteral("TarvoTun");
    if (build.isEmpty())
        return QStringLiteral("TarvoTun ") + shortVersion;
    return QStringLiteral("TarvoTun ") + shortVersion + QStringLiteral(" (") + build + QStringLiteral(")");
}

QString TarvoAppDelegate::titleWithVersion()
{
    return titleWithVersion(QString::fromUtf8(TarvoBuildSettings::shortVersion),
                            QString::fromUtf8(TarvoBuildSettings::buildVersion));
}

void TarvoAppDelegate::setPreparation(Preparation preparation)
{
    m_preparation = std::move(preparation);
}

void TarvoAppDelegate::requestTermination()
{
    if (m_state == State::ended)
        return;
    if (!m_preparation || m_state == State::preparing) {
        endApplication();
        return;
    }
    m_state = State::preparing;
    // The limit runs from the request, not from when the quit task first
    // runs, and leaves the process the margin it needs to be gone in time.
    const Clock &clock = m_options.clock ? *m_options.clock : Clock::system();
    const std::chrono::nanoseconds budget = std::max(m_options.quitLimit - m_options.exitMargin, std::chrono::nanoseconds(0));
    const std::chrono::steady_clock::time_point deadline =
        clock.monotonicNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
    m_quitDeadline = deadline;
    emit terminationPreparationStarted();

    QPointer<TarvoAppDelegate> self(this);
    const Preparation preparation = m_preparation;
    m_quitTask = TaskHandle<void>::start(QStringLiteral("quit"), [self, preparation, deadline, &clock](CancellationToken) -> QCoro::Task<> {
        // Its own task, so that the bounded wait below can give up on it.
        auto running = TaskHandle<void>::start(QStringLiteral("quit preparation"), [preparation](CancellationToken) -> QCoro::Task<> {
            // An error of the teardown does not stop the quit; it is logged.
            try {
                QCoro::Task<> prepared = preparation();
                co_await prepared;
            } catch (const std::exception &error) {
                SystemLog::write(QStringLiteral("[TarvoQuit] teardown before quit failed: %1")
                                     .arg(QString::fromUtf8(error.what())));
            } catch (...) {
                SystemLog::write(QStringLiteral("[TarvoQuit] teardown before quit failed"));
            }
        });
        const auto left = std::max(std::chrono::nanoseconds(deadline - clock.monotonicNow()), std::chrono::nanoseconds(0));
        auto waiting = running.waitFor(left);
        const bool finished = co_await waiting;
        if (!finished)
            running.cancel();
        if (self && self->m_state != State::ended)
            self->endApplication();
    });
}

void TarvoAppDelegate::requestRelaunch()
{
    m_relaunchAfterQuit = true;
    // Whoever else reacts to the same request in this turn has started the
    // quit by the next one; only when nobody did is it started here, so the
    // request never counts twice.
    QPointer<TarvoAppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_state == State::running)
                self->requestTermination();
        },
        Qt::QueuedConnection);
}

void TarvoAppDelegate::watchTerminationSignals(TerminationSignalNotifier &notifier)
{
    connect(&notifier, &TerminationSignalNotifier::terminationRequested, this, [this](int) { requestTermination(); });
}

void TarvoAppDelegate::watchWindowClose(QObject *window)
{
    window->installEventFilter(this);
}

void TarvoAppDelegate::watchRelaunchRequests(SystemEvents &events)
{
    connect(&events, &SystemEvents::openFilesExhaustedRelaunch, this, &TarvoAppDelegate::requestRelaunch);
}

bool TarvoAppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && m_state != State::ended) {
        event->ignore();
        requestTermination();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TarvoAppDelegate::endApplication()
{
    m_state = State::ended;
    if (m_options.endApplication)
        m_options.endApplication();
    else
        QCoreApplication::exit(0);
}

void TarvoAppDelegate::finishProcess(int status)
{
    if (m_relaunchAfterQuit)
        relaunchSelf();
    std::fflush(nullptr);
    ::_exit(status);
}

bool TarvoAppDelegate::relaunchSelf()
{
    // The installed program by its path (so an updated binary is the one
    // started); the running image itself when that path is gone.
    QByteArray program("/proc/self/exe");
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n > 0) {
        const QByteArray path(target, n);
        if (!path.endsWith(" (deleted)") && ::access(path.constData(), X_OK) == 0)
            program = path;
    }

    // The arguments exactly as given, bytes and all.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> args = cmdline.readAll().split('\0');
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    if (args.isEmpty())
        args.append(program);
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    // Its own session: not in our process group, so a signal meant for the
    // quitting instance (a terminal's Ctrl+C) does not reach it.
    initCleanSpawnAttributes(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return spawned == 0;
}

} // namespace tarvo
