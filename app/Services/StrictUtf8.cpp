#include "app/Services/StrictUtf8.h"

#include "TarvoMacCore/Utf8Sequence.h"

#include <QStringDecoder>

#include <cstring>

namespace tarvo {

bool StrictUtf8::isValid(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Runs of ASCII are the common case; skip them eight bytes at a time.
        while (i + 8 <= n) {
            quint64 word;
            memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int length = utf8SequenceLength(p + i, p + n);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::optional<QString> StrictUtf8::decode(QByteArrayView bytes)
{
    if (!isValid(bytes))
        return std::nullopt;
    // QString::fromUtf8() drops a leading byte order mark; the text is kept
    // whole, and what a leading U+FEFF means is the reader's business.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return QString(decoder.decode(bytes));
}

} // namespace tarvo
