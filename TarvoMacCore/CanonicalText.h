#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "platform/CompactText.h"

namespace tarvo {

// Text equality of the data records: canonically equivalent texts are equal
// ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(const QString &a, const QString &b);
// The same for texts held as UTF-8; equal bytes are equal without decoding.
bool canonicallyEqualUtf8(const QByteArray &a, const QByteArray &b);

// The same for compact texts: the same buffer or the same packed bytes are
// equal at once, others are inflated; a damaged text equals only itself.
bool canonicallyEqualCompact(const CompactText &a, const CompactText &b);

// The text of UTF-8 bytes with every character kept, a leading U+FEFF too
// (QString::fromUtf8() drops it).
QString textOfUtf8(QByteArrayView utf8);

} // namespace tarvo
