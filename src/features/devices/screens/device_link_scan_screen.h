#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace tamrix {

class AppButton;
class CameraPreviewView;
class CameraQrScanner;
class DeviceLinkScanController;
class GlassText;
class HeaderIconAction;

// The page of `/device-link/scan`: the camera aimed at the new device's QR code, then the card
// that names the device asking to be linked, with "Разрешить" and "Отмена".
class DeviceLinkScanScreen : public QWidget {
  Q_OBJECT
public:
  DeviceLinkScanScreen(DeviceLinkScanController* controller, CameraQrScanner* scanner, std::optional<QString> initialQr,
                       QWidget* parent = nullptr);

  // "scanner" or "approve".
  QString shownBody() const;
  QString errorLine() const;
  AppButton* approveButton() const { return _approveButton; }
  CameraPreviewView* preview() const { return _preview; }
  // Reads the codes of a picture: a picked screenshot of the new device's code, or one pasted.
  void readImage(const QImage& image);
  // The clipboard's picture, or its text as the code itself.
  void pasteFromClipboard();

Q_SIGNALS:
  void backRequested();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void _render();
  void _pickImage();

  QPointer<DeviceLinkScanController> _controller;
  std::optional<QString> _initialQr;
  bool _firstFramePending = false;
  HeaderIconAction* _rescan = nullptr;
  QStackedLayout* _stack = nullptr;
  QWidget* _scannerPage = nullptr;
  CameraPreviewView* _preview = nullptr;
  GlassText* _scannerError = nullptr;
  QWidget* _approvePage = nullptr;
  GlassText* _device = nullptr;
  GlassText* _type = nullptr;
  GlassText* _expires = nullptr;
  QWidget* _spinner = nullptr;
  QWidget* _actions = nullptr;
  GlassText* _approveError = nullptr;
  AppButton* _approveButton = nullptr;
  AppButton* _cancelButton = nullptr;
};

}  // namespace tamrix
