#include "app/Services/QRCodeVisionDecoder.h"

// Payload text as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QPainter>

namespace tarvo {

QList<QRCodeVisionDecoder::Observation> QRCodeVisionDecoder::observeLuminance(const uchar *data, int width,
                                                                            int height, int bytesPerLine)
{
    QList<Observation> found;
    if (!data || width <= 0 || height <= 0)
        return found;
    const ZXing::ImageView view(data, width, height, ZXing::ImageFormat::Lum, bytesPerLine);
    const auto hints = ZXing::DecodeHints()
                           .setFormats(ZXing::BarcodeFormat::QRCode)
                           .setTryHarder(true)
                           .setTryRotate(true)
                           .setTryDownscale(true);
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        Observation o;
        o.symbology = QString::fromLatin1(ZXing::ToString(result.format()));
        o.payload = QString::fromStdString(result.text());
        found.append(std::move(o));
    }
    return found;
}

QList<QRCodeVisionDecoder::Observation> QRCodeVisionDecoder::observe(const QImage &image)
{
    if (image.isNull())
        return {};
    QImage gray;
    if (image.hasAlphaChannel()) {
        // A dark code on transparent pixels would turn dark on dark: lay it
        // on white, as a viewer shows it.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        gray = flat.convertToFormat(QImage::Format_Grayscale8);
    } else {
        gray = image.convertToFormat(QImage::Format_Grayscale8);
    }
    if (gray.isNull())
        return {};
    const auto read = [&gray] {
        return observeLuminance(gray.constBits(), gray.width(), gray.height(), int(gray.bytesPerLine()));
    };
    QList<Observation> found = read();
    if (!found.isEmpty())
        return found;
    // A light code on a dark background.
    gray.invertPixels();
    return read();
}

QStringList QRCodeVisionDecoder::qrPayloads(const QList<Observation> &observations)
{
    QStringList payloads;
    for (const Observation &o : observations) {
        if (o.symbology != qrSymbology || !o.payload)
            continue;
        const QString trimmed = o.payload->trimmed();
        if (!trimmed.isEmpty())
            payloads.append(trimmed);
    }
    return payloads;
}

std::optional<QString> QRCodeVisionDecoder::firstQRPayload(const QImage &image)
{
    const QStringList payloads = qrPayloads(observe(image));
    if (payloads.isEmpty())
        return std::nullopt;
    return payloads.first();
}

} // namespace tarvo
