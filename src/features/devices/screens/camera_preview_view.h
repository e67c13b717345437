#pragma once

#include <QPointer>
#include <QWidget>

namespace tamrix {

class CameraQrScanner;

// The live picture of a `CameraQrScanner`, cropped to fill its rounded box; it repaints only when
// a new frame arrives. With no camera it says so in place of the picture. With a target frame it
// draws the 220 × 220 aim in the middle, green with a check mark while a code is being handled.
class CameraPreviewView : public QWidget {
  Q_OBJECT
public:
  explicit CameraPreviewView(CameraQrScanner* scanner, bool targetFrame = false, QWidget* parent = nullptr);

  void setHandled(bool handled);
  bool handled() const { return _handled; }
  // The text shown in place of the picture, or empty while the camera works.
  QString placeholderText() const;
  QSize sizeHint() const override { return {360, 280}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QPointer<CameraQrScanner> _scanner;
  bool _targetFrame;
  bool _handled = false;
};

}  // namespace tamrix
