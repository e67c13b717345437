#pragma once

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVideoFrame>

#include <memory>
#include <optional>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

namespace tamrix {

class Clock;

// The live QR scanner of the link screen and the scanner sheet: the default camera into a video
// sink; each new frame is turned into its picture once, on the program's background pool (the
// latest frame only, while one is turned), and its luminance (cropped by the digital zoom) is
// decoded there too, at most one decode every 250 ms and never while one runs. Without a camera
// it says so and stays open; frames can also be handed in directly.
class CameraQrScanner : public QObject {
  Q_OBJECT
public:
  static constexpr int kReportIntervalMs = 250;
  static constexpr double kMaxZoomFactor = 4.0;
  static constexpr const char* kNoCamera = "Камера не найдена. Выберите изображение с QR-кодом.";

  explicit CameraQrScanner(Clock& clock, QObject* parent = nullptr);
  ~CameraQrScanner() override;

  void start();
  void stop();
  bool isRunning() const { return _running; }
  // Why the camera shows nothing, or none while it works.
  const std::optional<QString>& unavailable() const { return _unavailable; }

  // 0.0–1.0 of the zoom range: a centred crop of 1× to 4× of preview and decoded frames.
  void setZoomScale(double scale);
  double zoomScale() const { return _zoom; }
  // The torch, where the camera has one.
  void toggleTorch();

  // One frame, as the sink delivers it.
  void handleFrame(const QVideoFrame& frame);
  // The latest frame's picture, cropped by the zoom; null before the first is ready.
  const QImage& preview() const { return _preview; }
  int decodesStarted() const { return _decodesStarted; }
  int conversions() const { return _conversions; }

  // The frame's luminance as 8-bit grey, cropped to the centre 1/`zoomFactor` of each side.
  static QImage lumaOf(const QVideoFrame& frame, double zoomFactor);
  static double zoomFactorFor(double scale) { return 1.0 + (kMaxZoomFactor - 1.0) * scale; }
  // The whole path of one frame: luminance, crop, decode (QR only).
  static QStringList decodeFrame(const QVideoFrame& frame, double zoomFactor);

Q_SIGNALS:
  void previewChanged();
  void detected(const QStringList& codes);
  void availabilityChanged();

private:
  static QCoro::Task<void> _decode(QPointer<CameraQrScanner> self, QVideoFrame frame, double zoomFactor);
  static QCoro::Task<void> _convert(QPointer<CameraQrScanner> self);
  void _cropPreview();
  void _setUnavailable(std::optional<QString> reason);

  Clock& _clock;
  std::unique_ptr<QMediaCaptureSession> _session;
  std::unique_ptr<QCamera> _camera;
  std::unique_ptr<QVideoSink> _sink;
  QVideoFrame _pendingFrame;
  QImage _frameImage;
  QImage _preview;
  std::optional<QString> _unavailable;
  double _zoom = 0.0;
  bool _running = false;
  bool _decoding = false;
  bool _converting = false;
  int _conversions = 0;
  qint64 _lastDecodeAt = -1;
  int _decodesStarted = 0;
};

}  // namespace tamrix
