// The live QR scanner's path from 1280 × 720 camera frames (NV12, as webcams hand them over) to
// the decoded text: the frame's luminance cropped by the zoom and decoded by the shared zxing
// helper (CameraQrScanner::decodeFrame), against the floor: zxing-cpp's ReadBarcode on the same
// grayscale buffers, already extracted. Then the scanner at work as the sheet runs it: 60 frames
// a second handed to it for two seconds, each shown by its preview view, decodes on the pool;
// the preview's painted frames per second are counted. Aims: within 1.3x the floor, painting at
// 55 frames per second or more. Figures are printed at the end. Run by hand:
//   build/bench/qr_camera_scan_bench
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/devices/controllers/camera_qr_scanner.h"
#include "features/devices/screens/camera_preview_view.h"
#include "support/qr_video_frames.h"
#include "widgets/qr/qr_code_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdio>

using namespace tamrix;

namespace {

constexpr int kFrames = 12;
// The fastest of the iterations: the machine is shared, the slower runs are other work.
double gPathMs = 1e9, gFloorMs = 1e9, gLumaMs = 1e9, gFps = 0;
int gDecodes = 0, gReports = 0;

QApplication& app() {
  static int argc = 1;
  static char name[] = "qr_camera_scan_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

const QString kCode = QStringLiteral(
    "tamrix://device-link?data=eyJ2IjoxLCJwYWlyaW5nX2lkIjoiN2MxZTRjMmUtOGYwYS00YjdlLTlhNTEt"
    "MGMzZDJmNmI5ZTExIiwicGFpcmluZ19zZWNyZXQiOiJ1MFMyZ1c4eDNrcTFabDZ2Tjl5QjRjRTdyVDVoSjBt"
    "UDJhUThzRDNmRzZrIn0=");

// Frames of one code at several sizes and turns, with the noise of a webcam.
struct Scene {
  std::vector<QVideoFrame> frames;
  std::vector<QImage> grays;
  Scene() {
    app();
    const QImage code = QrCodeView::renderImage(kCode, 420);
    for (int i = 0; i < kFrames; ++i) {
      const QImage shot =
          testing::cameraShot(code, QSize(1280, 720), 0.7 + 0.05 * (i % 5), -20 + 4 * i, 18, quint32(i + 1));
      frames.push_back(testing::nv12Frame(shot));
      grays.push_back(shot);
    }
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_OurFramePath(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    int read = 0;
    for (const QVideoFrame& frame : s.frames) read += CameraQrScanner::decodeFrame(frame, 1.0).contains(kCode);
    gPathMs = std::min(gPathMs, timer.nsecsElapsed() / 1e6 / kFrames);
    if (read != kFrames) state.SkipWithError("a frame did not decode");
    timer.restart();
    qsizetype bytes = 0;
    for (const QVideoFrame& frame : s.frames) bytes += CameraQrScanner::lumaOf(frame, 1.0).sizeInBytes();
    gLumaMs = std::min(gLumaMs, timer.nsecsElapsed() / 1e6 / kFrames);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["ms_per_frame"] = gPathMs;
}
BENCHMARK(BM_OurFramePath)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FloorZxingOnGrayBuffers(benchmark::State& state) {
  Scene& s = scene();
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    int read = 0;
    for (const QImage& gray : s.grays) {
      const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                  int(gray.bytesPerLine()));
      read += ZXing::ReadBarcode(view, hints).isValid();
    }
    gFloorMs = std::min(gFloorMs, timer.nsecsElapsed() / 1e6 / kFrames);
    if (read != kFrames) state.SkipWithError("the floor did not decode");
  }
  state.counters["ms_per_frame"] = gFloorMs;
}
BENCHMARK(BM_FloorZxingOnGrayBuffers)->Unit(benchmark::kMillisecond)->Iterations(5);

// The preview painted as frames arrive at 60 a second while decodes run on the pool.
void BM_PaintingWhileScanning(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    GlassThemeHost host(GlassStyle::darkStyle());
    host.resize(480, 600);
    auto* layout = new QVBoxLayout(&host);
    CameraQrScanner scanner(Clock::system());
    scanner.start();
    auto* view = new CameraPreviewView(&scanner, true);
    layout->addWidget(view);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    QImage target(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    int painted = 0;
    QObject::connect(&scanner, &CameraQrScanner::detected, [&] { ++gReports; });
    QObject::connect(&scanner, &CameraQrScanner::previewChanged, [&] {
      QPainter painter(&target);
      view->render(&painter);
      ++painted;
    });
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(16);
    int next = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] { scanner.handleFrame(s.frames[size_t(next++ % kFrames)]); });
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    feed.start();
    loop.exec();
    feed.stop();
    gFps = painted / (timer.nsecsElapsed() / 1e9);
    gDecodes = scanner.decodesStarted();
  }
  state.counters["fps"] = gFps;
  std::printf(
      "\nQR scan: our frame path %.2f ms a frame (%.2f ms of it the luminance) vs zxing on grey buffers %.2f ms: "
      "%.2fx the floor (aim <= 1.3x)\n"
      "painting while scanning: %.1f frames/s, %.2fx the floor of 55 (aim >= 1), %d decodes started, %d reports\n",
      gPathMs, gLumaMs, gFloorMs, gFloorMs > 0 ? gPathMs / gFloorMs : 0.0, gFps, gFps / 55.0, gDecodes, gReports);
}
BENCHMARK(BM_PaintingWhileScanning)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
