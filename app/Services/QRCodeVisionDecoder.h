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

    // The first QR payload in the image, trimmed and never empty.
    static std::optional<QString> firstQRPayload(const QImage &image);

    // Every symbol found in an 8-bit luminance plane (a camera frame's Y plane).
    static QList<Observation> observeLuminance(const uchar *data, int width, int height, int bytesPerLine);
    static QList<Observation> observe(const QImage &image);

    // The trimmed, non-empty payloads of the QR observations, in order.
    static QStringList qrPayloads(const QList<Observation> &observations);

    static inline const QString qrSymbology = QStringLiteral("QRCode");
};

} // namespace tarvo
