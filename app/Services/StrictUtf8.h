#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tarvo {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences. Qt's own decoder replaces such bytes
// silently, which would let a corrupted body pass as text.
class StrictUtf8 {
public:
    StrictUtf8() = delete;

    static bool isValid(QByteArrayView bytes);
    // The text, or nothing when the bytes are not well-formed UTF-8. Every
    // character is kept, a leading U+FEFF too.
    static std::optional<QString> decode(QByteArrayView bytes);
};

} // namespace tarvo
