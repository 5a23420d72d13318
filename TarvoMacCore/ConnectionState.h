#pragma once

#include "TarvoMacCore/ReferenceDate.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace tarvo {

// State of the tunnel connection: idle, connecting, connected(since),
// disconnecting, failed(message).
class ConnectionState {
public:
    enum class Kind { idle, connecting, connected, disconnecting, failed };

    ConnectionState() = default; // idle

    static ConnectionState idle() { return ConnectionState(Idle{}); }
    static ConnectionState connecting() { return ConnectionState(Connecting{}); }
    static ConnectionState connected(ReferenceDate since) { return ConnectionState(Connected{since}); }
    static ConnectionState disconnecting() { return ConnectionState(Disconnecting{}); }
    static ConnectionState failed(QString message) { return ConnectionState(Failed{std::move(message)}); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    // connecting or disconnecting
    bool isBusy() const { return kind() == Kind::connecting || kind() == Kind::disconnecting; }
    bool isConnected() const { return kind() == Kind::connected; }
    // The payloads; nothing for the other cases.
    std::optional<ReferenceDate> since() const;
    std::optional<QString> failureMessage() const;

    // Same case and, for connected, the exact same date; for failed, the
    // same message.
    bool operator==(const ConnectionState &other) const;

    // {"idle":{}}, {"connected":{"since":D}}, {"failed":{"message":T}}, ...
    QJsonObject toJson() const;
    // Exactly one case-name member counts; other members are ignored.
    static ConnectionState fromJson(const QJsonValue &value, const QString &path = {});

    static QString caseName(Kind kind);

private:
    struct Idle {
        bool operator==(const Idle &) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting &) const = default;
    };
    struct Connected {
        ReferenceDate since;
        bool operator==(const Connected &) const = default;
    };
    struct Disconnecting {
        bool operator==(const Disconnecting &) const = default;
    };
    struct Failed {
        QString message;
    };
    using Storage = std::variant<Idle, Connecting, Connected, Disconnecting, Failed>;

    explicit ConnectionState(Storage value) : m_value(std::move(value)) {}

    Storage m_value;
};

} // namespace tarvo
