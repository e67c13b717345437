/*
 * Works out how a message row looks while it enters, shakes or glows, purely from start times and
 * the current time. The constructor and update() record when an animation began, frameAt() turns
 * the elapsed time into a Frame, and apply() and paintGlow() put it on a painter. No timer runs
 * here: the caller repaints while isAnimating() is true.
 */
#include "features/conversation/widgets/message_entry_animator.h"

#include "design/design_tokens.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double easeOutCubic(double t) {
  const double u = 1 - clamp01(t);
  return 1 - u * u * u;
}
// Gives -1 for an animation that never started, else 0 to 1, staying at 1 once the duration is
// over.
double progress(const std::optional<int64_t>& start, int64_t now, int64_t duration) {
  if (!start) return -1;
  return clamp01(double(now - *start) / double(duration));
}

}  // namespace

MessageEntryAnimator::MessageEntryAnimator(bool isMine, bool animateEntry, bool shake, bool pulse, int64_t nowMs)
    : _isMine(isMine), _shake(shake), _pulse(pulse) {
  if (animateEntry) _entryStart = nowMs;
  if (shake) _shakeStart = nowMs;
  if (pulse) _pulseStart = nowMs;
}

void MessageEntryAnimator::update(bool shake, bool pulse, int64_t nowMs) {
  if (shake && !_shake) _shakeStart = nowMs;
  if (pulse && !_pulse) _pulseStart = nowMs;
  _shake = shake;
  _pulse = pulse;
}

double MessageEntryAnimator::settleCurve(double t) {
  t = clamp01(t);
  if (t < 0.7) return easeOutCubic(t / 0.7);
  return 1 + easeOutCubic((t - 0.7) / 0.3);
}

// Grows from 0.88 to 1.04 at c = 1, then returns to 1 at c = 2.
double MessageEntryAnimator::calcScale(double c) {
  if (c <= 1) return 0.88 + (1.04 - 0.88) * c;
  return 1.04 + (1.0 - 1.04) * std::min(c - 1, 1.0);
}

double MessageEntryAnimator::calcDy(double c, bool isMine) {
  const double d = isMine ? 24 : 16;
  if (c <= 1) return d + (-3 - d) * c;
  return -3 + 3 * std::min(c - 1, 1.0);
}

// Three full swings of at most 4 px, fading to nothing.
double MessageEntryAnimator::shakeOffset(double v) { return std::sin(v * 3 * 2 * std::numbers::pi) * 4 * (1 - v); }

double MessageEntryAnimator::pulseStrength(double p) {
  if (p <= 0) return 0;
  if (p < 0.4) return p / 0.4;
  return clamp01(1 - (p - 0.4) / 0.6);
}

MessageEntryAnimator::Frame MessageEntryAnimator::frameAt(int64_t nowMs) const {
  Frame frame;
  const double entry = progress(_entryStart, nowMs, kEntryMs);
  if (entry >= 0) {
    const double c = settleCurve(entry);
    frame.opacity = clamp01(entry / 0.5);
    frame.scale = calcScale(c);
    frame.dy = calcDy(c, _isMine);
  }
  const double shake = progress(_shakeStart, nowMs, kShakeMs);
  if (shake > 0 && shake < 1) frame.dx = shakeOffset(shake);
  const double pulse = progress(_pulseStart, nowMs, kPulseMs);
  if (pulse > 0) frame.glow = pulseStrength(pulse);
  return frame;
}

bool MessageEntryAnimator::isAnimating(int64_t nowMs) const {
  return (_entryStart && nowMs - *_entryStart < kEntryMs) || (_shakeStart && nowMs - *_shakeStart < kShakeMs) ||
         (_pulseStart && nowMs - *_pulseStart < kPulseMs);
}

void MessageEntryAnimator::apply(QPainter& painter, const QRectF& row, const Frame& frame) const {
  const QPointF anchor = _isMine ? row.bottomRight() : row.bottomLeft();
  painter.translate(frame.dx, frame.dy);
  painter.translate(anchor);
  painter.scale(frame.scale, frame.scale);
  painter.translate(-anchor);
  painter.setOpacity(painter.opacity() * frame.opacity);
}

void MessageEntryAnimator::paintGlow(QPainter& painter, const QRectF& bubble, double strength) {
  if (strength <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A soft shadow: rings of falling alpha out to the blur radius, past a spread of 1.5 × s.
  const double blur = 16 * strength, spread = 1.5 * strength;
  const int rings = 6;
  // The widest ring comes first and the alphas add up towards the bubble. At strength 1 the
  // outermost ring has an alpha of about 0.022, the innermost 0.133.
  for (int i = rings; i >= 1; --i) {
    const double grow = spread + blur * double(i) / rings;
    QColor colour = FixedColors::accentCyan();
    colour.setAlphaF(float(0.4 * strength * (1.0 - double(i - 1) / rings) / rings * 2));
    painter.setBrush(colour);
    painter.drawRoundedRect(bubble.adjusted(-grow, -grow, grow, grow), 20 + grow, 20 + grow);
  }
  painter.restore();
}

}  // namespace tamrix
