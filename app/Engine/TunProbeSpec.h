#pragma once

#include "app/Engine/TunProbeAccount.h"

#include <QJsonObject>
#include <QList>

#include <optional>

namespace tarvo {

// Where the daemon's local probe proxy listens and which account routes
// through which node.
struct TunProbeSpec {
    qint64 port = 0;
    QList<TunProbeAccount> accounts;

    // Strict: "port" an integer, "accounts" a list of valid accounts.
    static std::optional<TunProbeSpec> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const TunProbeSpec &) const = default;
};

} // namespace tarvo
