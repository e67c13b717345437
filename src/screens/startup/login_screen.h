#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;
class QScrollArea;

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
// (owned by the screen) does the work; the screen only draws its state. One centred column while
// the page has the height for it; on a page too short for it and wide enough, the code and its
// actions stand beside the heading and the other ways in, all in view.
class LoginScreen : public QWidget {
  Q_OBJECT
public:
  static constexpr int kQrSide = 240;
  static constexpr int kMargin = 24;
  static constexpr int kSpacing = 12;
  static constexpr int kColumnWidth = 440;
  // Between the code and the rest beside it.
  static constexpr int kWideGap = 40;

  LoginScreen(LoginController* controller, ThemeAnimator& theme, ServerProvider* servers, AppIconProvider* icons,
              QString versionLine, QWidget* parent = nullptr);

  LoginController* controller() const { return _controller; }
  // Whether the code stands beside the rest.
  bool codeBeside() const { return _wide; }
  // The height the one column takes on a page `pageWidth` wide, and the page width from which the
  // code has room beside the rest.
  int singleColumnHeight(int pageWidth) const;
  int besideWidth() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _update();
  void _restyle();
  void _fit();
  void _arrange(bool wide);

  LoginController* _controller;
  ThemeAnimator& _theme;
  ServerProvider* _servers;
  QScrollArea* _scroll = nullptr;
  QWidget* _column = nullptr;
  QGridLayout* _grid = nullptr;
  QWidget* _intro = nullptr;
  QWidget* _code = nullptr;
  QWidget* _ways = nullptr;
  bool _wide = false;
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
