#pragma once

#include "TarvoMacCore/JsonCoding.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace tarvo {

// The text raw values of an enumeration, in case order: one table serves
// construction from a raw value, the raw value of a case and the JSON form.
template <typename E, std::size_t N>
struct RawValueTable {
    struct Case {
        E value;
        const char *raw;
    };
    std::array<Case, N> cases;
    const char *typeName;

    QList<E> allCases() const
    {
        QList<E> all;
        for (const Case &c : cases)
            all.append(c.value);
        return all;
    }

    // Exact and case-sensitive.
    std::optional<E> find(QStringView raw) const
    {
        for (const Case &c : cases) {
            if (raw == QLatin1StringView(c.raw))
                return c.value;
        }
        return std::nullopt;
    }

    QString text(E value) const
    {
        for (const Case &c : cases) {
            if (c.value == value)
                return QString::fromLatin1(c.raw);
        }
        return {};
    }

    // Exact raw value; anything else fails as an invalid raw value.
    E decode(const QJsonValue &value, const QString &path) const
    {
        const QString raw = JsonCoding::stringValue(value, path);
        if (auto v = find(raw))
            return *v;
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, path,
                                QStringLiteral("Cannot initialize %1 from invalid String value %2")
                                    .arg(QLatin1StringView(typeName), raw));
    }
};

} // namespace tarvo
