#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <exception>

namespace tarvo {

// Why the displayed session is aligned with the daemon's.
enum class SessionAlignContext { coldStart, appBecameActive, systemWake };

// What a wake recovery found.
enum class WakeRecoveryTrigger { engineDisconnected, sessionDesync };

// Who asked for a connect: the user (and the launch reconnect) or a wake
// recovery. Only the first reports failures with an alert.
enum class ConnectInvocation { interactive, wakeRecovery };

// Category of an in-application log entry, stored as its raw text.
enum class DiagnosticCategory { app, importSuccess, tunnel, importFlow, latency, connectivity };
QString rawValue(DiagnosticCategory category);

// The one alert the window shows. A new id is drawn for every published
// alert, so each is new by identity.
struct UserNoticeAlert {
    QUuid id;
    QString message;
    bool operator==(const UserNoticeAlert &) const = default;
};

// The controller's own failure.
class AppViewModelError : public std::exception {
public:
    enum class Kind { missingNode };
    explicit AppViewModelError(Kind kind = Kind::missingNode) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    // "Please select a node first."
    QString localizedDescription() const;
    const char *what() const noexcept override { return "missingNode"; }

private:
    Kind m_kind;
};

} // namespace tarvo

Q_DECLARE_METATYPE(tarvo::UserNoticeAlert)
