#include "app/Services/QRImageIntake.h"
#include "platform/Concurrency/DetachedWork.h"
#include "support/QRTestImages.h"
#include "support/RunTask.h"

#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <sys/stat.h>

using namespace tarvo;
using Intake = QRImageIntake;
using Kind = QRImageIntake::Source::Kind;

namespace {

class QRImageIntakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Intake::installAllocationLimit();
    }
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    static Intake::Result read(const QList<Intake::Source> &sources, Intake::Limits limits = {})
    {
        return Intake::read(sources, limits);
    }
    static QList<Intake::Source> dropOf(const QList<QUrl> &urls, const QList<std::pair<QString, QByteArray>> &data = {})
    {
        QMimeData mime;
        if (!urls.isEmpty())
            mime.setUrls(urls);
        for (const auto &[type, bytes] : data)
            mime.setData(type, bytes);
        return Intake::dropSources(&mime);
    }
    QTemporaryDir dir;
};

// The headers of a 32-bit BMP of that size, and a few pixels.
QByteArray bmpClaiming(int width, int height)
{
    QByteArray bmp;
    auto le = [&bmp](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.append(char((v >> (8 * i)) & 0xff));
    };
    bmp.append("BM");
    le(54 + quint32(width) * quint32(height) * 4, 4);
    le(0, 4);
    le(54, 4);
    le(40, 4);
    le(quint32(width), 4);
    le(quint32(height), 4);
    le(1, 2);
    le(32, 2);
    le(0, 4);
    le(quint32(width) * quint32(height) * 4, 4);
    le(2835, 4);
    le(2835, 4);
    le(0, 4);
    le(0, 4);
    bmp.append(QByteArray(4096, '\xff'));
    return bmp;
}

// What reading one image in a process of its own cost above where that
// process stood before: its outcome, peak and payload.
struct Peak {
    QString outcome;
    qint64 kib = -1;
    QString payload;
};

Peak peakOf(const QStringList &arguments)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Freed blocks kept back by a sanitizer would count as still in use.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/qr_image_peak"), arguments);
    if (!child.waitForFinished(240'000))
        return {};
    const QStringList fields = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(' ');
    if (fields.size() < 2)
        return {};
    return {fields[0], fields[1].toLongLong(), fields.mid(2).join(' ')};
}

} // namespace

TEST_F(QRImageIntakeTest, FileURLsComeFirstThenImageDataByFormat)
{
    QMimeData mime;
    mime.setUrls({QUrl("https://cdn.example.test/qr.png"), QUrl::fromLocalFile("/tmp/a.png"),
                  QUrl("file://fileserver/share/b.png"), QUrl::fromLocalFile("/tmp/c.jpg")});
    mime.setData("image/bmp", "B");
    mime.setData("image/jpeg", "J");
    mime.setData("image/png", "P");
    mime.setData("text/plain", "t");

    auto describe = [](const QList<Intake::Source> &sources) {
        QStringList out;
        for (const auto &s : sources)
            out << (s.kind == Kind::file ? s.path : QString::fromLatin1(s.format));
        return out;
    };
    // Web addresses and files on another host are never read.
    EXPECT_EQ(describe(Intake::dropSources(&mime)),
              (QStringList{"/tmp/a.png", "/tmp/c.jpg", "image/png", "image/jpeg", "image/bmp"}));
    // The paste button takes the clipboard's image before the files it names.
    EXPECT_EQ(describe(Intake::clipboardSources(&mime)),
              (QStringList{"image/png", "image/jpeg", "image/bmp", "/tmp/a.png", "/tmp/c.jpg"}));

    // Once a type holds an image the rest, the same picture in other
    // encodings that another program would make on request, are not taken.
    QMimeData offered;
    offered.setData("image/bmp", "B");
    offered.setData("image/tiff", test::encoded(test::qrImage("https://tiff.test/"), "tiff"));
    offered.setData("image/png", "not a PNG");
    offered.setData("image/jpeg", "J");
    EXPECT_EQ(describe(Intake::clipboardSources(&offered)), (QStringList{"image/png", "image/tiff"}));
    EXPECT_EQ(read(Intake::clipboardSources(&offered)).payload, "https://tiff.test/");

    // An image object this process put on the clipboard is used as it is.
    QMimeData object;
    object.setImageData(test::qrImage("https://object.test/"));
    ASSERT_EQ(Intake::clipboardSources(&object).size(), 1);
    EXPECT_EQ(read(Intake::clipboardSources(&object)).payload, "https://object.test/");
}

TEST_F(QRImageIntakeTest, EveryFormatReadsAsAFileAndAsData)
{
    for (const char *format : {"png", "jpeg", "gif", "tiff", "webp"}) {
        SCOPED_TRACE(format);
        const QString url = QStringLiteral("https://sub.example.test/%1").arg(format);
        const QByteArray bytes = test::encoded(test::qrImage(url), format);
        // The file's name does not matter: its content says what it is.
        const QString path = write(QStringLiteral("code-%1.bin").arg(format), bytes);
        const auto asFile = read(dropOf({QUrl::fromLocalFile(path)}));
        EXPECT_EQ(asFile.outcome, Intake::Outcome::payload);
        EXPECT_EQ(asFile.payload, url);
        EXPECT_EQ(read(dropOf({}, {{test::mimeType(format), bytes}})).payload, url);
    }
}

TEST_F(QRImageIntakeTest, AStepWithoutAnImageGivesWayToTheNext)
{
    const QByteArray jpeg = test::encoded(test::qrImage("https://later.test/"), "jpeg");
    const QString text = write("notes.txt", "not an image");
    // A file that is no image, then PNG data that does not decode, then JPEG data.
    const auto result = read(dropOf({QUrl::fromLocalFile(text)}, {{"image/png", "\x89PNG broken"}, {"image/jpeg", jpeg}}));
    EXPECT_EQ(result.outcome, Intake::Outcome::payload);
    EXPECT_EQ(result.payload, "https://later.test/");

    // The first image found is the only one read, even without a code in it.
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString blankFile = write("blank.png", test::encoded(blank, "png"));
    EXPECT_EQ(read(dropOf({QUrl::fromLocalFile(blankFile)}, {{"image/jpeg", jpeg}})).outcome, Intake::Outcome::noCode);

    // Two codes in one image: the first counts.
    const QString both = write("both.png", test::encoded(test::twoCodes("https://left.test/", "https://right.test/"), "png"));
    const auto first = read(dropOf({QUrl::fromLocalFile(both)}));
    EXPECT_TRUE(first.payload == "https://left.test/" || first.payload == "https://right.test/") << first.payload.toStdString();
    EXPECT_EQ(read(dropOf({})).outcome, Intake::Outcome::noImage);
}

TEST_F(QRImageIntakeTest, OnlyLocalRegularFilesWithinTheCapsAreRead)
{
    const QByteArray png = test::encoded(test::qrImage("https://capped.test/"), "png");
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = write("big.png", png);
    const QString link = dir.filePath("link.png");
    ASSERT_TRUE(QFile::link(big, link));

    Intake::Limits small;
    small.maxEncodedBytes = png.size() - 1;
    Intake::Limits fewPixels;
    fewPixels.maxPixels = 100 * 100;

    struct Case {
        const char *what;
        QList<Intake::Source> sources;
        Intake::Limits limits;
        Intake::Outcome expected;
    };
    const QList<Case> cases{
        // A FIFO without a writer would block a plain open for ever.
        {"fifo", dropOf({QUrl::fromLocalFile(fifo)}), {}, Intake::Outcome::noImage},
        // A device gives bytes without end.
        {"device", dropOf({QUrl::fromLocalFile("/dev/zero")}), {}, Intake::Outcome::noImage},
        {"directory", dropOf({QUrl::fromLocalFile(dir.path())}), {}, Intake::Outcome::noImage},
        {"missing", dropOf({QUrl::fromLocalFile(dir.filePath("gone.png"))}), {}, Intake::Outcome::noImage},
        {"file over the byte cap", dropOf({QUrl::fromLocalFile(big)}), small, Intake::Outcome::noImage},
        {"data over the byte cap", dropOf({}, {{"image/png", png}}), small, Intake::Outcome::noImage},
        {"image over the pixel cap", dropOf({QUrl::fromLocalFile(big)}), fewPixels, Intake::Outcome::tooLarge},
        // A header claiming 2.5 gigapixels is refused before any allocation.
        {"huge claimed size", dropOf({}, {{"image/png", test::pngClaiming(50000, 50000)}}), {}, Intake::Outcome::tooLarge},
        // An interlaced PNG decodes whole whatever size is asked for.
        {"interlaced, 100 megapixels", dropOf({}, {{"image/png", test::pngClaiming(10000, 10000, true)}}), {},
         Intake::Outcome::tooLarge},
        // A format that only decodes whole, beyond what that may take.
        {"BMP of 30 megapixels", dropOf({}, {{"image/bmp", bmpClaiming(6000, 5000)}}), {}, Intake::Outcome::tooLarge},
        {"symbolic link to an image", dropOf({QUrl::fromLocalFile(link)}), {}, Intake::Outcome::payload},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto pending = std::async(std::launch::async, [&c] { return Intake::read(c.sources, c.limits); });
        if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Let a reader stuck on the FIFO go before failing.
            QFile writer(fifo);
            (void)writer.open(QIODevice::WriteOnly);
            FAIL() << "the read did not return";
        }
        EXPECT_EQ(pending.get().outcome, c.expected);
    }
}

TEST_F(QRImageIntakeTest, AFortyMegapixelImageIsReadOffTheMainThread)
{
    const QString url = QStringLiteral("https://large.example.test/api/sub/forty");
    QImage large(7300, 5500, QImage::Format_RGB32);
    large.fill(Qt::white);
    {
        QPainter p(&large);
        p.drawImage(QRect(1800, 900, 3600, 3600), test::qrImage(url, 180));
    }
    ASSERT_GE(qint64(large.width()) * large.height(), 40'000'000);
    const QString path = write("large.png", test::encoded(large, "png"));
    large = QImage();

    // The main thread's timer counts its turns while the read runs; the read
    // does not finish before the main thread has had one, which only a read
    // off the main thread allows.
    std::atomic<bool> reading{false};
    std::atomic<int> turnsDuringRead{0};
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (reading.load())
            turnsDuringRead.fetch_add(1);
    });
    ticker.start();

    const QList<Intake::Source> sources = dropOf({QUrl::fromLocalFile(path)});
    auto work = [&] {
        reading = true;
        Intake::Result result = Intake::read(sources, {});
        for (int i = 0; i < 30'000 && turnsDuringRead.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reading = false;
        return result;
    };
    auto body = [&]() -> QCoro::Task<Intake::Result> {
        auto detached = runDetached(work);
        co_return co_await detached;
    };
    const Intake::Result result = test::runTask(body(), std::chrono::minutes(4));
    EXPECT_GE(turnsDuringRead.load(), 1);
    EXPECT_EQ(result.outcome, Intake::Outcome::payload);
    EXPECT_EQ(result.payload, url);
}

// A 100-megapixel picture costs no more than a few megapixels would: formats
// that can are decoded straight at the working size, an image already in
// memory is reduced a band of rows at a time, and a dense code in it still
// reads.
TEST_F(QRImageIntakeTest, AHundredMegapixelImageIsReadWithinTheMemoryBound)
{
    constexpr qint64 boundKiB = 150 * 1024;
    const QString url = QStringLiteral("https://large.example.test/api/sub/") + QString(600, u'x');
    constexpr int side = 10'000;
    // One picture at a time: each takes 400 MB here.
    auto picture = [](QImage::Format format, const QColor &background, const QImage &code) {
        QImage large(side, side, format);
        large.fill(background);
        QPainter p(&large);
        p.drawImage(QRect(side / 4, side / 4, side / 2, side / 2), code);
        return large;
    };
    write("large.png", test::encoded(picture(QImage::Format_ARGB32, Qt::transparent, test::transparentQRImage(url, 600)), "png"));
    write("large.jpeg", test::encoded(picture(QImage::Format_RGB32, Qt::white, test::qrImage(url, 600)), "jpeg"));
    struct Case {
        const char *name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"transparent PNG file", {"file", dir.filePath("large.png")}},
        {"JPEG file", {"file", dir.filePath("large.jpeg")}},
        {"image object", {"decoded", QString::number(side), url}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Peak peak = peakOf(c.arguments);
        EXPECT_EQ(peak.outcome, "payload");
        EXPECT_EQ(peak.payload, url);
        EXPECT_GE(peak.kib, 0);
        EXPECT_LE(peak.kib, boundKiB);
    }
}
