/*
 * Works on the descriptor limit at start-up and on the marker files and event hub around a
 * recovery relaunch. The argument-free overloads plug in the system's limit calls, clock or hub,
 * and the others take substitutes. Problems here are not passed on as errors: a failed limit
 * change is logged, and an unreadable attempt time counts as no recorded attempt.
 */
#include "app/Controller/MacOpenFileLimit.h"

#include "TarvoMacCore/TarvoStoragePaths.h"
#include "platform/Concurrency/MainThread.h"
#include "platform/SmallFileReader.h"
#include "platform/SystemEvents.h"
#include "platform/SystemLog.h"

#include <QFile>
#include <QPointer>

#include <cerrno>
#include <cmath>
#include <optional>
#include <sys/resource.h>

namespace tarvo {

MacOpenFileLimit::RlimitAccess MacOpenFileLimit::RlimitAccess::system()
{
    RlimitAccess access;
    access.get = [](Limits &limits) {
        struct rlimit rl {};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
            return errno;
        limits.soft = rl.rlim_cur;
        limits.hard = rl.rlim_max;
        return 0;
    };
    access.set = [](const Limits &limits) {
        struct rlimit rl {};
        rl.rlim_cur = static_cast<rlim_t>(limits.soft);
        rl.rlim_max = static_cast<rlim_t>(limits.hard);
        return ::setrlimit(RLIMIT_NOFILE, &rl) != 0 ? errno : 0;
    };
    return access;
}

void MacOpenFileLimit::raise()
{
    raise(RlimitAccess::system());
}

void MacOpenFileLimit::raise(const RlimitAccess &access)
{
    // A limit that cannot be read is left alone, without a log line.
    Limits limits;
    if (access.get(limits) != 0)
        return;
    // An unlimited hard limit is the largest value and gives the target.
    const std::uint64_t target = limits.hard < softLimitTarget ? limits.hard : softLimitTarget;
    if (limits.soft < target) {
        // setrlimit sets both values at once, so the hard limit is passed back as it was read. An
        // unprivileged process that lowered it could not raise it again.
        const Limits wanted{target, limits.hard};
        if (const int error = access.set(wanted); error != 0) {
            SystemLog::write(QStringLiteral("[TarvoProxy] setrlimit(RLIMIT_NOFILE) failed errno=%1 soft=%2 hard=%3")
                                 .arg(error)
                                 .arg(limits.soft)
                                 .arg(limits.hard));
            return;
        }
        SystemLog::write(QStringLiteral("[TarvoProxy] RLIMIT_NOFILE soft %1 -> %2").arg(limits.soft).arg(target));
        return;
    }
    // From here the soft limit already meets the target. With soft and hard both 10240 the target
    // is 10240 too, nothing can be raised, and the line below records the low ceiling; a soft
    // limit of 65536 or more returns silently.
    if (limits.soft > softLimitTarget - 1)
        return;
    SystemLog::write(
        QStringLiteral("[TarvoProxy] RLIMIT_NOFILE stuck soft=%1 hard=%2").arg(limits.soft).arg(limits.hard));
}

bool MacOpenFileLimit::consumeReconnectRequest()
{
    return consumeReconnectRequest(Clock::system());
}

bool MacOpenFileLimit::consumeReconnectRequest(const Clock &clock)
{
    const auto marker = TarvoStoragePaths::supportFile(QString::fromLatin1(reconnectMarkerName));
    if (!marker || !QFile::exists(*marker))
        return false;
    // Removed before the attempt's age is judged, so a request that turns out too old cannot
    // trigger a reconnect at some later launch. The attempt marker is left in place.
    removeMarker(reconnectMarkerName);
    const auto attempt = readAttemptTimestamp();
    if (!attempt)
        return true;
    // An attempt at 1000 still allows the reconnect at 1179, being 179 s old, but not at 1180.
    return clock.unixSecondsNow() - *attempt < reconnectWindowSeconds;
}

std::optional<double> MacOpenFileLimit::readAttemptTimestamp()
{
    const auto path = TarvoStoragePaths::supportFile(QString::fromLatin1(attemptMarkerName));
    if (!path)
        return std::nullopt;
    // A few digits are expected; more than this is not a time.
    const SmallFileReader::Result read = SmallFileReader::read(*path, 4096);
    if (!read.ok())
        return std::nullopt;
    const QByteArray &bytes = read.bytes;
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces malformed bytes with a substitute character, so encoding the text again
    // gives different bytes.
    if (text.toUtf8() != bytes)
        return std::nullopt; // not valid UTF-8
    const QByteArray trimmed = text.trimmed().toLatin1();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The C locale's reading, whole text only; no hex, inf or nan spellings.
    for (const char c : trimmed) {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!allowed)
            return std::nullopt;
    }
    bool ok = false;
    const double value = QByteArray(trimmed).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void MacOpenFileLimit::removeMarker(const char *name)
{
    if (const auto path = TarvoStoragePaths::supportFile(QString::fromLatin1(name)))
        QFile::remove(*path);
}

SystemEvents &MacOpenFileLimit::processEvents()
{
    Q_ASSERT(isMainThread());
    // Never destroyed: the hub outlives every receiver connected to it.
    static SystemEvents *hub = new SystemEvents;
    return *hub;
}

void MacOpenFileLimit::postRelaunchNotification()
{
    // The hub is looked up on the main thread, where it must live.
    postToMainThread([] { emit processEvents().openFilesExhaustedRelaunch(); });
}

void MacOpenFileLimit::postRelaunchNotification(SystemEvents &hub)
{
    // The hub may be destroyed between posting and delivery; the guarded pointer then reads null
    // and the request is dropped.
    QPointer<SystemEvents> target(&hub);
    postToMainThread([target] {
        if (target)
            emit target->openFilesExhaustedRelaunch();
    });
}

} // namespace tarvo
