#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tamrix {

class AccountAccessController;
class AppButton;
class GlassWarningBox;
class ThemeAnimator;

// `/account-access?reason=`: the active saved accounts when the current session cannot go on,
// each with its "Войти", and the ways to a new account or to the QR sign-in.
class AccountAccessScreen : public QWidget {
  Q_OBJECT
public:
  AccountAccessScreen(AccountAccessController* controller, ThemeAnimator& theme, QWidget* parent = nullptr);

  AccountAccessController* controller() const { return _controller; }

Q_SIGNALS:
  void backRequested();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _update();

  AccountAccessController* _controller;
  ThemeAnimator& _theme;
  QLabel* _loading = nullptr;
  GlassWarningBox* _reason = nullptr;
  QLabel* _error = nullptr;
  QLabel* _empty = nullptr;
  QWidget* _list = nullptr;
  QVBoxLayout* _listLayout = nullptr;
  AppButton* _add = nullptr;
  AppButton* _qr = nullptr;
};

}  // namespace tamrix
