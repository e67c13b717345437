/*
 * Draws and runs one toast card from entrance to dismissal. One progress value places the widget
 * and fades it, and its backward run ends in the dismiss callback. Mouse input, the painted
 * controls and Escape all lead to `close`, directly or after the action. The geometry comes from
 * `_layout`, shared by painting, hit testing and the accessible controls, while `cardSize` tells
 * the host how large to make the widget. The blurred backdrop is captured later from the event
 * loop and cropped at paint time.
 */
#include "widgets/notifications/glass_notification_banner.h"

#include "logging/logger.h"
#include "widgets/backdrop_blur.h"
#include "widgets/elided_text.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass_painting.h"
#include "widgets/notifications/icon_painter.h"
#include "widgets/notifications/notification_styles.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// The close target is the 14 px cross plus 4 px on each side, 22 px in all. Everything in a row
// except the text adds up to 12 + 16 + 8 + 4 + 22 + 12 = 74 px.
constexpr double kPadH = 12, kPadV = 10, kIcon = 16, kGap = 8, kCloseGap = 4, kClose = 14, kCloseTap = 4;
constexpr double kLineHeight = 1.3;
constexpr int kMaxLines = 3;

}  // namespace

GlassNotificationBanner::GlassNotificationBanner(std::shared_ptr<const AppNotification> toast,
                                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), _toast(std::move(toast)), _onDismiss(std::move(onDismiss)) {
  installGlassAccessibility();
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(false);
  _tokens = DesignTokens::dark();
  _animation.setStartValue(0.0);
  _animation.setEndValue(1.0);
  _animation.setDuration(kEnterMs);
  connect(&_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { _applyProgress(v.toDouble()); });
  // The entrance ends here too, so `_closing` tells the two apart. The callback is moved out and
  // cleared before it runs: dismissing can lead the host to call `abandon`, which would otherwise
  // destroy the function while it executes.
  connect(&_animation, &QVariantAnimation::finished, this, [this] {
    if (!_closing || !_onDismiss) return;
    auto dismiss = std::move(_onDismiss);
    _onDismiss = nullptr;
    try {
      dismiss();
    } catch (const std::exception& e) {
      AppLogger::instance().w(QStringLiteral("⚠️ toast dismiss failed"), std::nullopt, QString::fromUtf8(e.what()));
    }
  });
  // One turn per second without end; each step only asks for a repaint, and `paintEvent` reads the
  // angle.
  if (_toast && _toast->type == AppNotifyType::loading) {
    _spinner.setStartValue(0.0);
    _spinner.setEndValue(360.0);
    _spinner.setDuration(1000);
    _spinner.setLoopCount(-1);
    connect(&_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _spinner.start();
  }
  _animation.start();
  if (_toast) setAccessibleName(_toast->message);
  _keys = new PaintedControlFocus(this, this);
  _keys->setDismiss([this] { close(); });
}

int GlassNotificationBanner::paintedControlCount() const { return _toast && _toast->actionLabel ? 2 : 1; }

// Index 0 is the close cross and any other index is the action, whose rectangle is widened so that
// the focus ring does not touch the text.
PaintedControl GlassNotificationBanner::paintedControl(int index) const {
  const Layout l = _layout();
  PaintedControl c;
  if (index == 0) {
    c.name = QStringLiteral("Закрыть");
    c.rect = l.close;
    c.radius = l.close.height() / 2;
  } else {
    c.name = _toast && _toast->actionLabel ? *_toast->actionLabel : QString();
    c.rect = l.action.adjusted(-4, -3, 4, 3);
    c.radius = 6;
  }
  // Once the exit has begun the controls are reported as disabled.
  c.enabled = !_closing;
  return c;
}

void GlassNotificationBanner::activatePaintedControl(int index) {
  if (index == 0) {
    close();
  } else if (index == 1) {
    _runAction();
  }
}

int GlassNotificationBanner::focusedPaintedControl() const { return _keys ? _keys->current() : -1; }

void GlassNotificationBanner::_runAction() {
  if (_toast && _toast->action) {
    try {
      _toast->action();
    } catch (const std::exception& e) {
      AppLogger::instance().w(QStringLiteral("⚠️ toast action failed"), std::nullopt, QString::fromUtf8(e.what()));
    }
  }
  // Closes even after an action that threw a standard exception, so a failing action does not
  // leave the toast up.
  close();
}

void GlassNotificationBanner::setTheme(const AppTheme& theme, const DesignTokens& tokens) {
  _theme = theme;
  _tokens = tokens;
  update();
  // A hidden banner needs no capture now; `showEvent` queues one.
  if (isVisible()) _scheduleBackdrop();
}

QFont GlassNotificationBanner::_messageFont() const {
  QFont f = font();
  f.setPixelSize(12);
  f.setWeight(QFont::Medium);
  return f;
}

QFont GlassNotificationBanner::_actionFont() const {
  QFont f = font();
  f.setPixelSize(11);
  f.setWeight(QFont::DemiBold);
  return f;
}

QColor GlassNotificationBanner::_typeColor() const {
  return NotificationStyles::toastColor(_toast ? _toast->type : AppNotifyType::info, _tokens);
}

// Measures the card without touching the widget, so the host can call it before resizing. The
// horizontal sum has to match the one in `_layout`, or the text would wrap differently from what
// was measured here.
QSizeF GlassNotificationBanner::cardSize(double availableWidth) const {
  const double chrome = kPadH + kIcon + kGap + kCloseGap + kClose + 2 * kCloseTap + kPadH;
  const QString message = _toast ? _toast->message : QString();
  double content = ElidedText::naturalWidth(message, _messageFont());
  if (_toast && _toast->actionLabel)
    content = std::max(content, ElidedText::naturalWidth(*_toast->actionLabel, _actionFont()));
  const double room = std::max(0.0, availableWidth - kMarginLeft - kMarginRight);
  // Content 100 wide gives 174, raised to 200; content 400 gives 474, cut to 320. In a window 350
  // wide the margins leave 278, which caps the card. The minimum wins over the margins: a window
  // of 250 leaves 178, yet the card stays at 200.
  const double width =
      std::min(std::clamp(std::ceil(content + chrome), kMinWidth, kMaxWidth), std::max(room, kMinWidth));
  const double textWidth = width - chrome;
  // An empty message still counts as one line.
  const int lineCount = std::max<int>(1, ElidedText::lines(message, _messageFont(), textWidth, kMaxLines).size());
  double textHeight = lineCount * 12 * kLineHeight;
  if (_toast && _toast->actionLabel) textHeight += 4 + 11 * kLineHeight;
  // The close target sets the minimum: one line is 15.6 px, less than 22, so the card is 42 high.
  // Three lines take 46.8 and give 67; one line with an action label takes 33.9 and gives 54.
  const double height = kPadV + std::max(textHeight, std::max(kIcon, kClose + 2 * kCloseTap)) + kPadV;
  return {width, std::ceil(height)};
}

GlassNotificationBanner::Layout GlassNotificationBanner::_layout() const {
  Layout l;
  l.card = QRectF(rect()).adjusted(kShadowPad, kShadowPad, -kShadowPad, -kShadowPad);
  const double chrome = kPadH + kIcon + kGap + kCloseGap + kClose + 2 * kCloseTap + kPadH;
  // Kept at 1 or more, since the widget may not have its real size yet.
  const double textWidth = std::max(1.0, l.card.width() - chrome);
  l.lines = ElidedText::lines(_toast ? _toast->message : QString(), _messageFont(), textWidth, kMaxLines);
  const double top = l.card.top() + kPadV;
  l.icon = QRectF(l.card.left() + kPadH, top + 1, kIcon, kIcon);
  l.text = QRectF(l.icon.right() + kGap, top, textWidth, l.lines.size() * 12 * kLineHeight);
  // Without a label the action rectangle stays null, which `mouseReleaseEvent` relies on.
  if (_toast && _toast->actionLabel) {
    const double w = ElidedText::naturalWidth(*_toast->actionLabel, _actionFont());
    l.action = QRectF(l.text.left(), l.text.bottom() + 4, std::min(w + 2, textWidth), 11 * kLineHeight);
  }
  // Shifted up by the tap margin so that the cross itself, not its larger target, lines up with
  // the icon's top.
  l.close = QRectF(l.text.right() + kCloseGap, top - kCloseTap + 1, kClose + 2 * kCloseTap, kClose + 2 * kCloseTap);
  return l;
}

void GlassNotificationBanner::setRestPosition(const QPoint& topLeft) {
  _rest = topLeft;
  _applyProgress(_progress);
}

// Runs on each animation step and on a new rest position. With a width of 240, v = 0 puts the
// widget 240 px to the right of its rest and v = 0.5 puts it 30 px away.
void GlassNotificationBanner::_applyProgress(double v) {
  _progress = v;
  // Slide along ease-out-cubic from one banner width to the right; fade along ease-in.
  const double slide = 1.0 - std::pow(1.0 - v, 3.0);
  const int dx = static_cast<int>(std::lround((1.0 - slide) * width()));
  move(_rest + QPoint(dx, 0));
  update();
}

// `_closing` is set before the animation changes, because it makes the finished handler dismiss
// and keeps later calls from restarting the exit. Running backwards reuses the entrance curves.
void GlassNotificationBanner::close() {
  if (_closing) return;
  _closing = true;
  _animation.stop();
  _animation.setDuration(kExitMs);
  _animation.setDirection(QAbstractAnimation::Backward);
  _animation.setCurrentTime(static_cast<int>(std::lround(_progress * kExitMs)));
  _animation.start();
}

void GlassNotificationBanner::abandon() {
  // Cleared before the stop, so a finished signal raised by stopping finds nothing to call.
  _onDismiss = nullptr;
  _animation.stop();
  _spinner.stop();
}

void GlassNotificationBanner::endHorizontalDrag(double velocityPxPerSecond) {
  if (isDismissingSwipe(velocityPxPerSecond)) close();
}

void GlassNotificationBanner::mousePressEvent(QMouseEvent* event) {
  // Global positions are used because the widget itself moves during its slide, which would
  // distort local ones.
  _pressPos = _lastPos = event->globalPosition();
  _lastMoveTimer.start();
  _velocity = 0.0;
  _dragging = false;
  event->accept();
}

void GlassNotificationBanner::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->globalPosition();
  // At least 1 ms, so two events within the same millisecond do not divide by zero. A move of 5 px
  // in 10 ms gives 500 px/s.
  const double dt = std::max<qint64>(1, _lastMoveTimer.restart()) / 1000.0;
  _velocity = (pos.x() - _lastPos.x()) / dt;
  _lastPos = pos;
  // More than 6 px sideways turns the press into a drag, and moving back does not undo that.
  // Vertical movement does not count.
  if (std::abs(pos.x() - _pressPos.x()) > 6) _dragging = true;
  event->accept();
}

void GlassNotificationBanner::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (_dragging) {
    // A pause before letting go ends the swipe's momentum.
    const double velocity = _lastMoveTimer.elapsed() > 100 ? 0.0 : _velocity;
    _dragging = false;
    // A drag never counts as a tap, even when it ends over the cross or the label.
    endHorizontalDrag(velocity);
    return;
  }
  const Layout l = _layout();
  const QPointF at = event->position();
  if (l.close.contains(at)) {
    close();
  } else if (!l.action.isNull() && l.action.adjusted(-4, -4, 4, 4).contains(at)) {
    _runAction();
  }
}

void GlassNotificationBanner::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Q_EMIT geometryChangedForMask();
  // The slide crops the blurred copy taken for the whole band; it takes no new one. At rest the
  // copy is taken again once, so it shows what lies behind by then.
  if (isEntranceFinished()) _scheduleBackdrop();
}

void GlassNotificationBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Q_EMIT geometryChangedForMask();
  _scheduleBackdrop();
}

void GlassNotificationBanner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _scheduleBackdrop();
  // Announced like a live region; the focus stays where the person is typing.
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

// Requests made before the timer fires share one capture. The timer lets pending geometry changes
// settle first, and `this` as its context drops the call if the banner is destroyed.
void GlassNotificationBanner::_scheduleBackdrop() {
  if (_backdropQueued) return;
  _backdropQueued = true;
  QTimer::singleShot(0, this, [this] {
    // Reset before the visibility check, so a banner hidden in the meantime can queue again when
    // it is shown.
    _backdropQueued = false;
    if (!isVisible()) return;
    // The band the toast slides through: its parent's area (or its own without one).
    QWidget* root = window();
    const QWidget* band = parentWidget() ? parentWidget() : this;
    _backdropArea = QRect(band->mapTo(root, QPoint(0, 0)), band->size());
    _backdrop = BackdropBlur::captureArea(root, _backdropArea, NotificationStyles::kToastBlurSigma);
    update();
  });
}

void GlassNotificationBanner::paintEvent(QPaintEvent*) {
  // Painting nothing during a capture keeps the toast out of its own backdrop.
  if (BackdropBlur::isCapturing() || !_toast) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The fade lags behind the slide: at half progress the opacity is 0.25.
  p.setOpacity(std::clamp(_progress * _progress, 0.0, 1.0));  // ease-in fade
  const Layout l = _layout();
  const bool dark = _theme.isDark();
  const QColor typeColor = _typeColor();
  const double radius = NotificationStyles::kToastRadius;
  // Shadows below and the card above the backdrop are painted once per size and theme; a frame of
  // the slide copies both and crops the blurred band between them.
  QString key = QStringLiteral("%1x%2/%3/%4").arg(width()).arg(height()).arg(dark ? 1 : 0).arg(typeColor.rgba(), 0, 16);
  for (const QColor& c : NotificationStyles::toastSurface(_theme).colors)
    key += QStringLiteral("/%1").arg(c.rgba(), 0, 16);
  _shadowLayer.paint(p, rect(), key, [&](QPainter& lp) {
    for (const ShadowSpec& s : NotificationStyles::toastShadows(typeColor, dark)) {
      GlassPainting::paintShadow(lp, l.card, radius, s);
    }
  });
  // Converts the captured area from window to widget coordinates. With the area at (0, 42) and the
  // banner at (734, 50) the origin is (-734, -8), so the image stays fixed to the window while the
  // card slides across it.
  const QPointF origin = QPointF(_backdropArea.topLeft() - mapTo(window(), QPoint(0, 0)));
  GlassPainting::paintBackdrop(p, l.card, radius, _backdrop, origin);
  _cardLayer.paint(p, rect(), key, [&](QPainter& lp) { _paintCard(lp, l); });

  if (_toast->type == AppNotifyType::loading) {
    p.save();
    p.setPen(QPen(typeColor, 1.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF arc = l.icon.adjusted(1, 1, -1, -1);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated start turns
    // the 270 degree arc clockwise.
    p.drawArc(arc, static_cast<int>(-_spinner.currentValue().toDouble() * 16), 270 * 16);
    p.restore();
  }
  // The focus ring does not take part in the fade.
  p.setOpacity(1.0);
  _keys->paintRing(p, _tokens.colors, dark);
}

// Its result is cached, so nothing that changes between frames belongs here; that is why the
// spinner is drawn in `paintEvent`.
void GlassNotificationBanner::_paintCard(QPainter& p, const Layout& l) const {
  const bool dark = _theme.isDark();
  const QColor typeColor = _typeColor();
  const double radius = NotificationStyles::kToastRadius;
  QPainterPath shape;
  shape.addRoundedRect(l.card, radius, radius);
  p.fillPath(shape, GlassPainting::toGradient(NotificationStyles::toastSurface(_theme), l.card));
  const BorderSpec border = NotificationStyles::toastBorder(typeColor, dark);
  p.setPen(QPen(border.color, border.width));
  p.drawRoundedRect(l.card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

  if (_toast->type != AppNotifyType::loading) {
    const IconPainter::Shape shapeKind = _toast->type == AppNotifyType::success   ? IconPainter::Shape::success
                                         : _toast->type == AppNotifyType::error   ? IconPainter::Shape::error
                                         : _toast->type == AppNotifyType::warning ? IconPainter::Shape::warning
                                                                                  : IconPainter::Shape::info;
    IconPainter::paint(p, shapeKind, l.icon, typeColor);
  }

  p.setFont(_messageFont());
  p.setPen(NotificationStyles::toastText(dark));
  const double lineH = 12 * kLineHeight;
  for (int i = 0; i < l.lines.size(); ++i) {
    p.drawText(QRectF(l.text.left(), l.text.top() + i * lineH, l.text.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
               l.lines[i]);
  }
  if (_toast->actionLabel) {
    p.setFont(_actionFont());
    p.setPen(typeColor);
    p.drawText(l.action, Qt::AlignLeft | Qt::AlignVCenter, *_toast->actionLabel);
  }
  // Takes the tap margin off again, back to the 14 px cross.
  IconPainter::paint(p, IconPainter::Shape::close, l.close.adjusted(kCloseTap, kCloseTap, -kCloseTap, -kCloseTap),
                     NotificationStyles::toastClose(dark));
}

}  // namespace tamrix
