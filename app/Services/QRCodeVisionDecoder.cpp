/*
 * Finds QR codes by bringing a picture to 8-bit grey of a bounded size and handing that plane to
 * ZXing. Still images pass through luminanceOnWhite(), which lays transparency on white and
 * averages blocks of pixels, and are read a second time inverted if the first pass finds nothing.
 * Camera planes are already grey, so they go to the reader directly unless they are too large. The
 * observations are then filtered down to trimmed payload text. Nothing is kept between calls, and
 * the pixel data is only borrowed while a call runs.
 */
#include "app/Services/QRCodeVisionDecoder.h"

// Payload text as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo {

namespace {

// The view does not copy the pixels, so `data` must stay valid until this returns; the
// observations own their strings. `bytesPerLine` is passed on because rows may be padded beyond
// `width`.
QList<QRCodeVisionDecoder::Observation> read(const uchar *data, int width, int height, int bytesPerLine)
{
    QList<QRCodeVisionDecoder::Observation> found;
    const ZXing::ImageView view(data, width, height, ZXing::ImageFormat::Lum, bytesPerLine);
    const auto hints = ZXing::DecodeHints()
                           .setFormats(ZXing::BarcodeFormat::QRCode)
                           .setTryHarder(true)
                           .setTryRotate(true)
                           .setTryDownscale(true);
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        QRCodeVisionDecoder::Observation o;
        // ZXing's name for the format has to equal qrSymbology, since qrPayloads() compares the
        // two.
        o.symbology = QString::fromLatin1(ZXing::ToString(result.format()));
        o.payload = QString::fromStdString(result.text());
        found.append(std::move(o));
    }
    return found;
}

// The smallest whole factor that brings width × height within `pixels`.
int reductionFactor(int width, int height, qint64 pixels)
{
    // Sizes round up, so a partial block at an edge counts as a pixel. For 4000 × 3000 and a cap
    // of 6,000,000, k = 1 gives 12,000,000 and k = 2 gives 2000 × 1500 = 3,000,000, so the result
    // is 2. Raising the cap to at least 1 makes the loop end: once k reaches the longer side the
    // product is 1.
    int k = 1;
    while (qint64((width + k - 1) / k) * ((height + k - 1) / k) > std::max<qint64>(pixels, 1))
        ++k;
    return k;
}

// Box averages of k × k blocks of luminance rows, fed one source row at a
// time, into `out`.
class BoxReducer {
public:
    // `out` is held by reference and must outlive the reducer. Rows have to come once each, from 0
    // to height - 1, because the sums carry over from row to row until a block is complete. A sum
    // of k × k bytes fits 32 bits for k up to 4104.
    BoxReducer(QImage &out, int width, int height, int k)
        : m_out(out), m_width(width), m_height(height), m_k(k), m_sums(size_t(out.width()), 0)
    {
    }
    // `luma(x)` gives the luminance of pixel x of source row y.
    template <typename Luma>
    void addRow(int y, Luma luma)
    {
        quint32 *sums = m_sums.data();
        for (int x = 0; x < m_width; ++x)
            sums[x / m_k] += luma(x);
        const bool lastOfBlock = (y + 1) % m_k == 0 || y + 1 == m_height;
        if (!lastOfBlock)
            return;
        // Blocks at the right and bottom edges may be smaller, so the divisor is the number of
        // pixels really added. With height 10 and k = 4, the last row is y = 9 and gives 9 % 4 + 1
        // = 2 rows; dividing by 4 would darken the edge.
        const int rows = y % m_k + 1;
        uchar *line = m_out.scanLine(y / m_k);
        for (int ox = 0; ox < m_out.width(); ++ox) {
            const int columns = std::min(m_k, m_width - ox * m_k);
            line[ox] = uchar(sums[ox] / quint32(columns * rows));
            sums[ox] = 0;
        }
    }

private:
    QImage &m_out;
    int m_width;
    int m_height;
    int m_k;
    std::vector<quint32> m_sums;
};

// Premultiplied colour laid on white, as Qt weighs grey (qGray).
inline quint32 lumaOnWhite(QRgb p)
{
    // In premultiplied colour, adding 255 - alpha to a channel is the same as blending it over
    // white. A fully transparent pixel gives 255, and black at alpha 128 gives 127.
    const quint32 clear = 255 - quint32(qAlpha(p));
    return ((qRed(p) + clear) * 11 + (qGreen(p) + clear) * 16 + (qBlue(p) + clear) * 5) / 32;
}

} // namespace

QSize QRCodeVisionDecoder::workingSize(QSize size, qint64 pixels)
{
    const qint64 have = qint64(size.width()) * size.height();
    if (size.isEmpty() || have <= pixels)
        return size;
    // Scaling both sides by the square root of the area ratio keeps the aspect: 4000 × 3000 for
    // 6,000,000 becomes 2828 × 2121. Fractions are dropped, and the floor of 1 keeps a thin
    // picture from getting an empty size.
    const double f = std::sqrt(double(pixels) / double(have));
    return QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f)));
}

QImage QRCodeVisionDecoder::luminanceOnWhite(const QImage &image, qint64 pixels)
{
    if (image.isNull())
        return {};
    const int width = image.width();
    const int height = image.height();
    const int k = reductionFactor(width, height, pixels);
    // The result shares its pixels with the caller's image here, so whoever changes it relies on
    // QImage detaching first.
    if (k == 1 && image.format() == QImage::Format_Grayscale8)
        return image;
    QImage out((width + k - 1) / k, (height + k - 1) / k, QImage::Format_Grayscale8);
    if (out.isNull())
        return {};
    BoxReducer reducer(out, width, height, k);
    const QImage::Format format = image.format();
    if (format == QImage::Format_Grayscale8) {
        for (int y = 0; y < height; ++y) {
            const uchar *row = image.constScanLine(y);
            reducer.addRow(y, [row](int x) { return quint32(row[x]); });
        }
        return out;
    }
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) {
        for (int y = 0; y < height; ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            // The top byte of Format_RGB32 is not dependable as alpha, so it is forced to opaque
            // before blending.
            if (format == QImage::Format_RGB32)
                reducer.addRow(y, [row](int x) { return lumaOnWhite(row[x] | 0xff000000u); });
            else
                reducer.addRow(y, [row](int x) { return lumaOnWhite(row[x]); });
        }
        return out;
    }
    // Any other format: a band of rows at a time, converted to premultiplied
    // colour (about 4 MiB, and whole blocks of k rows).
    const int bandRows = std::max(1, int((4 << 20) / (qint64(width) * 4 * k))) * k;
    for (int y0 = 0; y0 < height; y0 += bandRows) {
        const QImage band = image.copy(0, y0, width, std::min(bandRows, height - y0))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (band.isNull())
            return {};
        for (int y = 0; y < band.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(band.constScanLine(y));
            // The reducer counts rows of the whole image, hence the band's offset.
            reducer.addRow(y0 + y, [row](int x) { return lumaOnWhite(row[x]); });
        }
    }
    return out;
}

QList<QRCodeVisionDecoder::Observation> QRCodeVisionDecoder::observeLuminance(const uchar *data, int width,
                                                                            int height, int bytesPerLine,
                                                                            qint64 workingPixels)
{
    if (!data || width <= 0 || height <= 0)
        return {};
    if (qint64(width) * height <= workingPixels)
        return read(data, width, height, bytesPerLine);
    // A large plane (a high-resolution camera) is read reduced.
    const QImage plane(data, width, height, bytesPerLine, QImage::Format_Grayscale8);
    const QImage reduced = luminanceOnWhite(plane, workingPixels);
    if (reduced.isNull())
        return {};
    return read(reduced.constBits(), reduced.width(), reduced.height(), int(reduced.bytesPerLine()));
}

QList<QRCodeVisionDecoder::Observation> QRCodeVisionDecoder::observe(const QImage &image, qint64 workingPixels)
{
    QImage gray = luminanceOnWhite(image, workingPixels);
    if (gray.isNull())
        return {};
    // Captures `gray` by reference and fetches its bits at each call, so the second call sees the
    // inverted pixels, even if inverting moved them to a new buffer.
    const auto readGray = [&gray] { return read(gray.constBits(), gray.width(), gray.height(), int(gray.bytesPerLine())); };
    QList<Observation> found = readGray();
    if (!found.isEmpty())
        return found;
    // A light code on a dark background.
    gray.invertPixels();
    return readGray();
}

QStringList QRCodeVisionDecoder::qrPayloads(const QList<Observation> &observations)
{
    QStringList payloads;
    for (const Observation &o : observations) {
        // The payload is tested before it is dereferenced below. Equal payloads are kept, not
        // merged.
        if (o.symbology != qrSymbology || !o.payload)
            continue;
        const QString trimmed = o.payload->trimmed();
        if (!trimmed.isEmpty())
            payloads.append(trimmed);
    }
    return payloads;
}

std::optional<QString> QRCodeVisionDecoder::firstQRPayload(const QImage &image, qint64 workingPixels)
{
    const QStringList payloads = qrPayloads(observe(image, workingPixels));
    if (payloads.isEmpty())
        return std::nullopt;
    return payloads.first();
}

} // namespace tarvo
