/*
 * Renders QR payloads into in-memory images and turns images into file bytes. The transparent,
 * inverted, paired and PNG-header variants all start from the plain black-on-white rendering, so
 * they inherit its size and margin. Encoding goes through Qt's writers except for GIF, which is
 * assembled byte by byte. The functions keep no state between calls.
 */
#include "support/QRTestImages.h"

#include <QBuffer>
#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <gtest/gtest.h>

namespace tarvo::test {

QImage qrImage(const QString &payload, int size)
{
    // The size is a minimum to the writer, so the loops below go by the matrix's own dimensions.
    const ZXing::BitMatrix m =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(payload.toStdString(), size, size);
    QImage image(m.width(), m.height(), QImage::Format_RGB32);
    for (int y = 0; y < m.height(); ++y) {
        for (int x = 0; x < m.width(); ++x)
            image.setPixel(x, y, m.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    return image;
}

QImage transparentQRImage(const QString &payload, int size)
{
    const QImage code = qrImage(payload, size);
    QImage image(code.size(), QImage::Format_ARGB32);
    for (int y = 0; y < code.height(); ++y) {
        for (int x = 0; x < code.width(); ++x)
            image.setPixel(x, y, qGray(code.pixel(x, y)) < 128 ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0));
    }
    return image;
}

QImage invertedQRImage(const QString &payload, int size)
{
    QImage image = qrImage(payload, size);
    image.invertPixels();
    return image;
}

// Qt writes no GIF: a two-colour GIF with 8-bit codes and a clear code every
// 100 pixels, so the LZW stream needs no compression at all.
QByteArray gif(const QImage &image)
{
    QByteArray out("GIF89a");
    // GIF stores 16-bit numbers low byte first: 300 (0x012C) becomes 2C 01.
    auto u16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    u16(image.width());
    u16(image.height());
    out.append(char(0xF6)); // global table of 128 entries
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 128; ++i) {
        const char c = i == 1 ? char(255) : char(0);
        out.append(c).append(c).append(c);
    }
    out.append(',');
    u16(0);
    u16(0);
    u16(image.width());
    u16(image.height());
    out.append('\0');
    out.append(char(7)); // minimum code size
    QByteArray codes;
    int run = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The count runs on across rows, so 250 pixels get clears before pixels 0, 100 and
            // 200. After a clear the decoder adds one table entry per pixel from the second on,
            // from 130 to at most 228. Codes widen to 9 bits only at 256, so one byte per code
            // stays right.
            if (run++ % 100 == 0)
                codes.append(char(128)); // clear
            codes.append(qGray(image.pixel(x, y)) > 127 ? char(1) : char(0));
        }
    }
    codes.append(char(129)); // end
    // A sub-block's length is a single byte: 256 codes go out as blocks of 255 and 1.
    for (qsizetype i = 0; i < codes.size(); i += 255) {
        const QByteArray block = codes.mid(i, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

QByteArray encoded(const QImage &image, const char *format)
{
    if (qstrcmp(format, "gif") == 0)
        return gif(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save marks the test as failed but does not stop it; the caller still gets whatever
    // was written.
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}


QImage twoCodes(const QString &left, const QString &right)
{
    // At the default 240 pixels the codes span x 10 to 249 and 300 to 539, leaving a 50-pixel
    // white gap.
    QImage both(560, 280, QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter p(&both);
    p.drawImage(10, 20, qrImage(left));
    p.drawImage(300, 20, qrImage(right));
    p.end();
    return both;
}

QString mimeType(const char *format)
{
    return QStringLiteral("image/") + QString::fromLatin1(format);
}

static quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // The subtraction gives an all-ones mask when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid small PNG whose header claims a huge size.
QByteArray pngClaiming(int width, int height, bool interlaced)
{
    QByteArray png = encoded(qrImage("x", 40), "png");
    // Signature (8), length (4), "IHDR" (4), width, height, ..., CRC over type and data.
    auto put32 = [&png](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, quint32(width));
    put32(20, quint32(height));
    png[28] = interlaced ? '\1' : '\0';
    // Must come after the width, height and interlace changes: the 17 bytes from offset 12 are the
    // type and the 13 header bytes, ending with the interlace flag at 28. The pixel data remains
    // that of the small image.
    put32(29, crc32(png.mid(12, 17)));
    return png;
}

} // namespace tarvo::test
