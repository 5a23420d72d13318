#pragma once

#include "app/Services/QRCodeVisionDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

class QMimeData;

namespace tarvo {

// Gets a still image out of dropped or pasted data and reads its first QR
// code. Taking the candidates from the data runs on the main thread and only
// copies what is there; reading files and decoding run off it, with caps, so
// a hostile or huge input costs a bounded amount and never blocks.
class QRImageIntake {
public:
    // One place an image may come from, tried in list order.
    struct Source {
        enum class Kind { file, encoded, decoded };
        Kind kind = Kind::encoded;
        QString path;        // file: a local path
        QByteArray bytes;    // encoded: the data of one image format
        QByteArray format;   // encoded: the format's MIME type
        QImage image;        // decoded: an image this process put there
    };

    // What one image may cost. An image is decoded at a few megapixels at
    // most (a QR code needs far fewer pixels): formats that can are decoded
    // straight at that size, the rest whole and then reduced.
    struct Limits {
        // Larger files and data blocks are not read.
        qint64 maxEncodedBytes = 64ll * 1024 * 1024;
        // An image declaring more pixels is refused unread.
        qint64 maxPixels = 256'000'000;
        // Nor is one whose whole decode would take more in 32-bit colour (a
        // format or kind that cannot be decoded scaled).
        qint64 maxWholeDecodeBytes = 96ll * 1024 * 1024;
        // The size a large image is decoded or reduced to for reading.
        qint64 workingPixels = QRCodeVisionDecoder::defaultWorkingPixels;
    };

    // tooLarge: an image was there but beyond what can be decoded.
    enum class Outcome { payload, noImage, noCode, tooLarge };
    struct Result {
        Outcome outcome = Outcome::noImage;
        QString payload; // Outcome::payload: trimmed, never empty
    };

    QRImageIntake() = delete;

    // A drop or a paste command: local file URLs first, then image data by
    // format (PNG, TIFF, JPEG, GIF, WebP, any other image type).
    static QList<Source> dropSources(const QMimeData *data);
    // The clipboard as the paste button reads it: the image first, then
    // image files it names.
    static QList<Source> clipboardSources(const QMimeData *data);

    // The first image that any source yields (blocking; any thread), at
    // most `workingPixels` large when its format can be decoded scaled.
    struct Loaded {
        std::optional<QImage> image;
        bool tooLarge = false; // a source without an image held one too large
    };
    static Loaded loadImage(const QList<Source> &sources, const Limits &limits);
    static Loaded loadSource(const Source &source, const Limits &limits);
    // Loads the first image and reads its first QR code (blocking; any thread).
    static Result read(const QList<Source> &sources, const Limits &limits);

    // Qt's own cap on one image allocation, in megabytes: room for the
    // largest whole decode `Limits` allows in 32-bit colour. It also stops
    // an image that a format decodes whole although asked for a smaller
    // size (an interlaced PNG), which no declared size tells apart.
    static constexpr int allocationLimitMegabytes = 96;
    // Sets Qt's process-wide image allocation limit; call on the main thread
    // before any intake runs.
    static void installAllocationLimit();
};

} // namespace tarvo
