#pragma once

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

    struct Limits {
        // Larger files and data blocks are not read.
        qint64 maxEncodedBytes = 64ll * 1024 * 1024;
        // No image with more pixels is decoded.
        qint64 maxPixels = 100'000'000;
    };

    enum class Outcome { payload, noImage, noCode };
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

    // The first image that any source yields (blocking; any thread).
    static std::optional<QImage> loadImage(const QList<Source> &sources, const Limits &limits);
    static std::optional<QImage> loadSource(const Source &source, const Limits &limits);
    // Loads the first image and reads its first QR code (blocking; any thread).
    static Result read(const QList<Source> &sources, const Limits &limits);

    // Qt's own cap on one image allocation, in megabytes: room for the
    // largest image `Limits` allows in 32-bit colour.
    static constexpr int allocationLimitMegabytes = 512;
    // Sets Qt's process-wide image allocation limit; call on the main thread
    // before any intake runs.
    static void installAllocationLimit();
};

} // namespace tarvo
