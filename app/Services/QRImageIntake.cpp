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

// Whether the bytes begin as an image this process can read: the header
// alone is looked at.
bool readableHeader(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    return reader.canRead() && reader.size().isValid();
}

QList<QRImageIntake::Source> imageSources(const QMimeData *data, qint64 maxEncodedBytes)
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
        // Another program makes each type's data when asked, here on the
        // main thread: once one holds an image (or is over the cap), the
        // rest are the same picture, and an uncompressed TIFF or BMP of it
        // would cost hundreds of megabytes. Later types are asked only
        // after data that is no image.
        const bool enough = s.bytes.size() > maxEncodedBytes || readableHeader(s.bytes);
        sources.append(std::move(s));
        if (enough)
            break;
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

QRImageIntake::Loaded decode(QByteArray bytes, const QRImageIntake::Limits &limits)
{
    if (bytes.isEmpty() || bytes.size() > limits.maxEncodedBytes)
        return {};
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    std::optional<QImageReader> reader(std::in_place, &buffer);
    const QSize size = reader->size();
    const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
    if (pixels > limits.maxPixels)
        return {std::nullopt, true};
    if (pixels > limits.workingPixels && reader->supportsOption(QImageIOHandler::ScaledSize)) {
        // Many formats decode straight at a smaller size; some decode whole
        // all the same (an interlaced PNG, some colour types), which Qt's
        // allocation limit refuses for a large image: then whole, if that fits.
        reader->setScaledSize(QRCodeVisionDecoder::workingSize(size, limits.workingPixels));
        QImage image = reader->read();
        if (!image.isNull())
            return {std::move(image)};
        if (!buffer.seek(0))
            return {};
        reader.emplace(&buffer);
    }
    // As Qt's allocation limit counts: 32 bits a pixel, whatever the format.
    if (pixels * 4 > limits.maxWholeDecodeBytes)
        return {std::nullopt, true};
    QImage image = reader->read();
    if (image.isNull())
        return {};
    return {std::move(image)};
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
    sources.append(imageSources(data, Limits().maxEncodedBytes));
    return sources;
}

QList<QRImageIntake::Source> QRImageIntake::clipboardSources(const QMimeData *data)
{
    if (!data)
        return {};
    QList<Source> sources = imageSources(data, Limits().maxEncodedBytes);
    sources.append(fileSources(data));
    return sources;
}

QRImageIntake::Loaded QRImageIntake::loadSource(const Source &source, const Limits &limits)
{
    switch (source.kind) {
    case Source::Kind::file: {
        std::optional<QByteArray> bytes = readRegularFile(source.path, limits.maxEncodedBytes);
        if (!bytes)
            return {};
        return decode(std::move(*bytes), limits);
    }
    case Source::Kind::encoded:
        return decode(source.bytes, limits);
    case Source::Kind::decoded:
        // Already in memory; the decoder reads it reduced, a band at a time.
        if (source.image.isNull())
            return {};
        if (qint64(source.image.width()) * source.image.height() > limits.maxPixels)
            return {std::nullopt, true};
        return {source.image};
    }
    return {};
}

QRImageIntake::Loaded QRImageIntake::loadImage(const QList<Source> &sources, const Limits &limits)
{
    bool tooLarge = false;
    for (const Source &source : sources) {
        Loaded loaded = loadSource(source, limits);
        if (loaded.image)
            return loaded;
        tooLarge = tooLarge || loaded.tooLarge;
    }
    return {std::nullopt, tooLarge};
}

QRImageIntake::Result QRImageIntake::read(const QList<Source> &sources, const Limits &limits)
{
    Loaded loaded = loadImage(sources, limits);
    if (!loaded.image)
        return {loaded.tooLarge ? Outcome::tooLarge : Outcome::noImage, {}};
    const std::optional<QString> payload = QRCodeVisionDecoder::firstQRPayload(*loaded.image, limits.workingPixels);
    if (!payload)
        return {Outcome::noCode, {}};
    return {Outcome::payload, *payload};
}

void QRImageIntake::installAllocationLimit()
{
    QImageReader::setAllocationLimit(allocationLimitMegabytes);
}

} // namespace tarvo
