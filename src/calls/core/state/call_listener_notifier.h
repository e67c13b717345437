#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

// Tells the call service's listeners of a change at most once per 80 ms, and never while a frame
// is being built: a request then waits for the end of that frame. The last request of a burst is
// never lost, its timer sends it.
class CallListenerNotifier : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kThrottle{80};

  CallListenerNotifier(Clock& clock, std::function<void()> notify, std::function<bool()> disposed,
                       QObject* parent = nullptr);

  void request();
  // The call's teardown: nothing pending, no memory of the last notification.
  void reset();
  bool deferred() const { return _deferred != nullptr; }
  bool postFramePending() const { return _postFramePending; }

private:
  void _notify(const char* where);

  Clock& _clock;
  std::function<void()> _notifyListeners;
  std::function<bool()> _disposed;
  std::optional<int64_t> _lastMs;
  ClockTimer* _deferred = nullptr;
  bool _postFramePending = false;
};

}  // namespace tamrix
