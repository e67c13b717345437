#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace tamrix {

class AppButton;
class DeviceLinkNewDeviceController;
class GlassOutlineButton;
class GlassText;
class HeaderIconAction;
class QrCodeView;
class UnsavedFormGuard;

// The page of `/device-link/new`: this installation's link QR with its expiry and countdown,
// waiting for the signed-in device to approve it, then the import of the account. Leaving while
// the keys are installed asks first.
class DeviceLinkNewDeviceScreen : public QWidget {
  Q_OBJECT
public:
  static constexpr int kQrSide = 240;

  explicit DeviceLinkNewDeviceScreen(DeviceLinkNewDeviceController* controller, QWidget* parent = nullptr);

  // The back button: asks while importing, else leaves at once.
  void requestBack();
  QrCodeView* qrView() const { return _qr; }
  // "loading", "error" or "session".
  QString shownBody() const;
  QString remainingLine() const;
  QString statusLine() const;
  bool otherAccountsShown() const;
  QString otherAccountsLabel() const;

Q_SIGNALS:
  void backRequested();

private:
  void _render();

  QPointer<DeviceLinkNewDeviceController> _controller;
  UnsavedFormGuard* _guard = nullptr;
  HeaderIconAction* _restart = nullptr;
  QStackedLayout* _stack = nullptr;
  QWidget* _loadingPage = nullptr;
  QWidget* _errorPage = nullptr;
  QPointer<QWidget> _errorView;
  QString _errorText;
  QWidget* _sessionPage = nullptr;
  QrCodeView* _qr = nullptr;
  GlassText* _name = nullptr;
  GlassText* _type = nullptr;
  GlassText* _expires = nullptr;
  GlassText* _remaining = nullptr;
  GlassText* _error = nullptr;
  GlassOutlineButton* _otherAccounts = nullptr;
  AppButton* _newQr = nullptr;
  QWidget* _importRow = nullptr;
  GlassText* _status = nullptr;
};

}  // namespace tamrix
