#include "app/Models/NodeSource.h"

#include "TarvoMacCore/JsonCoding.h"

#include <QHashFunctions>

namespace tarvo {

QList<NodeSource> NodeSource::allCases()
{
    return {subscription, selector};
}

std::optional<NodeSource> NodeSource::fromRawValue(const QString &raw)
{
    if (raw == u"subscription")
        return NodeSource(subscription);
    if (raw == u"selector")
        return NodeSource(selector);
    return std::nullopt;
}

QString NodeSource::rawValue() const
{
    switch (m_value) {
    case subscription:
        return QStringLiteral("subscription");
    case selector:
        return QStringLiteral("selector");
    }
    return {};
}

QJsonValue NodeSource::toJson() const
{
    return rawValue();
}

NodeSource NodeSource::fromJson(const QJsonValue &value, const QString &path)
{
    const QString text = JsonCoding::stringValue(value, path);
    if (auto v = fromRawValue(text))
        return *v;
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, path,
                            QStringLiteral("Cannot initialize NodeSource from invalid String value %1").arg(text));
}

size_t qHash(NodeSource value, size_t seed) noexcept
{
    return ::qHash(static_cast<int>(NodeSource::Value(value)), seed);
}

} // namespace tarvo
