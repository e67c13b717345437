#pragma once

#include <QHash>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace tamrix {

class Clock;
class ClockTimer;

// Ids inside a highlight window of fixed length: one timer for the whole kind, armed for the
// soonest end, so that opening a window allocates nothing.
class HighlightWindows {
public:
  HighlightWindows(Clock& clock, QObject* owner, std::chrono::milliseconds window);
  bool contains(int64_t id) const { return _ends.contains(id); }
  // Opens the window of `id`, or restarts it.
  void open(int64_t id);
  void clear();

private:
  void _expire();
  void _arm();
  Clock& _clock;
  QObject* _owner;
  std::chrono::milliseconds _window;
  QHash<int64_t, int64_t> _ends;                   // id -> monotonic end of its window
  std::deque<std::pair<int64_t, int64_t>> _order;  // (end, id), ends ascending; stale pairs skipped
  ClockTimer* _timer = nullptr;
};

}  // namespace tamrix
