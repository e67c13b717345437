/*
 * Feeds camera frames down two parallel paths: one turns them into a preview picture, the other
 * searches their brightness for a QR code. handleFrame is the entry to both, whether the video
 * sink or a caller supplies the frame. The heavy work runs on the background pool inside
 * coroutines, which check a QPointer after each wait because the scanner may be gone by then. The
 * flags _converting and _decoding hold each path to one job at a time, and the zoom scale crops
 * both results.
 */
#include "features/devices/controllers/camera_qr_scanner.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "logging/logger.h"
#include "services/media/qr_image_reader.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCoroFuture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QThreadPool>
#include <QVideoSink>
#include <QtConcurrent>

#include <algorithm>
#include <cstring>

namespace tamrix {

namespace {

// A 640x480 frame at factor 4.0 gives a 160x120 rectangle at (240, 180). Factors below 1.0 are
// raised to it, since dividing by them would give a crop larger than the frame.
QRect centreCrop(QSize size, double zoomFactor) {
  const double factor = std::clamp(zoomFactor, 1.0, CameraQrScanner::kMaxZoomFactor);
  const int w = std::max(1, int(size.width() / factor));
  const int h = std::max(1, int(size.height() / factor));
  return QRect((size.width() - w) / 2, (size.height() - h) / 2, w, h);
}

// In these formats plane 0 holds one full-resolution brightness byte per pixel, so lumaOf can copy
// its rows as they are. A format listed here without that layout would come out garbled.
bool lumaIsFirstPlane(QVideoFrameFormat::PixelFormat format) {
  switch (format) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
      return true;
    default:
      return false;
  }
}

}  // namespace

CameraQrScanner::CameraQrScanner(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

CameraQrScanner::~CameraQrScanner() { stop(); }

void CameraQrScanner::_setUnavailable(std::optional<QString> reason) {
  if (_unavailable == reason) return;
  _unavailable = std::move(reason);
  Q_EMIT availabilityChanged();
}

void CameraQrScanner::start() {
  if (_running) return;
  // Stays true even when no camera is found, so codes in frames handed to handleFrame are still
  // reported. Looking for a camera again takes a stop() first, as start() returns at once while
  // this is set.
  _running = true;
  if (!_camera) {
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
      _setUnavailable(QString::fromUtf8(kNoCamera));
      return;
    }
    // Built once and reused after a stop. The session gets plain pointers; the members keep
    // ownership.
    _session = std::make_unique<QMediaCaptureSession>();
    _camera = std::make_unique<QCamera>(device);
    _sink = std::make_unique<QVideoSink>();
    _session->setCamera(_camera.get());
    _session->setVideoSink(_sink.get());
    connect(_sink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
      if (_running) handleFrame(frame);
    });
    connect(_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString& text) {
      if (error == QCamera::NoError) return;
      AppLogger::instance().w(QStringLiteral("QR camera failed: ") + text);
      _setUnavailable(text.isEmpty() ? QString::fromUtf8(kNoCamera) : text);
    });
  }
  // Cleared before the camera starts, so an error raised during the start is not wiped out.
  _setUnavailable(std::nullopt);
  _camera->start();
}

void CameraQrScanner::stop() {
  // Cleared before the camera stops, so a frame delivered meanwhile is dropped and a decode still
  // on the pool ends without emitting detected.
  _running = false;
  if (_camera) _camera->stop();
}

// Scale 0.5 gives a crop factor of 2.5; a camera whose own maximum is 2.0 is set to 1.5.
void CameraQrScanner::setZoomScale(double scale) {
  _zoom = std::clamp(scale, 0.0, 1.0);
  // Webcams seldom zoom under Qt 6.4; where one does, its own zoom follows too.
  if (_camera && _camera->maximumZoomFactor() > 1.0)
    _camera->setZoomFactor(float(1.0 + (std::min<double>(_camera->maximumZoomFactor(), kMaxZoomFactor) - 1.0) * _zoom));
  // The last picture is cropped again at once, so a zoom change shows without waiting for the next
  // frame.
  if (_frameImage.isNull()) return;
  _cropPreview();
  Q_EMIT previewChanged();
}

// Cuts from the full picture, not from the previous preview, so zooming out brings the edges back.
void CameraQrScanner::_cropPreview() {
  _preview = _zoom <= 0.0 ? _frameImage : _frameImage.copy(centreCrop(_frameImage.size(), zoomFactorFor(_zoom)));
}

void CameraQrScanner::toggleTorch() {
  if (!_camera || !_camera->isTorchModeSupported(QCamera::TorchOn)) return;
  _camera->setTorchMode(_camera->torchMode() == QCamera::TorchOn ? QCamera::TorchOff : QCamera::TorchOn);
}

QImage CameraQrScanner::lumaOf(const QVideoFrame& source, double zoomFactor) {
  // Mapping needs a non-const frame; the copy shares the pixel buffer, so it is cheap.
  QVideoFrame frame = source;
  if (!frame.isValid()) return {};
  const QRect crop = centreCrop(frame.size(), zoomFactor);
  const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
  const bool packedY = format == QVideoFrameFormat::Format_YUYV || format == QVideoFrameFormat::Format_UYVY;
  if ((lumaIsFirstPlane(format) || packedY) && frame.map(QVideoFrame::ReadOnly)) {
    QImage luma(crop.size(), QImage::Format_Grayscale8);
    const uchar* bits = frame.bits(0);
    const int stride = frame.bytesPerLine(0);
    for (int y = 0; y < crop.height(); ++y) {
      // Rows are stepped by the stride, which may be larger than the visible width because of
      // padding.
      const uchar* row = bits + qsizetype(crop.top() + y) * stride;
      uchar* out = luma.scanLine(y);
      if (packedY) {
        // Packed formats use two bytes per pixel, with brightness first in YUYV and second in
        // UYVY: pixel 300 is at byte 600 or 601.
        const int offset = format == QVideoFrameFormat::Format_YUYV ? 0 : 1;
        for (int x = 0; x < crop.width(); ++x) out[x] = row[(crop.left() + x) * 2 + offset];
      } else {
        std::memcpy(out, row + crop.left(), size_t(crop.width()));
      }
    }
    frame.unmap();
    return luma;
  }
  // Reached for other formats, such as RGB, and also when mapping fails.
  const QImage image = frame.toImage();
  if (image.isNull()) return {};
  return image.copy(crop).convertToFormat(QImage::Format_Grayscale8);
}

QStringList CameraQrScanner::decodeFrame(const QVideoFrame& frame, double zoomFactor) {
  const QImage luma = lumaOf(frame, zoomFactor);
  QStringList codes;
  const std::vector<QString> found =
      QrImageReader::readLuma(luma.constBits(), luma.width(), luma.height(), int(luma.bytesPerLine()), 1);
  for (const QString& code : found) codes.append(code);
  return codes;
}

void CameraQrScanner::handleFrame(const QVideoFrame& frame) {
  if (!frame.isValid()) return;
  // The picture of a frame is made once, on the pool; frames that come while one is made wait as
  // the latest only, so a slow conversion drops frames instead of queueing them.
  _pendingFrame = frame;
  if (!_converting) _convert(this);
  const qint64 now = _clock.monotonicMs();
  // With a decode started at 1000 ms, a frame at 1240 is skipped and one at 1250 is taken. The
  // initial -1 lets the first frame through without a wait.
  if (_decoding || (_lastDecodeAt >= 0 && now - _lastDecodeAt < kReportIntervalMs)) return;
  _decoding = true;
  _lastDecodeAt = now;
  ++_decodesStarted;
  _decode(this, frame, zoomFactorFor(_zoom));
}

QCoro::Task<void> CameraQrScanner::_convert(QPointer<CameraQrScanner> self) {
  self->_converting = true;
  while (self && self->_pendingFrame.isValid()) {
    QVideoFrame frame = self->_pendingFrame;
    // Emptied before the wait, so a valid frame here afterwards means a newer one arrived and the
    // loop goes round again.
    self->_pendingFrame = QVideoFrame();
    ++self->_conversions;
    auto converting = QtConcurrent::run(&backgroundPool(), [frame] { return frame.toImage(); });
    QImage image = co_await std::move(converting);
    if (!self) co_return;
    if (image.isNull()) continue;
    self->_frameImage = std::move(image);
    self->_cropPreview();
    Q_EMIT self->previewChanged();
  }
  if (self) self->_converting = false;
}

// The frame and zoom are taken by value because the caller's reference may not outlive the first
// wait. The pool job captures no self, so it never touches the scanner.
QCoro::Task<void> CameraQrScanner::_decode(QPointer<CameraQrScanner> self, QVideoFrame frame, double zoomFactor) {
  auto decoding = QtConcurrent::run(&backgroundPool(), [frame, zoomFactor] {
    const QImage luma = lumaOf(frame, zoomFactor);
    // The live view hands on the first code only: zxing stops at it.
    return QrImageReader::readLuma(luma.constBits(), luma.width(), luma.height(), int(luma.bytesPerLine()), 1);
  });
  const std::vector<QString> codes = co_await std::move(decoding);
  if (!self) co_return;
  // Released before the early return below; otherwise a frame without a code would block every
  // later decode.
  self->_decoding = false;
  if (codes.empty() || !self->_running) co_return;
  QStringList list;
  for (const QString& code : codes) list.append(code);
  Q_EMIT self->detected(list);
}

}  // namespace tamrix
