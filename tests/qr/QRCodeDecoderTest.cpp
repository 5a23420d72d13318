/*
 * Turns payload texts into QR pictures with the test support helpers, optionally passes them
 * through an image file format, and checks that the decoder gives the same text back. There are
 * two ways in: a QImage, or a bare 8-bit luminance plane with a row stride. Both produce a list of
 * observations, which qrPayloads filters down to trimmed texts in order. The tests share no state,
 * so they can run alone or in any order.
 */
#include "app/Services/QRCodeVisionDecoder.h"
#include "support/QRTestImages.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>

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
        // An ASSERT leaves the whole test, so a format whose Qt image plugin is not installed also
        // ends the formats after it.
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
        // The copy is what gets replaced by the decoded file; c.image stays as the source to
        // encode.
        QImage image = c.image;
        if (c.format)
            ASSERT_TRUE(image.loadFromData(encoded(c.image, c.format), c.format));
        EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(image), url);
    }
}

TEST(QRCodeVisionDecoder, PayloadsAreTrimmedAndBlankOnesSkipped)
{
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(qrImage("  https://a.test/x\n")), "https://a.test/x");
    // A code holding nothing but white space counts as no payload, so the result is nullopt and
    // not an empty string.
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(qrImage(" \n\t ")), std::nullopt);

    // Of these five the first is dropped for its kind, the second has no text and the third is
    // blank once trimmed. The last two remain in their given order.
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
    // A null plane gives an empty list even though the sizes passed with it are plausible.
    EXPECT_TRUE(QRCodeVisionDecoder::observeLuminance(nullptr, 10, 10, 10).isEmpty());
}

TEST(QRCodeVisionDecoder, TwoCodesGiveTheFirstTheReaderReports)
{
    QImage both(560, 280, QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter p(&both);
    p.drawImage(10, 20, qrImage("https://left.test/"));
    p.drawImage(300, 20, qrImage("https://right.test/"));
    // The painter is still in scope below, so it is ended here before the picture is read.
    p.end();
    const QStringList all = QRCodeVisionDecoder::qrPayloads(QRCodeVisionDecoder::observe(both));
    ASSERT_EQ(all.size(), 2);
    // The reader's order is not fixed, so the texts are compared as a set. The size check before
    // it catches a duplicate, which a set would hide.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()), (QSet<QString>{"https://left.test/", "https://right.test/"}));
    EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(both), all.first());
}

TEST(QRCodeVisionDecoder, ReadsALuminancePlaneWithPadding)
{
    const QImage gray = qrImage("https://frame.test/").convertToFormat(QImage::Format_Grayscale8);
    // The 13 spare bytes make the stride differ from the width; a reader that mixed them up would
    // shift every row 13 pixels further than the last.
    const int stride = gray.width() + 13;
    QByteArray plane(stride * gray.height(), char(0x7f));
    // Copied row by row because QImage pads its own rows to a multiple of four bytes.
    for (int y = 0; y < gray.height(); ++y)
        memcpy(plane.data() + y * stride, gray.constScanLine(y), gray.width());
    const auto seen = QRCodeVisionDecoder::observeLuminance(reinterpret_cast<const uchar *>(plane.constData()),
                                                            gray.width(), gray.height(), stride);
    EXPECT_EQ(QRCodeVisionDecoder::qrPayloads(seen), QStringList{"https://frame.test/"});
}

// Large pictures are read reduced to a few megapixels: dense codes with
// modules of a reasonable size stay readable, in images and camera planes.
TEST(QRCodeVisionDecoder, DenseCodesInLargePicturesStayReadable)
{
    const QString base = QStringLiteral("https://sub.example.test/api/sub/");
    struct Case {
        const char *name;
        QSize picture;
        int codeSide;
        int payloadLength;
    };
    const Case cases[] = {
        {"a dense code filling most of 64 megapixels", {8000, 8000}, 6000, 1200},
        {"a small code in a wide 60 megapixels", {10000, 6000}, 1600, 200},
        {"a code across a tall strip", {2000, 30000}, 1800, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The base has 33 characters, so the first case carries 33 + 1200 = 1233.
        const QString payload = base + QString(c.payloadLength, u'q');
        QImage picture(c.picture, QImage::Format_Grayscale8);
        picture.fill(255);
        {
            QPainter p(&picture);
            p.drawImage(QRect((c.picture.width() - c.codeSide) / 2, (c.picture.height() - c.codeSide) / 2, c.codeSide,
                              c.codeSide),
                        qrImage(payload, 400));
        }
        EXPECT_EQ(QRCodeVisionDecoder::firstQRPayload(picture), payload);
        // The same picture as a camera's luminance plane, rows padded.
        const int stride = picture.width() + 64;
        QByteArray plane(qsizetype(stride) * picture.height(), '\0');
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(plane.data() + qsizetype(y) * stride, picture.constScanLine(y), size_t(picture.width()));
        EXPECT_EQ(QRCodeVisionDecoder::qrPayloads(QRCodeVisionDecoder::observeLuminance(
                      reinterpret_cast<const uchar *>(plane.constData()), picture.width(), picture.height(), stride)),
                  QStringList{payload});
    }
    // The reduced plane stays within the working size, its aspect kept.
    const QImage reduced = QRCodeVisionDecoder::luminanceOnWhite(QImage(10000, 6000, QImage::Format_ARGB32), 6'000'000);
    EXPECT_LE(qint64(reduced.width()) * reduced.height(), 6'000'000);
    // A third of each side would leave 3333 x 2000, about 6.67 million pixels and over the limit.
    // A quarter gives 2500 x 1500, or 3.75 million.
    EXPECT_EQ(reduced.size(), QSize(2500, 1500));
}
