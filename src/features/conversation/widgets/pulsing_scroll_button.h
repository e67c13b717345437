#pragma once

#include "design/layer_cache.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

// The floating button that scrolls the message list to its newest message: "Вниз", or while
// there are new messages an arrow, their number and the word for it, pulsing gently. The number
// bounces when it changes and shows the new value once the bounce is over. Driven by the clock's
// ticker, so that tests move it with the test clock.
class PulsingScrollButton : public QWidget {
  Q_OBJECT
public:
  static constexpr int64_t kPulseMs = 1500;
  static constexpr int64_t kBounceMs = 300;
  static constexpr int kTickMs = 16;

  explicit PulsingScrollButton(Clock& clock, int count = 0, QWidget* parent = nullptr);

  void setCount(int count);
  void setPlain(bool plain);
  int count() const { return _count; }
  // The number on screen.
  int displayedCount() const { return _displayedCount; }
  bool isPulsing() const { return _pulseStart.has_value(); }
  bool isBouncing() const { return _bounceStart.has_value(); }

  // "сообщение", "сообщения" or "сообщений" for `count`.
  static QString wordFor(int count);
  // The badge's text: the number, or "99+" from 100 on.
  static QString badgeText(int count);
  // The label beside the arrow: "Вниз", or the word when a count is shown.
  bool showsCount() const { return !_plain && _count != 0; }
  double scaleAt(int64_t nowMs) const;
  double glowAt(int64_t nowMs) const;
  double bounceAt(int64_t nowMs) const;

  QSize sizeHint() const override;

Q_SIGNALS:
  void tapped();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void _tick();
  void _ensureTicker();

  Clock& _clock;
  ClockTimer* _ticker = nullptr;
  int _count = 0;
  int _displayedCount = 0;
  bool _plain = false;
  std::optional<int64_t> _pulseStart;
  std::optional<int64_t> _bounceStart;
  LayerCache _layer;
};

}  // namespace tamrix
