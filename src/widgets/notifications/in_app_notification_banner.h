#pragma once

#include "design/layer_cache.h"
#include "design/theme/app_theme.h"
#include "services/notifications/in_app_notification_payload.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace tamrix {

class PaintedControlFocus;

// One active in-app banner: a rounded card with the type's accent, icon, title and message, the
// close button when the banner may be dismissed, and a row of its actions (secondary ones as text
// buttons on the left, the primary one filled on the right). A dismissible banner also leaves by
// a downward swipe beyond the priority's distance. The banner takes its payload as a value and says
// what the user asked for through `dismissRequested` and `actionRequested`; it does not run them.
// Its close button and action buttons are painted: they are accessible buttons and Tab stops
// inside the banner in visual order (the close button, then the actions left to right); Escape
// dismisses a dismissible banner. Appearing, it is announced without taking the focus.
class InAppNotificationBanner : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr double kSideMargin = 12;
  static constexpr double kShadowPad = 18;

  explicit InAppNotificationBanner(InAppNotificationPayload payload, QWidget* parent = nullptr);

  const InAppNotificationPayload& payload() const { return _payload; }
  void setTheme(const AppTheme& theme);
  // The slot's fade; multiplied with the swipe's own fading.
  void setFadeOpacity(double opacity);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // At most this many lines of the message (1 to 4; the rest elided): a short window keeps room
  // for its page. Screen readers and the tooltip still give the whole message.
  void setMessageLineLimit(int lines);
  int messageLineLimit() const { return _messageLineLimit; }
  static constexpr int kMaxMessageLines = 4;
  // How many times the banner was laid out afresh; for tests.
  int layoutCount() const { return _layouts; }

  // The swipe: each step adds its vertical movement (only downward counts); at its end an offset
  // beyond the priority's distance dismisses the banner, else it springs back.
  void dragBy(double dy);
  void endDrag();
  double dragOffset() const { return _dragOffset; }
  double dragOpacity() const;

  // Asks for an action as a tap on its button would.
  void executeAction(int index);
  bool hasCloseButton() const { return _payload.dismissible; }

  // The filled button: the first action marked primary, else the first action; -1 without actions.
  static int primaryActionIndex(const std::vector<InAppNotificationAction>& actions);

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::AlertMessage; }
  // The action index of a control; -1 for the close button.
  int actionOfControl(int index) const;

Q_SIGNALS:
  void dismissRequested(const QString& id);
  void actionRequested(const QString& id, int index);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  struct Layout {
    QRectF card;
    QRectF badge;
    QRectF title;
    QRectF message;
    QRectF close;
    std::vector<QRectF> actionRects;  // by action index
    QStringList messageLines;
  };
  Layout _layout(int width) const;
  Layout _layoutFresh(int width) const;
  QFont _titleFont() const;
  QFont _messageFont() const;
  QFont _buttonFont() const;
  void _dismiss();
  void _paintCard(QPainter& painter) const;

  InAppNotificationPayload _payload;
  AppTheme _theme;
  double _fade = 1.0;
  double _dragOffset = 0.0;
  bool _pressed = false;
  bool _dragging = false;
  QPointF _pressPos;
  QPointF _lastPos;
  LayerCache _layer;
  PaintedControlFocus* _keys = nullptr;
  struct LayoutCache {
    int width = 0;
    QString fontKey;
    Layout layout;
  };
  mutable std::optional<LayoutCache> _layoutCache;
  int _messageLineLimit = kMaxMessageLines;
  mutable int _layouts = 0;
};

}  // namespace tamrix
