/*
 * Checks how the camera preview turns a stream of frames into a single reported payload, and how
 * it words missing access and setup failures. The preview owns a fake source that the test feeds
 * by hand; frames are read on another thread and the result comes back through the event loop, so
 * most checks wait with waitUntil(). Starts and stops are counted in a log shared with the fake,
 * which can still be read once the source is gone. The last test uses the real Qt source and runs
 * where no camera is present.
 */
#include "app/Views/InlineQRCameraPreview.h"
#include "platform/gui/QtCameraFrameSource.h"
#include "support/QRTestImages.h"
#include "support/RunTask.h"
#include "views/ImportSheetFakes.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace tarvo;

namespace {

class CameraPreviewTest : public ::testing::Test {
protected:
    std::unique_ptr<InlineQRCameraPreview> make(InlineQRCameraPreview::Recognizer recognizer = {})
    {
        // The fake enters itself in the log as it is constructed, so source() can be used as soon
        // as this returns. An empty recognizer is handed on as it is.
        auto preview = std::make_unique<InlineQRCameraPreview>(std::make_unique<test::FakeCameraFrameSource>(log),
                                                               access, nullptr, std::move(recognizer));
        preview->resize(480, 280);
        return preview;
    }
    // Valid while the preview that owns the source lives; after that the pointer in the log is
    // null.
    test::FakeCameraFrameSource &source() { return *log->current; }
    // Feeds the frame until the gate takes it (a frame is dropped while the
    // one before is still being read).
    bool feedUntilTaken(InlineQRCameraPreview &preview, const QVideoFrame &frame)
    {
        // Feeding stops as soon as the count moves, so one call gets exactly one frame accepted.
        // The number of dropped frames depends on timing, and tests using this helper don't check
        // it.
        const int before = preview.framesAccepted();
        return test::waitUntil([&] {
            if (preview.framesAccepted() == before)
                source().feed(frame);
            return preview.framesAccepted() > before;
        });
    }

    std::shared_ptr<test::FakeCameraFrameSource::Log> log = std::make_shared<test::FakeCameraFrameSource::Log>();
    // The preview refers to this object, so it must outlive the preview; previews are locals of
    // the test body and go before the fixture.
    test::FakeCameraAccess access;
};

// A reader that holds its first frame until the test lets it go.
struct HeldReader {
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by the mutex. Because the wait checks it, a release() that comes before the wait is
    // not lost.
    bool open = false;
    // Atomic, like the flag below, because the reading thread writes it while the test's thread
    // looks at it.
    std::atomic<int> calls{0};
    std::atomic<bool> holding{false};

    InlineQRCameraPreview::Recognizer recognizer()
    {
        // The lambda keeps a pointer to this object, so the reader must be declared before the
        // preview and thus be destroyed after it.
        return [this](const QVideoFrame &) {
            const int call = ++calls;
            if (call == 1) {
                holding = true;
                std::unique_lock lock(mutex);
                // The limit lets the reading thread end when a test fails before it calls
                // release().
                released.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
                return QStringList{"first", "also-first-frame"};
            }
            // A payload of its own for later frames: a report of "later-2" would show that a
            // second frame had been read.
            return QStringList{QStringLiteral("later-%1").arg(call)};
        };
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
};

} // namespace

TEST_F(CameraPreviewTest, FramesArrivingWhileOneIsReadAreDroppedAndOnePayloadIsReported)
{
    HeldReader reader;
    auto preview = make(reader.recognizer());
    QSignalSpy scanned(preview.get(), &InlineQRCameraPreview::codeScanned);
    EXPECT_EQ(log->starts, 1);
    const QVideoFrame frame = test::lumaFrame(test::qrImage("unused"));

    source().feed(frame);
    // Only once the reader holds the first frame is it certain that the next two arrive during a
    // read and get dropped.
    ASSERT_TRUE(test::waitUntil([&] { return reader.holding.load(); }));
    source().feed(frame);
    source().feed(frame);
    EXPECT_EQ(preview->framesAccepted(), 1);
    EXPECT_EQ(preview->framesDropped(), 2);

    reader.release();
    ASSERT_TRUE(test::waitUntil([&] { return scanned.size() == 1; }));
    EXPECT_EQ(scanned.at(0).at(0).toString(), "first");
    // Taken after the report, so at least one stop shows that reporting a code ends the capture.
    const int stopsAtReport = log->stops;
    EXPECT_GE(stopsAtReport, 1);

    // Once reported, the view reads nothing more.
    for (int i = 0; i < 3; ++i)
        source().feed(frame);
    test::drainEvents(20);
    EXPECT_EQ(reader.calls.load(), 1);
    EXPECT_EQ(scanned.size(), 1);
    // The two dropped during the read plus the three fed after the report.
    EXPECT_EQ(preview->framesDropped(), 5);
}

TEST_F(CameraPreviewTest, ReadsTheLumaPlaneAndSkipsFramesWithoutAUsableCode)
{
    std::atomic<int> read{0};
    auto preview = make([&read](const QVideoFrame &frame) {
        QStringList payloads = InlineQRCameraPreview::recognize(frame);
        // Counted after recognize() has returned, so read == fed below means that the frame has
        // been read to its end.
        ++read;
        return payloads;
    });
    QSignalSpy scanned(preview.get(), &InlineQRCameraPreview::codeScanned);
    QImage blank(320, 240, QImage::Format_RGB32);
    blank.fill(Qt::white);

    // Nothing to read, then a code of only white space: scanning goes on.
    int fed = 0;
    for (const QImage &image : {blank, test::qrImage(" \n \r\n")}) {
        // NV12 has a chroma plane after the luma plane, so this also shows that a second plane
        // does not disturb the reading.
        ASSERT_TRUE(feedUntilTaken(*preview, test::lumaFrame(image, QVideoFrameFormat::Format_NV12)));
        ++fed;
        ASSERT_TRUE(test::waitUntil([&] { return read.load() == fed; }));
    }
    // Gives a wrong report time to arrive before the spy is found empty.
    test::drainEvents(5);
    EXPECT_TRUE(scanned.isEmpty());

    // Two codes in one frame: the first the reader reports, trimmed.
    const QImage both = test::twoCodes("  https://left.test/\n", "https://right.test/");
    // The order in which the reader finds two codes is not fixed here, so the expectation comes
    // from the reader itself instead of assuming left before right.
    const QStringList expected = InlineQRCameraPreview::recognize(test::lumaFrame(both));
    ASSERT_EQ(expected.size(), 2);
    ASSERT_TRUE(feedUntilTaken(*preview, test::lumaFrame(both)));
    ASSERT_TRUE(test::waitUntil([&] { return scanned.size() == 1; }));
    EXPECT_EQ(scanned.at(0).at(0).toString(), expected.first());
    EXPECT_TRUE(expected.contains("https://left.test/"));
}

TEST_F(CameraPreviewTest, WithoutAccessNothingStartsAndTheReasonIsReported)
{
    for (const auto status : {CameraAuthorizationStatus::denied, CameraAuthorizationStatus::notDetermined,
                              CameraAuthorizationStatus::restricted}) {
        access.status = status;
        // A new log per state, so starts counts from 0 and refers to this preview alone.
        log = std::make_shared<test::FakeCameraFrameSource::Log>();
        auto preview = make();
        QSignalSpy failed(preview.get(), &InlineQRCameraPreview::setupErrorOccurred);
        // The reason is reported after construction, so a spy attached afterwards still sees it.
        // An undecided status counts as no access here: the fake would grant a request, yet
        // nothing starts.
        ASSERT_TRUE(test::waitUntil([&] { return failed.size() == 1; }));
        EXPECT_EQ(failed.at(0).at(0).toString(), "Camera access is required to scan QR codes.");
        EXPECT_EQ(log->starts, 0);
    }
}

TEST_F(CameraPreviewTest, SetupFailuresAreWordedByTheViewAndRemovalStopsTheCapture)
{
    using Kind = CameraSetupFailure::Kind;
    const struct {
        CameraSetupFailure failure;
        const char *text;
    } cases[] = {
        {{Kind::noCamera, {}}, "No camera is available on this Mac."},
        // The system's reason is filled in once, even when it holds a placeholder.
        {{Kind::cannotOpen, "Device %@ busy"}, "Could not open the camera: Device %@ busy"},
        {{Kind::cannotStart, {}}, "Could not start the camera for QR scanning."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InlineQRCameraPreview::setupFailureText(c.failure), c.text);

    auto preview = make();
    QSignalSpy failed(preview.get(), &InlineQRCameraPreview::setupErrorOccurred);
    source().fail({Kind::cannotOpen, "Device or resource busy"});
    // No wait is needed: the fake emits on the test's thread and the preview passes the failure on
    // within that call.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "Could not open the camera: Device or resource busy");
    // The failure may already have stopped the source, so the removal is measured against the
    // count at this point.
    const int stops = log->stops;
    preview.reset();
    EXPECT_GT(log->stops, stops);
}

TEST(QtCameraFrameSourceTest, WithoutACameraItSaysSo)
{
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    QtCameraFrameSource source;
    QList<CameraSetupFailure> failed;
    QObject::connect(&source, &CameraFrameSource::setupFailed,
                     [&failed](const CameraSetupFailure &failure) { failed.append(failure); });
    source.start();
    // Reported on a later turn, not inside start().
    EXPECT_TRUE(failed.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed.at(0).kind, CameraSetupFailure::Kind::noCamera);
    // A stop() straight after start() withdraws the report still to come, so the count stays at 1.
    source.start();
    source.stop();
    test::drainEvents(5);
    EXPECT_EQ(failed.size(), 1);
}
