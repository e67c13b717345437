#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tamrix {

class CameraPreviewView;
class CameraQrScanner;
class Clock;
class GlassOverlay;
class QrScannerSheetController;

// Reads one QR code, live from the camera or from a picked picture, and hands its text to the
// opener's callback; it decides nothing about the text. A dialog of 70 % of the window's height.
class QrScannerSheet : public QWidget {
  Q_OBJECT
public:
  // `fromCamera`: read by this device's camera, not from a picked picture.
  using OnScanned = std::function<QCoro::Task<void>(QString text, bool fromCamera)>;

  QrScannerSheet(QrScannerSheetController* controller, CameraQrScanner* scanner, QWidget* parent = nullptr);

  // Opens the sheet over `window` with its own camera and picture picker.
  static GlassOverlay* open(QWidget* window, Clock& clock, OnScanned onScanned);
  static QRect placement(const QSize& window);
  // The "Поиск QR-кода..." card over `window` while a picked picture is read; not dismissible.
  static GlassOverlay* openSearching(QWidget* window, const QString& imagePath);

  CameraPreviewView* preview() const { return _preview; }

Q_SIGNALS:
  void closeRequested();

private:
  QPointer<QrScannerSheetController> _controller;
  CameraPreviewView* _preview = nullptr;
};

}  // namespace tamrix
