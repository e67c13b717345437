/*
 * Draws a round call button and derives its size, spinner and caption from a few stored fields and
 * the scale of the current glass style. `setState` stores a new state and then brings the enabled
 * flag, the spinner and the layout into line with it. `circleRect` is the one source of the
 * circle's geometry, so the painted circle, the focus ring and the spinner's repaint area agree. A
 * label font size of zero or less drops the caption from both `sizeHint` and `paintEvent`.
 */
#include "widgets/glass/call_control_button.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tamrix {

CallControlButton::CallControlButton(Look look, CallIcon icon, const QString& caption, QWidget* parent)
    : QAbstractButton(parent), _look(look), _icon(icon) {
  setText(caption);
  setAccessibleName(caption);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // `install` sets the focus policy again, to `Qt::TabFocus`, so that is the policy the button
  // keeps. Setting `Qt::StrongFocus` after this call would bring back focus by click.
  GlassKeyActivation::install(this);
}

double CallControlButton::_scale() const { return glassStyleOf(this).buttonScale; }

void CallControlButton::setState(CallIcon icon, const QString& caption, bool active, bool loading) {
  // Calls that change nothing end here, so repeating them costs neither a layout pass nor a
  // repaint.
  if (_icon == icon && text() == caption && _active == active && _loading == loading) return;
  const bool captionChanged = text() != caption;
  _icon = icon;
  _active = active;
  _loading = loading;
  setText(caption);
  setAccessibleName(caption);
  setEnabled(!loading);
  _syncSpinner();
  if (captionChanged) updateGeometry();
  update();
}

void CallControlButton::setSizes(const Sizes& sizes) {
  _sizes = sizes;
  updateGeometry();
  update();
}

void CallControlButton::setGlyphColor(std::optional<QColor> color) {
  _glyph = std::move(color);
  update();
}

QSize CallControlButton::sizeHint() const {
  const double s = _scale();
  // A bare circle (the minimise and hide buttons): the caption is only its accessible name.
  if (_sizes.labelFontSize <= 0) return {int(std::ceil(_sizes.size * s)) + 2, int(std::ceil(_sizes.size * s)) + 2};
  QFont font = this->font();
  font.setPixelSize(int(std::round(_sizes.labelFontSize * s)));
  const QFontMetricsF metrics(font);
  // The width stays between 1 and 1.6 circle diameters. At size 56 and scale 1, a 40 px caption
  // gives 56 and a 200 px one gives 89.6, so the hint is 60 or 94 wide; a caption that does not
  // fit is elided when painted.
  const double width = std::max(_sizes.size * s, std::min(metrics.horizontalAdvance(text()), _sizes.size * s * 1.6));
  return {int(std::ceil(width)) + 4, int(std::ceil(_sizes.size * s + _sizes.labelGap + metrics.height())) + 2};
}

QRectF CallControlButton::circleRect() const {
  const double d = _sizes.size * _scale();
  return QRectF((width() - d) / 2, 1, d, d);
}

void CallControlButton::_syncSpinner() {
  // `setState` on a hidden button starts nothing; `showEvent` calls this again and starts the
  // spinner then. With reduced animations the arc is still painted while loading, standing still
  // at the last `_angle`.
  const bool spin = _loading && isVisible() && !glassStyleOf(this).effectiveReduceAnimations();
  if (!spin) {
    if (_spin) _spin->stop();
    return;
  }
  if (!_spin) {
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(900);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      _angle = value.toDouble();
      update(circleRect().toAlignedRect());
    });
  }
  if (_spin->state() != QAbstractAnimation::Running) _spin->start();
}

void CallControlButton::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  _syncSpinner();
}

void CallControlButton::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  if (_spin) _spin->stop();
}

void CallControlButton::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  const double s = style.buttonScale;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_loading) p.setOpacity(0.6);
  const QRectF circle = circleRect();
  p.setPen(Qt::NoPen);
  QColor glyph = Qt::white;
  switch (_look) {
    case Look::hangup:
      p.setBrush(FixedHues::red());
      break;
    case Look::accept:
      p.setBrush(FixedHues::green());
      break;
    case Look::glass:
      // The call screen is dark in both themes (its backdrop or the video): white glass.
      p.setBrush(withAlpha(Qt::white, _active ? 0.22 : 0.08));
      p.setPen(QPen(withAlpha(Qt::white, 0.18), 1));
      glyph = _active ? QColor(Qt::white) : withAlpha(Qt::white, 0.6);
      break;
  }
  // Runs after the switch because it overrides it: with a colour of its own the glyph stands
  // alone, without the look's fill or border.
  if (_glyph) {
    glyph = *_glyph;
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::NoPen);
  }
  p.drawEllipse(circle);
  if (_loading) {
    const double spinner = _look == Look::accept ? circle.width() * 0.45 : 24 * s;
    const QRectF box(circle.center() - QPointF(spinner / 2, spinner / 2), QSizeF(spinner, spinner));
    p.setPen(QPen(glyph, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
    // therefore turns the arc clockwise: `_angle` 90 gives -1440, and the span of 4320 is three
    // quarters of the circle.
    p.drawArc(box, int(-_angle * 16), 270 * 16);
  } else {
    const double icon = _sizes.iconSize * s;
    paintCallIcon(p, _icon, QRectF(circle.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), glyph);
  }
  if (_sizes.labelFontSize <= 0) {
    // The loading opacity dims the circle, spinner and caption but must not carry over to the
    // focus ring.
    p.setOpacity(1);
    GlassFocusRing::paintFor(p, this, circle, circle.width() / 2);
    return;
  }
  QFont font = this->font();
  font.setPixelSize(int(std::round(_sizes.labelFontSize * s)));
  font.setWeight(QFont::Medium);
  p.setFont(font);
  p.setPen(Qt::white);
  const QRectF label(0, circle.bottom() + _sizes.labelGap, width(), height() - circle.bottom() - _sizes.labelGap);
  p.drawText(label, Qt::AlignHCenter | Qt::AlignTop, QFontMetricsF(font).elidedText(text(), Qt::ElideRight, width()));
  p.setOpacity(1);
  GlassFocusRing::paintFor(p, this, circle, circle.width() / 2);
}

}  // namespace tamrix
