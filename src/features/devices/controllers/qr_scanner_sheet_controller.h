#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// What the QR scanner sheet does with the camera, the zoom and a picked picture: it hands each
// code it reads to its opener's callback, one at a time, and decides nothing about the text.
class QrScannerSheetController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    std::function<void()> startCamera;
    std::function<void()> stopCamera;
    std::function<void(double scale)> setZoom;  // may throw; ignored
    std::function<void()> toggleTorch;
    std::function<QCoro::Task<std::optional<QString>>()> pickImage;
    // The "Поиск QR-кода..." dialog over the sheet, and closing it.
    std::function<void(QString imagePath)> showProgress;
    std::function<void()> closeProgress;
    // The raw texts of the codes in a picture file; none when nothing could be read; throws on
    // failure.
    std::function<QCoro::Task<std::optional<std::vector<QString>>>(QString path)> analyse;
    std::function<void(QString text)> warningToast;
    std::function<void(QString text)> errorToast;
    // `fromCamera`: this device's camera read it in front of the person (not a picked picture).
    std::function<QCoro::Task<void>(QString text, bool fromCamera)> onScanned;
    // Where the `qr_scan_` folder of a picked picture is made.
    QString tempRoot;
  };

  static constexpr std::chrono::milliseconds kInitialZoomDelay{800};
  static constexpr std::chrono::milliseconds kAnalyseDelay{300};
  static constexpr double kInitialZoom = 0.3;
  static constexpr const char* kNotFound = "QR-код не найден на изображении. Убедитесь, что QR-код чётко виден.";

  QrScannerSheetController(Ports ports, Clock& clock, QObject* parent = nullptr);

  // Starts the camera and arms the initial zoom.
  void begin();
  void zoomIn() { _adjustZoom(0.1); }
  void zoomOut() { _adjustZoom(-0.1); }
  void toggleTorch();
  void onDetected(const QStringList& codes);
  void pickFromGallery();
  void dispose();

  bool handled() const { return _handled; }
  double zoom() const { return _zoom; }
  bool isDisposed() const { return _disposed; }

Q_SIGNALS:
  void changed();

private:
  void _adjustZoom(double step);
  static QCoro::Task<void> _handleScan(QPointer<QrScannerSheetController> self, QString text, bool fromCamera);
  static QCoro::Task<void> _pick(QPointer<QrScannerSheetController> self);

  Ports _ports;
  Clock& _clock;
  ClockTimer* _zoomTimer = nullptr;
  bool _handled = false;
  double _zoom = 0.0;
  bool _disposed = false;
};

}  // namespace tamrix
