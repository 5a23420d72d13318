/*
 * Decodes Base64 in groups of four characters through a lookup table built at compile time, which
 * gives each byte its 6-bit value or a negative marker. Any breach of the rules ends the whole
 * decode with nullopt, so no partial output is returned; empty text gives an empty array.
 */
#include "app/Services/StrictBase64.h"

#include <array>

namespace tarvo {

namespace {

constexpr signed char kInvalid = -1;
constexpr signed char kPad = -2;

constexpr std::array<signed char, 256> makeTable()
{
    std::array<signed char, 256> t{};
    for (auto &v : t)
        v = kInvalid;
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    t[static_cast<unsigned char>('=')] = kPad;
    return t;
}

constexpr auto kTable = makeTable();

} // namespace

std::optional<QByteArray> StrictBase64::decode(QByteArrayView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    QByteArray out;
    out.resize(n / 4 * 3);
    char *o = out.data();
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (qsizetype i = 0; i < n; i += 4) {
        const signed char a = kTable[p[i]];
        const signed char b = kTable[p[i + 1]];
        const signed char c = kTable[p[i + 2]];
        const signed char d = kTable[p[i + 3]];
        // Padding is negative too, so this also refuses "=" in the first two places of a group.
        if (a < 0 || b < 0)
            return std::nullopt;
        const bool last = i + 4 == n;
        // Two pads leave one byte: "TQ==" has a = 19 and b = 16, so 76 | 1 = 77, the letter M.
        if (c == kPad) {
            if (!last || d != kPad)
                return std::nullopt;
            *o++ = static_cast<char>((a << 2) | (b >> 4));
            break;
        }
        if (c < 0)
            return std::nullopt;
        if (d == kPad) {
            if (!last)
                return std::nullopt;
            *o++ = static_cast<char>((a << 2) | (b >> 4));
            *o++ = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
            break;
        }
        if (d < 0)
            return std::nullopt;
        *o++ = static_cast<char>((a << 2) | (b >> 4));
        *o++ = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
        *o++ = static_cast<char>(((c & 0x03) << 6) | d);
    }
    // The buffer was sized for three bytes per group; padding leaves one or two of them unused.
    out.truncate(o - out.data());
    return out;
}

} // namespace tarvo
