#pragma once

#include "TarvoMacCore/RawValueTable.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tarvo {

// Text raw values of a plain enumeration: specialise RawValues<E> with a
// `table` in case order, then rawValue(), enumFromRawValue<E>() and allCases<E>()
// serve it.
template <typename E>
struct RawValues;

template <typename E>
QString rawValue(E value)
{
    return RawValues<E>::table.text(value);
}

// Exact and case-sensitive; nothing for any other text.
template <typename E>
std::optional<E> enumFromRawValue(QStringView raw)
{
    return RawValues<E>::table.find(raw);
}

template <typename E>
QList<E> allCases()
{
    return RawValues<E>::table.allCases();
}

} // namespace tarvo
