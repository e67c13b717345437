#pragma once

#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>

namespace tamrix {

// The thread of a call's 20 ms audio tick: its own event loop and a precise timer, so a paint or
// a busy main loop never delays a tick. The tick runs on this thread only: it takes its own locks,
// touches no widget and hands what the main thread needs over through queued calls. `stop` ends
// the loop and joins the thread; once it returns no tick runs, and none will until `begin`.
class QuicAudioMediaThread : public QThread {
  Q_OBJECT
public:
  QuicAudioMediaThread(std::chrono::milliseconds interval, std::function<void()> tick, QObject* parent = nullptr);
  ~QuicAudioMediaThread() override;

  // Starts the thread and its timer; does nothing while it runs.
  void begin();
  void stop();
  bool ticking() const { return isRunning(); }
  int ticks() const { return _ticks.load(std::memory_order_relaxed); }

protected:
  void run() override;

private:
  const std::chrono::milliseconds _interval;
  const std::function<void()> _tick;
  std::atomic<int> _ticks{0};
};

}  // namespace tamrix
