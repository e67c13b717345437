#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tamrix {

class AppButton;
class AppIconProvider;
class GlassWarningBox;
class LoginController;
class QrCodeView;
class ServerProvider;
class ThemeAnimator;

// `/login`: the QR sign-in session drawn as a code, its refresh and copy actions, and the ways to
// an account without a QR (onboarding, saved accounts) and to the server choice. The controller
// (owned by the screen) does the work; the screen only draws its state.
class LoginScreen : public QWidget {
  Q_OBJECT
public:
  static constexpr int kQrSide = 240;

  LoginScreen(LoginController* controller, ThemeAnimator& theme, ServerProvider* servers, AppIconProvider* icons,
              QString versionLine, QWidget* parent = nullptr);

  LoginController* controller() const { return _controller; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _update();
  void _restyle();

  LoginController* _controller;
  ThemeAnimator& _theme;
  ServerProvider* _servers;
  QLabel* _title = nullptr;
  GlassWarningBox* _legacy = nullptr;
  QLabel* _hint = nullptr;
  QWidget* _qrCard = nullptr;
  QrCodeView* _qr = nullptr;
  QLabel* _loading = nullptr;
  QLabel* _error = nullptr;
  AppButton* _refresh = nullptr;
  AppButton* _copy = nullptr;
  AppButton* _create = nullptr;
  AppButton* _restore = nullptr;
  AppButton* _saved = nullptr;
  AppButton* _server = nullptr;
  QLabel* _version = nullptr;
};

}  // namespace tamrix
