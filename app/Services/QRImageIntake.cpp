#include "app/Services/QRImageIntake.h"

#include "app/Services/QRCodeVisionDecoder.h"
#include "platform/SmallFileReader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

namespace tarvo {

namespace {

// The image types in the order they are asked for; other image/* types follow.
const QList<QString> preferredImageTypes{QStringLiteral("image/png"), QStringLiteral("image/tiff"),
                                         QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                         QStringLiteral("image/webp")};
const QString qtImageType = QStringLiteral("application/x-qt-image");

QList<QRImageIntake::Source> fileSources(const QMimeData *data)
{
    QList<QRImageIntake::Source> sources;
    if (!data->hasUrls())
        return sources;
    for (const QUrl &url : data->urls()) {
        // A file on another host (file://host/...) is as remote as a web address.
        const bool local = url.isLocalFile() && (url.host().isEmpty() || url.host() == QLatin1String("localhost"));
        if (!local)
            continue;
        QRImageIntake::Source s;
        s.kind = QRImageIntake::Source::Kind::file;
        s.path = url.toLocalFile();
        sources.append(std::move(s));
    }
    return sources;
}

QList<QRImageIntake::Source> imageSources(const QMimeData *data)
{
    QList<QRImageIntake::Source> sources;
    QStringList types = data->formats();
    QStringList ordered;
    for (const QString &type : preferredImageTypes) {
        if (types.contains(type))
            ordered.append(type);
    }
    for (const QString &type : types) {
        if (type.startsWith(QLatin1String("image/")) && !ordered.contains(type))
            ordered.append(type);
    }
    for (const QString &type : ordered) {
        QRImageIntake::Source s;
        s.kind = QRImageIntake::Source::Kind::encoded;
        s.format = type.toLatin1();
        s.bytes = data->data(type);
        sources.append(std::move(s));
    }
    // An image object put there by this process. Only when no encoded type is
    // offered: for another program's data Qt would decode it here, on the
    // main thread and without our caps.
    if (ordered.isEmpty() && types.contains(qtImageType)) {
        const QVariant object = data->imageData();
        if (object.canConvert<QImage>()) {
            QRImageIntake::Source s;
            s.kind = QRImageIntake::Source::Kind::decoded;
            s.image = object.value<QImage>();
            sources.append(std::move(s));
        }
    }
    return sources;
}

std::optional<QImage> decode(QByteArray bytes, const QRImageIntake::Limits &limits)
{
    if (bytes.isEmpty() || bytes.size() > limits.maxEncodedBytes)
        return std::nullopt;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > limits.maxPixels)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// The file's bytes when it is a local regular file within the cap. Looked
// at before opening, so a device is never opened at all; the reader checks
// the open descriptor again, so one swapped in meanwhile is not read either.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 cap)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > cap)
        return std::nullopt;
    SmallFileReader::Result read = SmallFileReader::read(path, cap, SmallFileReader::Links::follow);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.bytes);
}

} // namespace

QList<QRImageIntake::Source> QRImageIntake::dropSources(const QMimeData *data)
{
    if (!data)
        return {};
    QList<Source> sources = fileSources(data);
    sources.append(imageSources(data));
    return sources;
}

QList<QRImageIntake::Source> QRImageIntake::clipboardSources(const QMimeData *data)
{
    if (!data)
        return {};
    QList<Source> sources = imageSources(data);
    sources.append(fileSources(data));
    return sources;
}

std::optional<QImage> QRImageIntake::loadSource(const Source &source, const Limits &limits)
{
    switch (source.kind) {
    case Source::Kind::file: {
        std::optional<QByteArray> bytes = readRegularFile(source.path, limits.maxEncodedBytes);
        if (!bytes)
            return std::nullopt;
        return decode(std::move(*bytes), limits);
    }
    case Source::Kind::encoded:
        return decode(source.bytes, limits);
    case Source::Kind::decoded:
        if (source.image.isNull() || qint64(source.image.width()) * source.image.height() > limits.maxPixels)
            return std::nullopt;
        return source.image;
    }
    return std::nullopt;
}

std::optional<QImage> QRImageIntake::loadImage(const QList<Source> &sources, const Limits &limits)
{
    for (const Source &source : sources) {
        if (std::optional<QImage> image = loadSource(source, limits))
            return image;
    }
    return std::nullopt;
}

QRImageIntake::Result QRImageIntake::read(const QList<Source> &sources, const Limits &limits)
{
    const std::optional<QImage> image = loadImage(sources, limits);
    if (!image)
        return {Outcome::noImage, {}};
    const std::optional<QString> payload = QRCodeVisionDecoder::firstQRPayload(*image);
    if (!payload)
        return {Outcome::noCode, {}};
    return {Outcome::payload, *payload};
}

void QRImageIntake::installAllocationLimit()
{
    QImageReader::setAllocationLimit(allocationLimitMegabytes);
}

} // namespace tarvo
