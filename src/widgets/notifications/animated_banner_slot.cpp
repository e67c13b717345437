/*
 * Plays the entrance of one banner inside its slot: a single progress value from 0 to 1 drives
 * both the offset and the opacity. Resizing applies the same progress again, so a slot laid out in
 * the middle of the entrance keeps its place in it.
 */
#include "widgets/notifications/animated_banner_slot.h"

#include "widgets/notifications/in_app_notification_banner.h"

#include <cmath>

namespace tamrix {

AnimatedBannerSlot::AnimatedBannerSlot(InAppNotificationBanner* banner, bool reducedMotion, QWidget* parent)
    : QWidget(parent), _banner(banner) {
  _banner->setParent(this);
  _animation.setStartValue(0.0);
  _animation.setEndValue(1.0);
  _animation.setDuration(reducedMotion ? 0 : kDurationMs);
  connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _apply(v.toDouble()); });
  if (reducedMotion) {
    _apply(1.0);
  } else {
    _apply(0.0);
    _animation.start();
  }
}

int AnimatedBannerSlot::heightForWidth(int width) const { return _banner->heightForWidth(width); }

void AnimatedBannerSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _apply(_progress);
}

void AnimatedBannerSlot::_apply(double v) {
  _progress = v;
  const double slide = 1.0 - std::pow(1.0 - v, 3.0);  // ease-out-cubic
  const double fade = 1.0 - (1.0 - v) * (1.0 - v);    // ease-out
  const int h = _banner->heightForWidth(width());
  // With h = 100 the banner starts at y = 120; at v = 0.5 slide is 0.875, so y = 15, with fade at
  // 0.75.
  _banner->setGeometry(0, static_cast<int>(std::lround(1.2 * h * (1.0 - slide))), width(), h);
  _banner->setFadeOpacity(fade);
}

}  // namespace tamrix
