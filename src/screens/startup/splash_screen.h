#pragma once

#include "design/layer_cache.h"
#include "router/page_spec.h"
#include "router/widgets/routed_page.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace tamrix {

class AppIconProvider;
class SplashCheckController;
class ThemeAnimator;
class TamrixLogoAnimated;

// The first screen of every window: the pulsing logo, the title, the status line, a dot per line
// of the start-up log and the latest line at the bottom, and the retry button when the check
// failed. It runs its controller's check once when first shown; the controller's navigation
// requests are the screen's way out. Its painted title, status line and latest log line are
// static texts for assistive tools, followed by the retry button.
class SplashScreen : public QWidget, public RoutedPage, public PaintedControlHost {
  Q_OBJECT
public:
  // Takes ownership of `controller`.
  SplashScreen(SplashCheckController* controller, ThemeAnimator& theme, AppIconProvider* icons = nullptr,
               QWidget* parent = nullptr);
  ~SplashScreen() override;

  SplashCheckController& controller() const { return *_controller; }
  TamrixLogoAnimated* logo() const { return _logo; }
  QAbstractButton* retryButton() const { return _retry; }
  // Starts the check unless it ran already (first show does it too).
  void start();

  void setPageSpec(const PageSpec&) override {}

  // The title, the status line and the bottom line.
  int paintedControlCount() const override { return 3; }
  PaintedControl paintedControl(int index) const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void _sync();
  void _layout();
  int _titleTop() const;
  int _bottomLineTop() const;
  QString _statusText() const;
  QString _bottomText() const;
  // The gradient and the title: what lies under the logo.
  void _paintUnderLogo(QPainter& painter);
  QFont _titleFont() const;
  QRect _titleRect() const;
  QPixmap _logoBackdrop(qreal dpr);

  SplashCheckController* _controller;
  ThemeAnimator& _theme;
  TamrixLogoAnimated* _logo;
  QAbstractButton* _retry;
  bool _started = false;
  LayerCache _background;
  QString _spokenStatus;
  QString _spokenBottom;
  QString _logoBackdropKey;
  QPixmap _logoBackdropPixmap;
};

}  // namespace tamrix
