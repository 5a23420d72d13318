#include "app/Services/QRCodeVisionDecoder.h"
#include "support/QRTestImages.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

using namespace tarvo;
using Observation = QRCodeVisionDecoder::Observation;

using test::encoded;
using test::qrImage;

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

TEST(QRCodeVisionDecoder, ReadsCodesOnTransparentAndDarkBackgrounds)
{
    const QString url = QStringLiteral("https://sub.example.test/api/sub/alpha");
    struct Case {
        const char *name;
        QImage image;
        const char *format; // nullptr: the image as it is, not through a file
    };
    const Case cases[] = {
        {"transparent", test::transparentQRImage(url), nullptr},
        {"transparent png", test::transparentQRImage(url), "png"},
        {"transparent webp", test::transparentQRImage(url), "webp"},
        {"inverted", test::invertedQRImage(url), nullptr},
        {"inverted jpeg", test::invertedQRImage(url), "jpeg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = c.image;
        if (c.format)
            ASSERT_TRUE(image.loadFromData(encoded(c.image, c.format), c.format));
        EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(image), url);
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
