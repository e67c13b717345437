#include "features/composer/widgets/mic_ripple_aura.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix {
namespace {

double strength(double level) { return 0.35 + 0.65 * std::clamp(level, 0.0, 1.0); }

}  // namespace

std::vector<MicRippleAura::Ring> MicRippleAura::rings(double side, double level, double t) {
  const double r0 = 0.34 * side;
  const double r1 = 0.5 * side;
  const double s = strength(level);
  std::vector<Ring> out;
  for (int i = 0; i < kRings; ++i) {
    const double p = std::fmod(double(i) / kRings + t, 1.0);
    const double a = std::clamp((1 - p) * (1 - p) * 0.55 * s, 0.0, 0.55);
    if (a <= 0.001) continue;
    out.push_back(Ring{r0 + (r1 - r0) * p, a, 1.4 + 2.6 * s * (1 - p)});
  }
  return out;
}

std::vector<MicRippleAura::Dot> MicRippleAura::dots(const QPointF& centre, double side, double level, double t) {
  const double r0 = 0.34 * side;
  const double r1 = 0.5 * side;
  const double radius = r0 + (r1 - r0) * 0.55;
  std::vector<Dot> out;
  for (int k = 0; k < 6; ++k) {
    const double angle = 2 * std::numbers::pi * (k / 6.0 + t);
    out.push_back(Dot{centre + QPointF(std::cos(angle), std::sin(angle)) * radius, 0.18 * strength(level)});
  }
  return out;
}

double MicRippleAura::glowOpacity(double level) { return 0.18 * strength(level); }

void MicRippleAura::paintAura(QPainter& painter, const QRectF& area, double level, const QColor& colour, double t) {
  const double side = std::min(area.width(), area.height());
  const QPointF c = area.center();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  for (const Ring& ring : rings(side, level, t)) {
    painter.setPen(QPen(withAlpha(colour, ring.opacity), ring.stroke));
    painter.drawEllipse(c, ring.radius, ring.radius);
  }
  QRadialGradient glow(c, 0.5 * side);
  glow.setColorAt(0, withAlpha(colour, glowOpacity(level)));
  glow.setColorAt(1, withAlpha(colour, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(c, 0.5 * side, 0.5 * side);
  for (const Dot& dot : dots(c, side, level, t)) {
    painter.setBrush(withAlpha(colour, dot.opacity));
    painter.drawEllipse(dot.centre, 1.3, 1.3);
  }
  painter.restore();
}

MicRippleAura::MicRippleAura(QWidget* parent) : QWidget(parent), _colour(FixedColors::accentCyan()) {
  setObjectName(QStringLiteral("mic_ripple_aura"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  _animation = new QVariantAnimation(this);
  _animation->setStartValue(0.0);
  _animation->setEndValue(1.0);
  _animation->setDuration(kPeriodMs);
  _animation->setLoopCount(-1);
  connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _t = value.toDouble();
    update();
  });
}

bool MicRippleAura::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

void MicRippleAura::setLevel(double level) {
  level = std::clamp(level, 0.0, 1.0);
  if (level == _level) return;
  _level = level;
  update();
}

void MicRippleAura::setColour(const QColor& colour) {
  if (colour == _colour) return;
  _colour = colour;
  update();
}

void MicRippleAura::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A still aura under reduced motion: the rings stand at their first frame.
  if (!glassStyleOf(this).effectiveReduceAnimations() && !isAnimating()) _animation->start();
}

void MicRippleAura::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _animation->stop();
}

void MicRippleAura::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintAura(painter, QRectF(rect()), _level, _colour, _t);
}

}  // namespace tamrix
