#pragma once

#include "core/clock.h"

#include <QObject>
#include <QPointF>

namespace tamrix {

// The pointer position over the window turned into a smoothed offset (each axis −1..1) for the
// parallax layers, published at most every 33 ms.
class ParallaxProvider : public QObject {
  Q_OBJECT
public:
  static constexpr double kEase = 0.12;
  static constexpr int64_t kPublishEveryMs = 33;

  static ParallaxProvider& instance();
  explicit ParallaxProvider(Clock& clock = Clock::system(), QObject* parent = nullptr);

  void start() { _started = true; }
  bool isStarted() const { return _started; }
  // −1 is the left or top edge, 1 the right or bottom one.
  void updateFromMouse(double x, double y);
  void setEnabled(bool enabled);
  bool enabled() const { return _enabled; }
  QPointF offset() const { return _offset; }
  QPointF smoothed() const { return {_x, _y}; }

Q_SIGNALS:
  void offsetChanged(QPointF offset);
  void enabledChanged(bool enabled);

private:
  Clock& _clock;
  bool _started = false;
  bool _enabled = true;
  double _x = 0;
  double _y = 0;
  int64_t _lastPublishMs;
  QPointF _offset;
};

}  // namespace tamrix
