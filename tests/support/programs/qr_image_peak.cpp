// Reads one image through the QR image intake and reports how far memory
// rose above where it stood just before, for the image memory tests.
// Usage: qr_image_peak file <path>
//        qr_image_peak decoded <side> <payload>
// The second form first builds a side × side transparent image with the
// code drawn across its middle half, as a pasted image object would be.
// Prints "<outcome> <peak KiB> <payload>" (outcome: payload, noImage,
// noCode or tooLarge).
#include "support/ProcessMemory.h"
#include "app/Services/QRImageIntake.h"
#include "support/QRTestImages.h"

#include <QGuiApplication>
#include <QPainter>

#include <cstdio>

namespace {


} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
    using Intake = tarvo::QRImageIntake;
    Intake::installAllocationLimit();
    Intake::Source source;
    if (mode == QLatin1String("file") && argc == 3) {
        source.kind = Intake::Source::Kind::file;
        source.path = QString::fromUtf8(argv[2]);
    } else if (mode == QLatin1String("decoded") && argc == 4) {
        const int side = std::atoi(argv[2]);
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.drawImage(QRect(side / 4, side / 4, side / 2, side / 2),
                          tarvo::test::transparentQRImage(QString::fromUtf8(argv[3]), 600));
        painter.end();
        source.kind = Intake::Source::Kind::decoded;
        source.image = std::move(image);
    } else {
        std::fprintf(stderr, "usage: qr_image_peak file <path> | decoded <side> <payload>\n");
        return 2;
    }
    // The peak from here on.
    const long before = tarvo::test::resetPeakResidentKiB();
    const Intake::Result result = Intake::read({source}, {});
    const long peak = tarvo::test::processStatusKiB("VmHWM") - before;
    static const char *const names[] = {"payload", "noImage", "noCode", "tooLarge"};
    std::printf("%s %ld %s\n", names[int(result.outcome)], peak, result.payload.toUtf8().constData());
    return 0;
}
