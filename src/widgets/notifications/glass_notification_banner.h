#pragma once

#include "design/design_tokens.h"
#include "design/layer_cache.h"
#include "design/theme/app_theme.h"
#include "services/notifications/app_notification.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QElapsedTimer>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace tamrix {

class PaintedControlFocus;

// The glass card of one toast at the top right: icon (or spinner), message in up to three lines,
// optional action label and a close cross over a blurred backdrop. It slides in from the right;
// closing (cross, action, or a fast swipe to the right) plays that in reverse once and then calls
// the dismiss action. For assistive tools it is an alert named by its message, announced when it
// appears (it never takes the focus); its close cross and action label are accessible buttons and
// Tab stops inside it, and Escape closes it.
class GlassNotificationBanner : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr double kMinWidth = 200;
  static constexpr double kMaxWidth = 320;
  static constexpr double kMarginLeft = 60;
  static constexpr double kMarginTop = 8;
  static constexpr double kMarginRight = 12;
  // Room around the card for its shadows.
  static constexpr int kShadowPad = 14;
  static constexpr double kSwipeVelocity = 100;  // logical px/s to the right
  static constexpr int kEnterMs = 350;
  static constexpr int kExitMs = 250;

  GlassNotificationBanner(std::shared_ptr<const AppNotification> toast, std::function<void()> onDismiss,
                          QWidget* parent = nullptr);

  const std::shared_ptr<const AppNotification>& toast() const { return _toast; }
  void setTheme(const AppTheme& theme, const DesignTokens& tokens);

  // The card size for a window of `availableWidth`: the content's width kept within 200..320 and
  // within the window's margins, the height following the wrapped message.
  QSizeF cardSize(double availableWidth) const;
  // Where the widget rests (its card 12 from the right edge and 8 from the top of the band).
  void setRestPosition(const QPoint& topLeft);

  // Starts the exit once; later calls are ignored.
  void close();
  // The end of a horizontal drag: a swipe faster than 100 px/s to the right closes the toast.
  void endHorizontalDrag(double velocityPxPerSecond);
  bool isClosing() const { return _closing; }
  // Stops every animation and forgets the dismiss action: the host removed this banner, and a
  // late end of its exit must not close the toast shown after it.
  void abandon();
  bool isEntranceFinished() const { return !_closing && _progress >= 1.0; }
  // Its entrance or exit still runs: an exit left running ends in the dismiss action.
  bool isAnimating() const { return _animation.state() == QAbstractAnimation::Running; }

  static bool isDismissingSwipe(double velocityPxPerSecond) { return velocityPxPerSecond > kSwipeVelocity; }

  // The close cross, then the action label when the toast has one.
  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::AlertMessage; }

Q_SIGNALS:
  void geometryChangedForMask();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  struct Layout {
    QRectF card;
    QRectF icon;
    QRectF text;
    QRectF action;
    QRectF close;
    QStringList lines;
  };
  Layout _layout() const;
  QFont _messageFont() const;
  QFont _actionFont() const;
  QColor _typeColor() const;
  void _applyProgress(double v);
  void _scheduleBackdrop();
  void _paintCard(QPainter& painter, const Layout& layout) const;
  // The action's tap: runs it, then closes the toast.
  void _runAction();

  std::shared_ptr<const AppNotification> _toast;
  std::function<void()> _onDismiss;
  AppTheme _theme;
  DesignTokens _tokens;
  QVariantAnimation _animation;
  QVariantAnimation _spinner;
  double _progress = 0.0;
  bool _closing = false;
  QPoint _rest;
  // The blurred band behind the toast, taken once per size and theme, and where it lies in the window.
  QImage _backdrop;
  QRect _backdropArea;
  LayerCache _shadowLayer;
  LayerCache _cardLayer;
  bool _backdropQueued = false;

  QPointF _pressPos;
  QPointF _lastPos;
  QElapsedTimer _lastMoveTimer;
  double _velocity = 0.0;
  bool _dragging = false;
  PaintedControlFocus* _keys = nullptr;
};

}  // namespace tamrix
