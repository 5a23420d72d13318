#include "app/Services/QRCodeVisionDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <gtest/gtest.h>

using namespace tarvo;
using Observation = QRCodeVisionDecoder::Observation;

namespace {

QImage qrImage(const QString &payload, int size = 240)
{
    const ZXing::BitMatrix m =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(payload.toStdString(), size, size);
    QImage image(m.width(), m.height(), QImage::Format_RGB32);
    for (int y = 0; y < m.height(); ++y) {
        for (int x = 0; x < m.width(); ++x)
            image.setPixel(x, y, m.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    return image;
}

// Qt writes no GIF: a two-colour GIF with 8-bit codes and a clear code every
// 100 pixels, so the LZW stream needs no compression at all.
QByteArray gif(const QImage &image)
{
    QByteArray out("GIF89a");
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
            if (run++ % 100 == 0)
                codes.append(char(128)); // clear
            codes.append(qGray(image.pixel(x, y)) > 127 ? char(1) : char(0));
        }
    }
    codes.append(char(129)); // end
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
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

} // namespace

TEST(QRCodeVisionDecoder, ReadsThePayloadFromEveryImageFormat)
{
    const QString url = QStringLiteral("https://sub.example.test/api/sub/Ab3?token=x%7E1");
    for (const char *format : {"png", "jpeg", "gif", "tiff", "webp"}) {
        SCOPED_TRACE(format);
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(encoded(qrImage(url), format), format));
        EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(decoded), url);
    }
}

TEST(QRCodeVisionDecoder, PayloadsAreTrimmedAndBlankOnesSkipped)
{
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(qrImage("  https://a.test/x\n")), "https://a.test/x");
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(qrImage(" \n\t ")), std::nullopt);

    const QList<Observation> seen{{"EAN13", QString("12345")},
                                  {"QRCode", std::nullopt},
                                  {"QRCode", QString(" \r\n")},
                                  {"QRCode", QString("\tsecond \n")},
                                  {"QRCode", QString("third")}};
    EXPECT_EQ(QRCodeVisionDecoder::qrPayloads(seen), (QStringList{"second", "third"}));
}

TEST(QRCodeVisionDecoder, NoCodeOrNoImageGivesNothing)
{
    QImage blank(300, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(blank), std::nullopt);
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(QImage()), std::nullopt);
    EXPECT_TRUE(QRCodeVisionDecoder::observeLuminance(nullptr, 10, 10, 10).isEmpty());
}

TEST(QRCodeVisionDecoder, TwoCodesGiveTheFirstTheReaderReports)
{
    QImage both(560, 280, QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter p(&both);
    p.drawImage(10, 20, qrImage("https://left.test/"));
    p.drawImage(300, 20, qrImage("https://right.test/"));
    p.end();
    const QStringList all = QRCodeVisionDecoder::qrPayloads(QRCodeVisionDecoder::observe(both));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()), (QSet<QString>{"https://left.test/", "https://right.test/"}));
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(both), all.first());
}

TEST(QRCodeVisionDecoder, ReadsALuminancePlaneWithPadding)
{
    const QImage gray = qrImage("https://frame.test/").convertToFormat(QImage::Format_Grayscale8);
    const int stride = gray.width() + 13;
    QByteArray plane(stride * gray.height(), char(0x7f));
    for (int y = 0; y < gray.height(); ++y)
        memcpy(plane.data() + y * stride, gray.constScanLine(y), gray.width());
    const auto seen = QRCodeVisionDecoder::observeLuminance(reinterpret_cast<const uchar *>(plane.constData()),
                                                            gray.width(), gray.height(), stride);
    EXPECT_EQ(QRCodeVisionDecoder::qrPayloads(seen), QStringList{"https://frame.test/"});
}
