/*
 * Keeps one slot per active banner in step with the service and places the slots as a column at
 * the bottom of the parent. Each change of the service runs `_sync`, which drops and adds slots,
 * fits the messages and moves `_height` towards `_targetHeight`; each animation step then runs
 * `_relayout`. `_height` is the column's present height, which may lag behind its content. As an
 * overlay the host sets its own geometry; as a strip it only reports size hints and lets the
 * layout place it. What a banner asks for goes back through `_intents`.
 */
#include "widgets/notifications/in_app_notification_host.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "providers/performance_settings_provider.h"
#include "services/notifications/in_app_notification_service.h"
#include "widgets/notifications/animated_banner_slot.h"
#include "widgets/notifications/in_app_notification_banner.h"
#include "widgets/theme/theme_animator.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace tamrix {

InAppNotificationHost::InAppNotificationHost(InAppNotificationService& service, ThemeAnimator& theme,
                                             PerformanceSettingsProvider* performance, QWidget* parent)
    : QWidget(parent), _service(service), _intents(service), _theme(theme), _performance(performance) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // The host's place and width depend on the parent, so it has to see the parent's resizes;
  // `eventFilter` handles them.
  if (parent) parent->installEventFilter(this);
  _heightAnimation.setDuration(kResizeMs);
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
  _heightAnimation.setEasingCurve(curve);
  connect(&_heightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _height = v.toDouble();
    _relayout();
  });
  connect(&_service, &InAppNotificationService::changed, this, &InAppNotificationHost::_sync);
  connect(&_theme, &ThemeAnimator::changed, this, &InAppNotificationHost::_applyTheme);
  // Picks up banners that were active before the host existed, as no signal will come for them.
  _sync();
}

void InAppNotificationHost::setRouteOpener(std::function<void(const QString&)> openRoute) {
  _intents.setRouteOpener(std::move(openRoute));
}

// Null for an unknown id and also for a slot that has been destroyed, so callers check the result.
AnimatedBannerSlot* InAppNotificationHost::slotFor(const QString& id) const {
  const auto it = _slots.find(id);
  return it == _slots.end() ? nullptr : it->second.data();
}

// Asked anew at each sync, so a changed setting counts from the next change of banners. A missing
// or destroyed provider means full motion.
bool InAppNotificationHost::_reducedMotion() const {
  return _performance ? _performance->effectiveReduceAnimations() : false;
}

void InAppNotificationHost::setTakesRoom(bool takesRoom) {
  if (takesRoom == _takesRoom) return;
  _takesRoom = takesRoom;
  // In a strip the background behind the banners is the window's, painted here.
  setAttribute(Qt::WA_TranslucentBackground, !takesRoom);
  setAttribute(Qt::WA_NoSystemBackground, !takesRoom);
  setSizePolicy(QSizePolicy::Preferred, takesRoom ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  // Line limits come first, because the target height depends on how the messages wrap. The switch
  // takes effect at once, without animation.
  _fitToWindow();
  _height = _targetHeight();
  _heightAnimation.stop();
  _relayout();
}

// An empty column asks for 0, not 12, so no gap stays under the content; a column of 162 asks for
// 174.
int InAppNotificationHost::_stripHeight() const {
  const int column = static_cast<int>(std::lround(_height));
  return column > 0 ? column + kBottomOffset : 0;
}

QSize InAppNotificationHost::sizeHint() const {
  if (!_takesRoom) return QWidget::sizeHint();
  return {_columnWidth(), _stripHeight()};
}

// Width 0 lets the window get narrower than the banners would like, while the height is the full
// strip, so a layout does not squeeze it.
QSize InAppNotificationHost::minimumSizeHint() const {
  if (!_takesRoom) return QWidget::minimumSizeHint();
  return {0, _stripHeight()};
}

void InAppNotificationHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!_takesRoom) return;
  // A new width wraps the banners' texts anew: the column takes its new height at once.
  if (event->size().width() != event->oldSize().width()) {
    // Only for a new width: the strip's height changes with each step of its own animation, and
    // stopping here on those would end the animation at its first step.
    _heightAnimation.stop();
    const int before = _stripHeight();
    _fitToWindow();
    _height = _targetHeight();
    if (_stripHeight() != before) updateGeometry();
  }
  _relayout();
}

void InAppNotificationHost::paintEvent(QPaintEvent* event) {
  if (!_takesRoom) return QWidget::paintEvent(event);
  QPainter p(this);
  p.fillRect(rect(), glassStyleOf(this).scheme.surface);
}

int InAppNotificationHost::_columnWidth() const {
  if (_takesRoom) return width() > 0 ? width() : (parentWidget() ? parentWidget()->width() : 0);
  QWidget* host = parentWidget();
  return host ? host->width() : width();
}

// Tries the longest messages first, so a window that grows gives lines back. A parent 600 px high
// leaves 0.4 * 600 - 12 = 228 px for the column. One limit applies to all the banners, and one
// line is the floor.
void InAppNotificationHost::_fitToWindow() {
  if (!_takesRoom || !parentWidget()) return;
  const int width = _columnWidth();
  const double room = kMaxWindowShare * parentWidget()->height() - kBottomOffset;
  for (int lines = InAppNotificationBanner::kMaxMessageLines; lines >= 1; --lines) {
    int total = 0;
    for (const auto& [id, slot] : _slots) {
      if (!slot) continue;
      slot->banner()->setMessageLineLimit(lines);
      total += slot->heightForWidth(width) + kSpacing;
    }
    if (total <= room) return;
  }
}

bool InAppNotificationHost::eventFilter(QObject* watched, QEvent* event) {
  if (_takesRoom && watched == parentWidget() && event->type() == QEvent::Resize) {
    // A window of another height may leave the banners more or fewer lines.
    const int before = _stripHeight();
    // The strip's own `resizeEvent` refits only on a new width, so a window that changes just its
    // height is handled here.
    _fitToWindow();
    _height = _targetHeight();
    _heightAnimation.stop();
    if (_stripHeight() != before) updateGeometry();
    _relayout();
    return QWidget::eventFilter(watched, event);
  }
  if (!_takesRoom && watched == parentWidget() && event->type() == QEvent::Resize) {
    _height = _targetHeight();
    _heightAnimation.stop();
    _relayout();
  }
  return QWidget::eventFilter(watched, event);
}

void InAppNotificationHost::_sync() {
  const auto& active = _service.active();
  // Slots of banners that left go at once.
  for (auto it = _slots.begin(); it != _slots.end();) {
    const bool stillActive =
        std::any_of(active.begin(), active.end(), [&](const auto& p) { return p.id == it->first; });
    // An active banner whose slot has been destroyed is dropped as well, so the loop below builds
    // it a new one.
    if (stillActive && it->second) {
      ++it;
      continue;
    }
    if (it->second) {
      it->second->hide();
      // This can run inside a signal of the very banner that leaves, for example from its mouse
      // release. Hiding it now and deleting it later lets that handler finish on a living object.
      it->second->deleteLater();
    }
    it = _slots.erase(it);
  }
  const bool reduced = _reducedMotion();
  for (const auto& payload : active) {
    if (_slots.contains(payload.id)) continue;
    auto* banner = new InAppNotificationBanner(payload);
    banner->setTheme(_theme.theme());
    // The banner's intents go to the service through the adapter; queued never: a test or a
    // keyboard path that asks for an action sees it done when the call returns.
    connect(banner, &InAppNotificationBanner::dismissRequested, this,
            [this](const QString& id) { _intents.dismiss(id); });
    connect(banner, &InAppNotificationBanner::actionRequested, this,
            [this](const QString& id, int index) { _intents.runAction(id, index); });
    auto* slot = new AnimatedBannerSlot(banner, reduced, this);
    slot->setObjectName(QStringLiteral("in_app_banner_") + payload.id);
    _slots[payload.id] = slot;
    slot->show();
  }
  // After slots have come and gone and before the target is taken, as both change the heights.
  _fitToWindow();
  const double target = _targetHeight();
  if (reduced) {
    _heightAnimation.stop();
    _height = target;
  } else if (std::abs(target - _height) > 0.5) {
    _heightAnimation.stop();
    // Starts from the present height, not the former goal: if a second banner arrives when the
    // column has grown to 80 of 162, it goes on from 80 without a jump.
    _heightAnimation.setStartValue(_height);
    _heightAnimation.setEndValue(target);
    _heightAnimation.start();
  }
  // After the last banner has left, the host stays visible while the column shrinks; `_relayout`
  // hides it once the height reaches zero.
  setVisible(!active.empty() || _height > 0.5);
  _relayout();
  if (isVisible() && !_takesRoom) raise();
}

int InAppNotificationHost::_targetHeight() const {
  const int width = _columnWidth();
  int total = 0;
  for (const auto& payload : _service.active()) {
    if (AnimatedBannerSlot* slot = slotFor(payload.id)) total += slot->heightForWidth(width) + kSpacing;
  }
  return total;
}

void InAppNotificationHost::_relayout() {
  QWidget* host = parentWidget();
  if (!host) return;
  const int width = _columnWidth();
  const int height = static_cast<int>(std::lround(_height));
  if (_takesRoom) {
    // The layout gives the strip its place; it is asked again whenever the column's height moves.
    if (this->height() != _stripHeight()) updateGeometry();
  } else {
    // With a parent 600 px high and a column of 162, the top lies at 600 - 12 - 162 = 426.
    setGeometry(0, host->height() - kBottomOffset - height, width, height);
  }
  // Anchored at the bottom: while the column grows, the content sits against the bottom edge.
  int total = 0;
  for (const auto& payload : _service.active()) {
    if (AnimatedBannerSlot* slot = slotFor(payload.id)) total += slot->heightForWidth(width) + kSpacing;
  }
  // Negative while the column grows: at height 100 with 162 of content the first slot starts at
  // -62, so its top is clipped and the last slot ends on the column's bottom edge.
  int y = height - total;
  // Goes by the service's list, since `_slots` is sorted by id and would give the wrong order.
  for (const auto& payload : _service.active()) {
    AnimatedBannerSlot* slot = slotFor(payload.id);
    if (!slot) continue;
    const int h = slot->heightForWidth(width);
    slot->setGeometry(0, y, width, h);
    y += h + kSpacing;
  }
  if (_service.active().empty() && height <= 0) hide();
}

void InAppNotificationHost::_applyTheme() {
  // Covers the banners already shown; new ones get the theme when `_sync` creates them.
  for (auto& [id, slot] : _slots) {
    if (slot) slot->banner()->setTheme(_theme.theme());
  }
}

}  // namespace tamrix
