#pragma once

#include "app/Engine/TunDaemonError.h"
#include "app/Engine/TunDaemonResponse.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <sys/types.h>

namespace tarvo {

// The transport to the privileged daemon: one JSON command line per
// connection on its Unix-domain control socket, one JSON reply line back.
// A small value; it keeps no state besides its path and the expected peer.
class TunDaemonClient {
public:
    // Longest reply line accepted; anything longer is an invalid response.
    static constexpr qsizetype maximumReplyBytes = 16 * 1024 * 1024;
    // Longest socket path in bytes, whatever room the address structure has.
    static constexpr qsizetype maximumPathBytes = 103;

    // `expectedPeerUid`: the uid the daemon's end of the socket must run as.
    explicit TunDaemonClient(QString socketPath, uid_t expectedPeerUid = 0);

    const QString &socketPath() const { return m_socketPath; }
    uid_t expectedPeerUid() const { return m_expectedPeerUid; }

    // Runs the exchange without blocking the calling main thread and resumes
    // the caller on it: a short command on a non-blocking socket watched by
    // the event loop, anything that could block or grows with the data as
    // work on the blocking pool. Throws TunDaemonError. No retry; not
    // cancellable. The timeout bounds the whole exchange, connect to reply,
    // signals or not, on the steady clock.
    QCoro::Task<TunDaemonResponse> request(QJsonObject command, double timeoutSeconds) const;
    // The same for a command already written as one compact JSON object and
    // its "\n", for commands too large to build as a QJsonObject first.
    QCoro::Task<TunDaemonResponse> requestLine(QByteArray commandLine, double timeoutSeconds) const;

    // The blocking exchanges themselves; throw TunDaemonError.
    static TunDaemonResponse requestSync(const QJsonObject &command, double timeoutSeconds,
                                         const QString &socketPath, uid_t expectedPeerUid);
    static TunDaemonResponse requestLineSync(const QByteArray &commandLine, double timeoutSeconds,
                                             const QString &socketPath, uid_t expectedPeerUid);

private:
    QString m_socketPath;
    uid_t m_expectedPeerUid;
};

} // namespace tarvo
