#pragma once

#include "app/Engine/TunProbeSpec.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarvo {

// One reply line of the daemon's control socket.
struct TunDaemonResponse {
    bool ok = false;
    bool running = false;
    std::optional<QString> tag;
    std::optional<QString> xrayVersion;
    std::optional<QString> error;
    std::optional<TunProbeSpec> probe;

    // Strict decoding: "ok" and "running" required booleans; optional keys may
    // be missing or null; a wrong type anywhere rejects the whole reply.
    static std::optional<TunDaemonResponse> fromJson(const QJsonObject &object);
    static std::optional<TunDaemonResponse> decode(const QByteArray &line);
    QJsonObject toJson() const;

    bool operator==(const TunDaemonResponse &) const = default;
};

} // namespace tarvo
