#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarvo {

// One proxy account of the daemon's probe proxy, routed through one node.
struct TunProbeAccount {
    QString tag;
    QString user;
    QString password;

    // Strict: every key must be present as a JSON string.
    static std::optional<TunProbeAccount> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const TunProbeAccount &) const = default;
};

} // namespace tarvo
