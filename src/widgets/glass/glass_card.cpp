/*
 * Makes a glass panel tappable. A mouse tap runs the action from the release handler, a key or an
 * accessibility press through `_runTap`, and both log a std::exception instead of letting it out.
 * The held state drives `_press`, whose value becomes the scale set by PressScaleEffect. Colours
 * are pushed into the container by `_applyLook`, which therefore has to run again whenever the
 * style or the highlight may have changed.
 */
#include "widgets/glass/glass_card.h"

#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/controls/press_scale_effect.h"
#include "widgets/glass/glass_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tamrix {

GlassCard::GlassCard(QWidget* parent) : GlassContainer(parent), _press(new QVariantAnimation(this)) {
  setBlurStrength(15);
  setPadding(QMargins(16, 16, 16, 16));
  connect(_press, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _pressValue = v.toDouble();
    PressScaleEffect::apply(this, currentScale());
  });
  _applyLook();
  installGlassAccessibility();
  GlassKeyActivation::install(this, [this] { _runTap(); });
  // A new card has no action, so it starts outside the Tab chain until `setOnTap` gives it one.
  setFocusPolicy(Qt::NoFocus);
}

// An empty function turns the card back into a plain panel: arrow cursor, no Tab stop, and the
// Grouping role through `isTappable`.
void GlassCard::setOnTap(std::function<void()> onTap) {
  _onTap = std::move(onTap);
  setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(_onTap ? Qt::TabFocus : Qt::NoFocus);
}

QAccessible::Role GlassCard::paintedHostRole() const {
  return isTappable() ? QAccessible::Button : QAccessible::Grouping;
}

// An explicit accessible name wins. Otherwise the non-empty texts at any depth below the card are
// joined: "Inbox" and "3 new" read as "Inbox. 3 new".
QString GlassCard::paintedHostName() const {
  if (!accessibleName().isEmpty()) return accessibleName();
  QStringList texts;
  for (const GlassText* t : findChildren<GlassText*>()) {
    if (!t->text().isEmpty()) texts << t->text();
  }
  return texts.join(QStringLiteral(". "));
}

void GlassCard::_runTap() {
  // Key activation is installed on cards without an action too, and calling an empty std::function
  // would throw.
  if (!_onTap) return;
  try {
    _onTap();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ GlassCard: tap action failed"), QString::fromUtf8(e.what()));
  }
}

void GlassCard::paintEvent(QPaintEvent* event) {
  // The base call opens and closes its own painter before the one below starts, since a widget
  // takes one painter at a time. Painting the ring second also puts it on top of the panel.
  GlassContainer::paintEvent(event);
  if (!GlassFocusRing::isShown(this)) return;
  QPainter p(this);
  GlassFocusRing::paintFor(p, this, panelRect(), effectiveRadius());
}

void GlassCard::setHighlighted(bool highlighted) {
  _highlighted = highlighted;
  _applyLook();
}

void GlassCard::changeEvent(QEvent* event) {
  // The look comes from the nearest theme host above; a card built before its tree reached the
  // host, or whose host changed style, takes it again here.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange) _applyLook();
  GlassContainer::changeEvent(event);
}

void GlassCard::showEvent(QShowEvent* event) {
  // By the time it is shown the card's whole chain of parents is in place.
  _applyLook();
  GlassContainer::showEvent(event);
}

void GlassCard::_applyLook() {
  const GlassStyle& s = glassStyleOf(this);
  setFillOpacity(_highlighted ? 0.25 : 0.15);
  if (_highlighted) {
    setFillColors(std::make_pair(withAlpha(s.scheme.primary, 0.15), withAlpha(s.scheme.primary, 0.06)));
    setBorder(GlassBorder{withAlpha(s.scheme.primary, 0.45), 1.5});
  } else {
    setFillColors(std::make_pair(withAlpha(s.scheme.surface, 0.8), withAlpha(s.scheme.surface, 0.4)));
    // No border of its own means the container draws the theme's outline.
    setBorder(std::nullopt);
  }
}

void GlassCard::_animateTo(double target, int ms) {
  _press->stop();
  const int duration = glassStyleOf(this).duration(ms);
  if (duration <= 0) {
    _pressValue = target;
    PressScaleEffect::apply(this, currentScale());
    return;
  }
  // Starting from the current value keeps the card from jumping when it is let go halfway through
  // the shrink.
  _press->setStartValue(_pressValue);
  _press->setEndValue(target);
  // Scale the duration to the distance left, so a quick release springs back in proportion.
  _press->setDuration(std::max(1, int(ms * std::abs(target - _pressValue))));
  _press->start();
}

void GlassCard::mousePressEvent(QMouseEvent* event) {
  if (!_onTap || event->button() != Qt::LeftButton) return GlassContainer::mousePressEvent(event);
  _pressed = true;
  _animateTo(1.0, glassStyleOf(this).cardPressInMs);
  event->accept();
}

void GlassCard::mouseMoveEvent(QMouseEvent* event) {
  // Clearing `_pressed` is final for this press: dragging back in does not arm it again, and the
  // release then goes to the base class.
  if (_pressed && !rect().contains(event->position().toPoint())) {
    // The pointer left: not a tap any more.
    _pressed = false;
    _animateTo(0.0, glassStyleOf(this).cardPressOutMs);
  }
  GlassContainer::mouseMoveEvent(event);
}

void GlassCard::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed) return GlassContainer::mouseReleaseEvent(event);
  // The press is ended and the way back started before the action runs, so the card's state is
  // settled whatever the action does or throws.
  _pressed = false;
  _animateTo(0.0, glassStyleOf(this).cardPressOutMs);
  event->accept();
  // The position is tested again because a release can carry a point that no move event reported.
  if (!rect().contains(event->position().toPoint()) || !_onTap) return;
  try {
    _onTap();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ GlassCard: tap action failed"), QString::fromUtf8(e.what()));
  }
}

}  // namespace tamrix
