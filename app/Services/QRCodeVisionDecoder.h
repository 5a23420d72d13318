#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

// Reads QR codes out of still images and camera frames. Stateless and safe
// on any thread; decoding a large image takes a while, so callers keep it off
// the main thread.
class QRCodeVisionDecoder {
public:
    // One symbol a recognition pass found, in the order the reader reports.
    struct Observation {
        QString symbology; // "QRCode" for QR codes
        std::optional<QString> payload;
    };

    QRCodeVisionDecoder() = delete;

    // Images and planes larger than this are read reduced to it: a QR code
    // of any version with modules of a few pixels fits many times over, and
    // reading costs a bounded amount whatever the picture's size.
    static constexpr qint64 defaultWorkingPixels = 6'000'000;

    // The first QR payload in the image, trimmed and never empty.
    static std::optional<QString> firstQRPayload(const QImage &image, qint64 workingPixels = defaultWorkingPixels);

    // Every symbol found in an 8-bit luminance plane (a camera frame's Y plane).
    static QList<Observation> observeLuminance(const uchar *data, int width, int height, int bytesPerLine,
                                               qint64 workingPixels = defaultWorkingPixels);
    static QList<Observation> observe(const QImage &image, qint64 workingPixels = defaultWorkingPixels);

    // `size` scaled down, its aspect kept, to at most `pixels` pixels.
    static QSize workingSize(QSize size, qint64 pixels);
    // The image as 8-bit luminance laid on white (as a viewer shows a
    // transparent picture), averaged down by a whole factor to at most
    // `pixels` pixels. Rows are converted a band at a time: beside the
    // result it costs one band, whatever the image's size and format.
    static QImage luminanceOnWhite(const QImage &image, qint64 pixels);

    // The trimmed, non-empty payloads of the QR observations, in order.
    static QStringList qrPayloads(const QList<Observation> &observations);

    static inline const QString qrSymbology = QStringLiteral("QRCode");
};

} // namespace tarvo
