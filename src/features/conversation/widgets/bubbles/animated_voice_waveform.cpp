/*
 * Turns a voice message's amplitudes and playback state into bars, and keeps the motion of their
 * progress and pulse. setTarget records the state with its start times; progressAt and pulseAt
 * derive the values for a given `now` from those, so no timer runs here. The caller hands the
 * values on to paint, which is static and keeps nothing between calls.
 */
#include "features/conversation/widgets/bubbles/animated_voice_waveform.h"

#include "design/glass_style.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix {

// With a pitch of 5, a width of 103 gives 20 bars if `limit` allows it. The inner max keeps the
// upper bound from falling below 1, which std::clamp does not permit.
int AnimatedVoiceWaveform::barsFor(double width, int limit) {
  return std::clamp(int(std::floor(width / kPitch)), 1, std::max(1, limit));
}

// At progress 0 this is bar 0, so the first bar already shows as played; at 1 it equals `bars`,
// past the last index, and paint colours them all.
int AnimatedVoiceWaveform::playedIndex(double progress, int bars) { return int(std::floor(progress * bars)); }

double AnimatedVoiceWaveform::barValue(const std::vector<double>& amplitudes, int i, int bars, double progress,
                                       double pulse) {
  double v;
  if (amplitudes.empty()) {
    v = std::sin(0.5 * i) * 0.4 + 0.3;
  } else {
    // Picks one sample per bar without averaging: bar 5 of 20 over 40 amplitudes reads index 10.
    const int index = std::clamp(int(std::floor(double(i) / bars * amplitudes.size())), 0, int(amplitudes.size()) - 1);
    v = amplitudes[index];
  }
  if (pulse > 0) {
    const double d = std::abs(i - progress * bars);
    const double near = std::max(0.0, 1 - d / 6);
    const double tau = 2 * std::numbers::pi;
    v = v + 0.03 + 0.03 * (0.5 + 0.5 * std::sin(tau * (0.05 * i + pulse))) +
        0.1 * near * (0.5 + 0.5 * std::sin(tau * (0.03 * i + pulse)));
    v = std::clamp(v, 0.1, 1.0);
  }
  return std::clamp(v, 0.15, 1.0);
}

void AnimatedVoiceWaveform::paint(QPainter& painter, const QRectF& box, const std::vector<double>& amplitudes,
                                  double progress, double pulse, int barCount, const QColor& played,
                                  const QColor& unplayed) {
  const int n = barsFor(box.width(), barCount);
  const int playedUpTo = playedIndex(progress, n);
  QLinearGradient gradient(box.bottomLeft(), box.topLeft());
  gradient.setColorAt(0, played);
  gradient.setColorAt(1, withAlpha(played, played.alphaF() * 0.7));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < n; ++i) {
    const double h = barValue(amplitudes, i, n, progress, pulse) * box.height();
    const QRectF bar(box.left() + kPitch * i, box.center().y() - h / 2, kBarWidth, h);
    painter.setBrush(i <= playedUpTo ? QBrush(gradient) : QBrush(unplayed));
    painter.drawRoundedRect(bar, 1.5, 1.5);
  }
  painter.restore();
}

void AnimatedVoiceWaveform::setTarget(double progress, bool playing, int64_t now, bool animate) {
  _animate = animate;
  if (!_target) {
    // Shown for the first time: from 0.
    _from = 0;
    _since = now;
    _target = progress;
  } else if (progress != *_target) {
    // progressAt reads the old start and target, so it must run before both are overwritten:
    // halfway from 0.2 to 0.4, the new run starts at 0.3 without a jump.
    _from = progressAt(now);
    _since = now;
    _target = progress;
  }
  if (playing && animate) {
    if (!_pulseSince) _pulseSince = now;
  } else {
    _pulseSince.reset();
  }
}

double AnimatedVoiceWaveform::progressAt(int64_t now) const {
  if (!_target) return 0;
  if (!_animate) return *_target;
  const double t = std::clamp(double(now - _since) / kProgressMs, 0.0, 1.0);
  return _from + (*_target - _from) * t;
}

double AnimatedVoiceWaveform::pulseAt(int64_t now) const {
  if (!_pulseSince) return 0;
  // One period is 1800 ms: at 1350 ms the phase is 1.5 and the pulse 0.5, on its way back.
  const int64_t elapsed = std::max<int64_t>(0, now - *_pulseSince) % (2 * kPulseMs);
  const double phase = double(elapsed) / kPulseMs;
  return phase <= 1 ? phase : 2 - phase;
}

bool AnimatedVoiceWaveform::isMoving(int64_t now) const {
  if (_pulseSince) return true;
  return _target && _animate && now - _since < kProgressMs && _from != *_target;
}

}  // namespace tamrix
