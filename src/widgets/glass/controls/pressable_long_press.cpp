/*
 * A left press starts two things side by side: an animation of `_value` towards 1, which sets the
 * scale, and a single-shot timer that runs the action. Letting go or moving too far goes through
 * `_release`, which stops the timer and animates back to 0. Running the action does not end the
 * press, so the content stays shrunk until then.
 */
#include "widgets/glass/controls/pressable_long_press.h"

#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/controls/press_scale_effect.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace tamrix {

PressableLongPress::PressableLongPress(QWidget* child, std::function<void()> onLongPress, QWidget* parent, Clock& clock)
    : QWidget(parent),
      _child(child),
      _onLongPress(std::move(onLongPress)),
      _holdTimer(clock.createTimer(this)),
      _anim(new QVariantAnimation(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  _holdTimer->setSingleShot(true);
  connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _value = v.toDouble();
    PressScaleEffect::apply(this, scaleFor(_value));
  });
  connect(_holdTimer, &ClockTimer::timeout, this, [this] {
    if (!_pressed || !_onLongPress) return;
    // Qt does not support exceptions leaving a slot, so a failing action is logged here.
    try {
      _onLongPress();
    } catch (const std::exception& e) {
      AppLogger::instance().e(QStringLiteral("❌ PressableLongPress: action failed"), QString::fromUtf8(e.what()));
    }
  });
}

double PressableLongPress::scaleFor(double v) {
  const double t = std::clamp(v, 0.0, 1.0);
  // Cubic ease-out: v = 0.5 gives 1 - 0.125 = 0.875, a scale of 0.965.
  const double eased = 1 - std::pow(1 - t, 3);
  return 1 - 0.04 * eased;
}

void PressableLongPress::_animateTo(double target, int ms) {
  _anim->stop();
  const int duration = glassStyleOf(this).duration(ms);
  // A style that yields no duration makes the value jump straight to its target.
  if (duration <= 0) {
    _value = target;
    PressScaleEffect::apply(this, scaleFor(_value));
    return;
  }
  _anim->setStartValue(_value);
  _anim->setEndValue(target);
  // The time follows the distance left: from 0.5 back to 0, a duration of 120 ms becomes 60. The
  // floor of 1 covers a start already at the target.
  _anim->setDuration(std::max(1, int(duration * std::abs(target - _value))));
  _anim->start();
}

void PressableLongPress::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pressed = true;
  _pressPos = event->position().toPoint();
  const GlassStyle& s = glassStyleOf(this);
  _animateTo(1.0, s.longPressInMs);
  _holdTimer->start(std::chrono::milliseconds(s.longPressDelayMs));
  event->accept();
}

// The distance is the sum of both axes: 8 across and 5 down make 13 and cancel, while a sum of 12
// still holds.
void PressableLongPress::mouseMoveEvent(QMouseEvent* event) {
  // Moving away cancels the long press, as a drag would.
  if (_pressed && (event->position().toPoint() - _pressPos).manhattanLength() > 12) _release();
  QWidget::mouseMoveEvent(event);
}

void PressableLongPress::mouseReleaseEvent(QMouseEvent* event) {
  if (_pressed) _release();
  event->accept();
}

void PressableLongPress::_release() {
  _pressed = false;
  _holdTimer->stop();
  _animateTo(0.0, glassStyleOf(this).longPressOutMs);
}

}  // namespace tamrix
