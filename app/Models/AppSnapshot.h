#pragma once

#include "TarvoMacCore/ConnectionState.h"
#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "TarvoMacCore/HealthStatus.h"
#include "TarvoMacCore/TunnelMode.h"
#include "app/Models/SubscriptionRecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

namespace tarvo {

// The unit of stored application state.
struct AppSnapshot {
    std::optional<SubscriptionRecord> subscription;
    TunnelMode mode = TunnelMode::rule;
    ConnectionState connectionState = ConnectionState::idle();
    HealthStatus healthStatus = HealthStatus::unknown;
    // The application log, newest first.
    QList<DiagnosticLogEntry> diagnostics;

    // No subscription, rule, idle, unknown, no diagnostics.
    static const AppSnapshot &empty();

    bool operator==(const AppSnapshot &other) const = default;

    // "subscription" only when present; the other four always.
    // Throws JsonEncodingError for a date that is not finite.
    QJsonObject toJson() const;
    // The toJson() form as compact UTF-8 text, written without building the
    // object tree (the stored form; several times faster for large lists).
    // Throws JsonEncodingError like toJson().
    QByteArray toJsonBytes() const;
    // The same, with the subscription's "nodes" array already encoded
    // (SubscriptionRecord::encodeNodes()); ignored without a subscription.
    QByteArray toJsonBytes(const QByteArray &encodedNodes, const QByteArray *encodedRawContent = nullptr) const;
    // Missing or null keys take their defaults; a present value that does not
    // read fails the whole snapshot.
    static AppSnapshot fromJson(const QJsonValue &value, const QString &path = {});
    // fromJson() of the JSON text, reading the subscription straight from
    // the text: the same snapshot, and a failure where that fails.
    static AppSnapshot fromJsonBytes(QByteArrayView bytes);
};

} // namespace tarvo
