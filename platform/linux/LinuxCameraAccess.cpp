/*
 * Decides whether the camera may be used, by one of two routes chosen by whether the Flatpak info
 * file exists. Outside a sandbox the device nodes are probed afresh on each query, and
 * requestAccess reports that result without prompting. Inside one, requestAccess asks the desktop
 * portal over the session bus and keeps the answer in m_portalAnswer; until it has done so,
 * authorizationStatus says notDetermined. In the portal exchange a signal, a call error and a
 * timer all feed one completion, which the coroutine awaits.
 */
#include "platform/linux/LinuxCameraAccess.h"

#include "platform/Concurrency/Completion.h"
#include "platform/Concurrency/PreciseTimer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString cameraInterface = QStringLiteral("org.freedesktop.portal.Camera");

// stat follows links, so a symbolic link to a character device counts as one.
bool isCharacterDevice(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

// Receives the portal's Response signal for one request (the bus delivers
// signals to slots only).
class PortalResponseListener : public QObject {
    Q_OBJECT
public:
    explicit PortalResponseListener(Completion<bool> done) : m_done(std::move(done)) {}
public slots:
    // 0: granted; 1: the user cancelled; 2: refused otherwise.
    void onResponse(uint response, const QVariantMap &) { m_done.setValue(response == 0); }

private:
    Completion<bool> m_done;
};

LinuxCameraAccess::LinuxCameraAccess() : LinuxCameraAccess(Environment{}) {}

LinuxCameraAccess::LinuxCameraAccess(Environment environment) : m_env(std::move(environment))
{
    // Filled in here so that nativeStatus can call the probe without checking it; an empty
    // std::function would throw when called.
    if (!m_env.probeOpen)
        m_env.probeOpen = &LinuxCameraAccess::openForCapture;
}

bool LinuxCameraAccess::isSandboxed() const
{
    return QFileInfo::exists(m_env.flatpakInfoPath);
}

QStringList LinuxCameraAccess::videoDeviceNodes() const
{
    static const QRegularExpression name(QStringLiteral("^video(\\d+)$"));
    QList<std::pair<int, QString>> found;
    const QDir dir(m_env.deviceDirectory);
    // QDir lists device nodes only when QDir::System is given; QDir::Files alone would leave them
    // out.
    for (const QString &entry : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const auto match = name.match(entry);
        const QString path = dir.filePath(entry);
        if (match.hasMatch() && isCharacterDevice(path))
            found.append({match.captured(1).toInt(), path});
    }
    // Pairs compare by number first, so video2 comes before video10, which sorting by name would
    // reverse.
    std::sort(found.begin(), found.end());
    QStringList nodes;
    for (const auto &[number, path] : found)
        nodes.append(path);
    return nodes;
}

int LinuxCameraAccess::openForCapture(const QString &path)
{
    // Never blocks: capture devices answer a non-blocking open at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

CameraAuthorizationStatus LinuxCameraAccess::nativeStatus() const
{
    bool refusedToUser = false;
    bool refusedBySystem = false;
    for (const QString &node : videoDeviceNodes()) {
        const int error = m_env.probeOpen(node);
        // One node that opens is enough, whatever the nodes before it answered.
        if (error == 0)
            return CameraAuthorizationStatus::authorized;
        if (error == EACCES)
            refusedToUser = true; // not in the device's group
        else if (error == EPERM || error == EROFS)
            refusedBySystem = true; // a security policy or a locked-down node
    }
    // A refusal by file permissions outranks one by the system: EACCES on video0 and EPERM on
    // video1 give denied, not restricted.
    if (refusedToUser)
        return CameraAuthorizationStatus::denied;
    if (refusedBySystem)
        return CameraAuthorizationStatus::restricted;
    // No device, or one busy or gone: the capture itself reports that.
    return CameraAuthorizationStatus::authorized;
}

CameraAuthorizationStatus LinuxCameraAccess::authorizationStatus()
{
    if (!isSandboxed())
        return nativeStatus();
    if (!m_portalAnswer)
        return CameraAuthorizationStatus::notDetermined;
    return *m_portalAnswer ? CameraAuthorizationStatus::authorized : CameraAuthorizationStatus::denied;
}

QCoro::Task<bool> LinuxCameraAccess::requestAccess()
{
    if (!isSandboxed())
        co_return nativeStatus() == CameraAuthorizationStatus::authorized;
    auto request = requestPortalAccess();
    const bool granted = co_await request;
    // Stored only after the wait, and a missing bus, a call error or a timeout arrives here as
    // false too, so all of them read as denied afterwards.
    m_portalAnswer = granted;
    co_return granted;
}

QCoro::Task<bool> LinuxCameraAccess::requestPortalAccess()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    Completion<bool> done;
    // A fresh token per request gives each its own object path, so an answer to another request
    // does not reach this listener.
    const QString token = QStringLiteral("tarvo%1").arg(QRandomGenerator::global()->generate());
    // The portal builds the request's path from the caller's unique bus name and the token, which
    // lets it be known before the call. A name of ":1.42" loses its colon and becomes "1_42", so
    // token "tarvo7" gives a path ending in "/request/1_42/tarvo7".
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;

    // Subscribe before the call so that a quick answer is not missed.
    auto listener = std::make_unique<PortalResponseListener>(done);
    bus.connect(portalService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), listener.get(), SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, cameraInterface,
                                                       QStringLiteral("AccessCamera"));
    call << QVariantMap{{QStringLiteral("handle_token"), token}};
    // The watcher is a child of the listener and is destroyed with it when the coroutine's frame
    // goes.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, m_env.portalTimeoutMilliseconds), listener.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener.get(), [done](QDBusPendingCallWatcher *w) mutable {
        // A successful reply only says that the request was taken up; the user's decision comes
        // later with the Response signal. Only an error settles the result here.
        if (w->isError())
            done.setValue(false);
    });
    // The timeout on the call covers its reply, not the user's decision. Without this timer, a
    // prompt that is never answered would leave the coroutine waiting for good; when it fires, the
    // request counts as refused.
    const auto bound = detail::startPreciseTimer(std::chrono::milliseconds(m_env.portalTimeoutMilliseconds),
                                                 [done]() mutable { done.setValue(false); });

    const bool granted = co_await done;
    bus.disconnect(portalService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), listener.get(), SLOT(onResponse(uint, QVariantMap)));
    co_return granted;
}

bool LinuxCameraAccess::hasVideoDevice()
{
    // Natively this asks only whether a node exists, not whether it may be opened. The sandboxed
    // branch below is synchronous and can hold the calling thread for up to a second.
    if (!isSandboxed())
        return !videoDeviceNodes().isEmpty();
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << cameraInterface << QStringLiteral("IsCameraPresent");
    // A short bound: the portal answers a property read at once or not at all.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 1000);
    // An error reply, such as when no portal is running or the call timed out, counts as no
    // camera.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get returns its value wrapped in a D-Bus variant, so it must be unwrapped before
    // it can be read as a bool.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace tarvo

#include "LinuxCameraAccess.moc"
