/*
 * Expires highlight ids from a map and a queue: opening writes the end to both, and the timer
 * drops due ids and rearms for the soonest remaining end. `_ends` has the last word on an id.
 */
#include "features/conversation/controller/highlight_windows.h"

#include "core/clock.h"

#include <algorithm>

namespace tamrix {

HighlightWindows::HighlightWindows(Clock& clock, QObject* owner, std::chrono::milliseconds window)
    : _clock(clock), _owner(owner), _window(window) {}

void HighlightWindows::open(int64_t id) {
  const int64_t end = _clock.monotonicMs() + _window.count();
  _ends.insert(id, end);
  // The window length is fixed and the clock monotonic, so appending keeps the ends ascending.
  _order.emplace_back(end, id);
  if (!_timer || !_timer->isActive()) _arm();
}

void HighlightWindows::clear() {
  _ends.clear();
  _order.clear();
  if (_timer) _timer->stop();
}

void HighlightWindows::_arm() {
  // Pairs left behind by a restarted window end nothing.
  while (!_order.empty() && _ends.value(_order.front().second, -1) != _order.front().first) _order.pop_front();
  if (_order.empty()) return;
  if (!_timer) {
    _timer = _clock.createTimer(_owner);
    _timer->setSingleShot(true);
    QObject::connect(_timer, &ClockTimer::timeout, _owner, [this] { _expire(); });
  }
  _timer->start(std::chrono::milliseconds(std::max<int64_t>(0, _order.front().first - _clock.monotonicMs())));
}

void HighlightWindows::_expire() {
  const int64_t now = _clock.monotonicMs();
  while (!_order.empty() && _order.front().first <= now) {
    const auto [end, id] = _order.front();
    _order.pop_front();
    // With a 700 ms window, an id opened at 0 and again at 300 has pairs ending at 700 and 1000;
    // the first leaves it in.
    if (_ends.value(id, -1) == end) _ends.remove(id);
  }
  _arm();
}

}  // namespace tamrix
