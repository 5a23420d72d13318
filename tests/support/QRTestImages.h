#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tarvo::test {

// A QR code of `payload` made by ZXing's writer, black on white with a quiet zone.
QImage qrImage(const QString &payload, int size = 240);
// The same code in black on fully transparent pixels (stored as 0,0,0,0, as
// screenshot tools write them).
QImage transparentQRImage(const QString &payload, int size = 240);
// A light code on a dark background: white modules on black.
QImage invertedQRImage(const QString &payload, int size = 240);
// Two codes side by side.
QImage twoCodes(const QString &left, const QString &right);
// The image in a file format: "png", "jpeg", "tiff", "webp" through Qt's
// writers, "gif" through our own (Qt writes none).
QByteArray encoded(const QImage &image, const char *format);
QByteArray gif(const QImage &image);
// A valid small PNG whose header claims a huge size (and interlacing).
QByteArray pngClaiming(int width, int height, bool interlaced = false);
// "image/<format>".
QString mimeType(const char *format);

} // namespace tarvo::test
