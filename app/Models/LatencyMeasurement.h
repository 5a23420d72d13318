/*
 * Describes a latency result as a plain value type, compared member by member and carried to and
 * from JSON.
 */
#pragma once

#include "TarvoMacCore/ReferenceDate.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <optional>

namespace tarvo {

// One latency result of one node.
struct LatencyMeasurement {
    QUuid id;
    QUuid nodeID;
    // Independent of isReachable: nothing in this type keeps the two in step.
    std::optional<qint64> valueMilliseconds;
    ReferenceDate testedAt;
    bool isReachable = false;

    bool operator==(const LatencyMeasurement &other) const = default;

    QJsonObject toJson() const;
    static LatencyMeasurement fromJson(const QJsonValue &value, const QString &path = {});
};

} // namespace tarvo
