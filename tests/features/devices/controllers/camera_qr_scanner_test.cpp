#include "features/devices/controllers/camera_qr_scanner.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "support/event_loop.h"
#include "support/qr_video_frames.h"
#include "widgets/qr/qr_code_view.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::cameraShot;
using tamrix::testing::waitUntil;

namespace {

const QString kCode =
    QStringLiteral("tamrix://device-link?data=eyJ2IjoxLCJwYWlyaW5nX2lkIjoicCIsInBhaXJpbmdfc2VjcmV0IjoicyJ9");
const QSize k720p(1280, 720);

QImage drawnCode() { return QrCodeView::renderImage(kCode, 360); }

// Frames as webcams hand them over, of a code scaled, turned and noisy: each decodes to the code.
TEST(CameraQrScanner, DecodesCodesFromCameraFramesOfEveryPixelLayout) {
  struct Case {
    const char* name;
    QVideoFrame frame;
  };
  const QImage code = drawnCode();
  const std::vector<Case> cases = {
      {"nv12", tamrix::testing::nv12Frame(cameraShot(code, k720p))},
      {"nv12 small", tamrix::testing::nv12Frame(cameraShot(code, k720p, 0.45))},
      {"nv12 turned", tamrix::testing::nv12Frame(cameraShot(code, k720p, 1.0, 33))},
      {"nv12 noisy", tamrix::testing::nv12Frame(cameraShot(code, k720p, 0.8, -12, 40))},
      {"yuyv", tamrix::testing::yuyvFrame(cameraShot(code, k720p, 0.7, 90))},
      {"bgrx", tamrix::testing::bgrxFrame(cameraShot(code, k720p, 0.9, 180, 20))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraQrScanner::decodeFrame(c.frame, 1.0), QStringList{kCode}) << c.name;
  }
  // A picture without a code gives nothing.
  EXPECT_TRUE(
      CameraQrScanner::decodeFrame(tamrix::testing::nv12Frame(cameraShot(QImage(), k720p, 1, 0, 30)), 1.0).isEmpty());
}

// The zoom crops the centre of what is shown and decoded: a code too small at 1× fills the
// crop at 4×, and the preview is the crop.
TEST(CameraQrScanner, TheZoomCropsPreviewAndDecodedFrames) {
  ManualClock clock;
  CameraQrScanner scanner(clock);
  const QVideoFrame frame = tamrix::testing::nv12Frame(cameraShot(drawnCode(), k720p, 0.3));
  const QImage luma = CameraQrScanner::lumaOf(frame, 4.0);
  EXPECT_EQ(luma.size(), QSize(320, 180));
  EXPECT_EQ(CameraQrScanner::decodeFrame(frame, 4.0), QStringList{kCode});
  scanner.handleFrame(frame);
  ASSERT_TRUE(waitUntil([&] { return !scanner.preview().isNull(); }, 15s));
  EXPECT_EQ(scanner.preview().size(), k720p);
  scanner.setZoomScale(1.0);
  EXPECT_EQ(scanner.preview().size(), QSize(320, 180));
  scanner.setZoomScale(7);
  EXPECT_EQ(scanner.zoomScale(), 1.0);
}

// Keeps the work queued on the program's background pool until released: one pool thread, taken
// by a task that waits. Work the scanner starts meanwhile is waiting for it, however fast the
// machine.
class HeldDecodes {
public:
  HeldDecodes() : _threads(tamrix::backgroundPool().maxThreadCount()) {
    tamrix::backgroundPool().setMaxThreadCount(1);
    tamrix::backgroundPool().start([this] {
      _started.release();
      _release.acquire();
    });
    _started.acquire();
  }
  ~HeldDecodes() {
    release();
    // The holding task may still be inside the semaphore it was woken by: it ends before they go.
    tamrix::backgroundPool().waitForDone(5000);
    tamrix::backgroundPool().setMaxThreadCount(_threads);
  }
  void release() {
    if (_held) _release.release();
    _held = false;
  }

private:
  int _threads;
  bool _held = true;
  QSemaphore _started;
  QSemaphore _release;
};

// At most one report every 250 ms, and no decode while one runs; a new frame repaints each time.
TEST(CameraQrScanner, DecodesAtMostEvery250MsAndNeverWhileADecodeRuns) {
  ManualClock clock;
  CameraQrScanner scanner(clock);
  scanner.start();  // no camera needed: frames are handed in
  QSignalSpy reports(&scanner, &CameraQrScanner::detected);
  QSignalSpy repaints(&scanner, &CameraQrScanner::previewChanged);
  const QVideoFrame frame = tamrix::testing::nv12Frame(cameraShot(drawnCode(), k720p, 0.8, 10, 10));

  scanner.handleFrame(frame);
  scanner.handleFrame(frame);
  EXPECT_EQ(scanner.decodesStarted(), 1);
  ASSERT_TRUE(waitUntil([&] { return reports.count() == 1; }, 15s));
  EXPECT_EQ(reports.at(0).at(0).toStringList(), QStringList{kCode});

  clock.advance(249ms);
  scanner.handleFrame(frame);
  EXPECT_EQ(scanner.decodesStarted(), 1);
  HeldDecodes held;
  clock.advance(1ms);
  scanner.handleFrame(frame);
  EXPECT_EQ(scanner.decodesStarted(), 2);
  // Long past the interval, but the second decode has not reported yet.
  clock.advance(300ms);
  scanner.handleFrame(frame);
  EXPECT_EQ(scanner.decodesStarted(), 2);
  held.release();
  ASSERT_TRUE(waitUntil([&] { return reports.count() == 2; }, 15s));
  // Each picture made repaints once; frames that came while one was made were made once at most.
  ASSERT_TRUE(waitUntil([&] { return repaints.count() == scanner.conversions(); }, 15s));
  EXPECT_LE(scanner.conversions(), 5);
}

// A frame's picture is made off the window's thread, on the program's pool: none while that pool
// is held, and of the frames that came meanwhile only the latest is made after the one running.
// Painting reads the picture made; it never converts a frame again.
TEST(CameraQrScanner, EachNewFrameIsTurnedIntoItsPictureOnceOnTheBackgroundPool) {
  ManualClock clock;
  CameraQrScanner scanner(clock);
  QSignalSpy repaints(&scanner, &CameraQrScanner::previewChanged);
  const QVideoFrame frame = tamrix::testing::nv12Frame(cameraShot(drawnCode(), k720p, 0.8, 10, 10));
  {
    HeldDecodes held;
    for (int i = 0; i < 4; ++i) scanner.handleFrame(frame);
    QCoreApplication::processEvents();
    EXPECT_TRUE(scanner.preview().isNull());
    EXPECT_EQ(scanner.conversions(), 1);
    EXPECT_EQ(repaints.count(), 0);
  }
  ASSERT_TRUE(waitUntil([&] { return repaints.count() == 2; }, 15s));
  EXPECT_EQ(scanner.conversions(), 2);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(scanner.preview().size(), k720p);
  EXPECT_EQ(scanner.conversions(), 2);
}

TEST(CameraQrScanner, WithoutACameraItSaysSoAndStaysOpen) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  ManualClock clock;
  CameraQrScanner scanner(clock);
  QSignalSpy changes(&scanner, &CameraQrScanner::availabilityChanged);
  scanner.start();
  EXPECT_EQ(scanner.unavailable(), QString::fromUtf8(CameraQrScanner::kNoCamera));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(scanner.isRunning());
  scanner.toggleTorch();  // no torch: nothing happens
  scanner.stop();
  EXPECT_FALSE(scanner.isRunning());
}

}  // namespace
