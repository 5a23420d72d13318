/*
 * Turns a latency result into a JSON object and reads it back, both under the same member names,
 * so renaming a member on one side breaks reading what the other side wrote.
 */
#include "app/Models/LatencyMeasurement.h"

#include "TarvoMacCore/JsonCoding.h"

namespace tarvo {

QJsonObject LatencyMeasurement::toJson() const
{
    using namespace JsonCoding;
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidJson(id));
    o.insert(QStringLiteral("nodeID"), uuidJson(nodeID));
    // No value means no member, not a null; fromJson() reads this member as optional, unlike the
    // other four.
    if (valueMilliseconds)
        o.insert(QStringLiteral("valueMilliseconds"), QJsonValue(*valueMilliseconds));
    o.insert(QStringLiteral("testedAt"), dateJson(testedAt));
    o.insert(QStringLiteral("isReachable"), isReachable);
    return o;
}

LatencyMeasurement LatencyMeasurement::fromJson(const QJsonValue &value, const QString &path)
{
    using namespace JsonCoding;
    const QJsonObject o = objectValue(value, path);
    LatencyMeasurement m;
    m.id = requireUUID(o, QStringLiteral("id"), path);
    m.nodeID = requireUUID(o, QStringLiteral("nodeID"), path);
    m.valueMilliseconds = optionalInt64(o, QStringLiteral("valueMilliseconds"), path);
    m.testedAt = requireDate(o, QStringLiteral("testedAt"), path);
    m.isReachable = requireBool(o, QStringLiteral("isReachable"), path);
    return m;
}

} // namespace tarvo
