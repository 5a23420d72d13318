/*
 * Compares texts by canonical equivalence in steps of rising cost: shared buffer, equal units or
 * bytes, an ASCII check, and only then normalisation to form C. Compact texts are inflated to
 * UTF-8 and UTF-8 is decoded to QString, so the three comparisons end in one rule.
 */
#include "TarvoMacCore/CanonicalText.h"

#include <QStringDecoder>

namespace tarvo {

namespace {

bool isAscii(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // ASCII has no composed forms, so unequal ASCII texts stay unequal.
    if (isAscii(a) && isAscii(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqualUtf8(const QByteArray &a, const QByteArray &b)
{
    return a.isSharedWith(b) || a == b || canonicallyEqual(textOfUtf8(a), textOfUtf8(b));
}

bool canonicallyEqualCompact(const CompactText &a, const CompactText &b)
{
    if (a.isSharedWith(b))
        return true;
    if (a.isCompressed() == b.isCompressed() && a.token() == b.token())
        return a.size() == b.size();
    try {
        return canonicallyEqualUtf8(a.utf8(), b.utf8());
    } catch (const CompactTextError &) {
        return false;
    }
}

QString textOfUtf8(QByteArrayView utf8)
{
    // Without ConvertInitialBom the decoder would drop a leading U+FEFF, and a text with it would
    // equal one without.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

} // namespace tarvo
