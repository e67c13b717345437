#include "services/host/parallax_provider.h"

#include <algorithm>

namespace tamrix {

ParallaxProvider& ParallaxProvider::instance() {
  static ParallaxProvider* provider = new ParallaxProvider();
  return *provider;
}

ParallaxProvider::ParallaxProvider(Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock), _lastPublishMs(clock.monotonicMs()) {}

void ParallaxProvider::setEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  Q_EMIT enabledChanged(enabled);
}

void ParallaxProvider::updateFromMouse(double x, double y) {
  if (!_enabled) return;
  _x += (std::clamp(x, -1.0, 1.0) - _x) * kEase;
  _y += (std::clamp(y, -1.0, 1.0) - _y) * kEase;
  const int64_t now = _clock.monotonicMs();
  if (now - _lastPublishMs < kPublishEveryMs) return;
  _lastPublishMs = now;
  const QPointF next(_x, _y);
  if (next == _offset) return;
  _offset = next;
  Q_EMIT offsetChanged(next);
}

}  // namespace tamrix
