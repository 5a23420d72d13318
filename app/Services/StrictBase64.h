#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tarvo {

// Standard Base64 (RFC 4648 section 4) decoded strictly: the length must be a
// multiple of four, every character must belong to the alphabet, and "=" may
// appear only as the one or two final padding characters. Nothing is skipped.
// (QByteArray::fromBase64 ignores stray characters, which would let plain
// text with a few letters pass as Base64.)
class StrictBase64 {
public:
    StrictBase64() = delete;

    static std::optional<QByteArray> decode(QByteArrayView text);
};

} // namespace tarvo
