/*
 * Turns random numbers into fixed particle parameters once, then computes each particle's look at
 * a given moment from those parameters alone. No state is kept between frames, so frames can be
 * asked for in any order. Movement, size and opacity follow separate curves over the same delayed
 * progress.
 */
#include "layout/emoji_burst.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix {

namespace {

double easeOutQuart(double x) { return 1 - std::pow(1 - x, 4); }

double easeOutBack(double x) {
  constexpr double c1 = 1.70158;
  constexpr double c3 = c1 + 1;
  return 1 + c3 * std::pow(x - 1, 3) + c1 * std::pow(x - 1, 2);
}

double easeIn(double x) {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return c;
  }();
  return curve.valueForProgress(std::clamp(x, 0.0, 1.0));
}

}  // namespace

EmojiBurst::Particle EmojiBurst::particle(int index, double r1, double r2, double r3, double r4, double r5) {
  Particle p;
  // Neighbours are 45 degrees (about 0.785 rad) apart and the jitter stays within 0.25 rad either
  // way, so they never swap places.
  p.angle = double(index) / kParticleCount * 2 * std::numbers::pi + (r1 * 0.5 - 0.25);
  p.distance = r2 * 100 + 150;
  p.spin = (r3 - 0.5) * 4;
  p.scale = r4 * 0.8 + 0.6;
  p.delay = r5 * 0.2;
  return p;
}

std::vector<EmojiBurst::Particle> EmojiBurst::particles(const std::function<double()>& uniform) {
  std::vector<Particle> out;
  out.reserve(kParticleCount);
  for (int i = 0; i < kParticleCount; ++i) {
    // Separate declarators run left to right, whereas calls written as function arguments would
    // have no fixed order.
    const double r1 = uniform(), r2 = uniform(), r3 = uniform(), r4 = uniform(), r5 = uniform();
    out.push_back(particle(i, r1, r2, r3, r4, r5));
  }
  return out;
}

EmojiBurst::Frame EmojiBurst::frame(const Particle& particle, double value, const QPointF& origin) {
  Frame f;
  // The rest of the timeline is stretched to 0..1, so late particles still finish at value 1: with
  // delay 0.2, value 0.5 gives 0.375.
  const double p = std::clamp((value - particle.delay) / (1 - particle.delay), 0.0, 1.0);
  if (p <= 0) return f;
  f.drawn = true;
  const double e = easeOutQuart(p);
  // Both branches meet at full size at p = 0.3, after the first has briefly overshot it.
  const double size = p < 0.3 ? easeOutBack(p / 0.3) : 1 - easeIn((p - 0.3) / 0.7);
  f.scale = std::clamp(particle.scale * size, 0.0, 2.0);
  f.opacity = p <= 0.6 ? 1.0 : std::clamp(1 - (p - 0.6) / 0.4, 0.0, 1.0);
  f.rotation = particle.spin * e * 2 * std::numbers::pi;
  const double half = kGlyphPx / 2;
  f.topLeft = QPointF(origin.x() + std::cos(particle.angle) * particle.distance * e - half,
                      origin.y() + std::sin(particle.angle) * particle.distance * e + 200 * e * e - half);
  return f;
}

}  // namespace tamrix
