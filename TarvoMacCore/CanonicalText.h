#pragma once

#include <QString>

namespace tarvo {

// Text equality of the data records: canonically equivalent texts are equal
// ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(const QString &a, const QString &b);

} // namespace tarvo
