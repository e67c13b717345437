#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

namespace tamrix {

// Runs callbacks once the next frame has been drawn ("post-frame" work). The window calls
// `frameRendered()` after it paints; without a window (headless, before the first show) a
// frame tick of 16 ms stands in, so queued work never starves.
class FrameScheduler : public QObject {
  Q_OBJECT
public:
  static FrameScheduler& instance();

  void addPostFrameCallback(std::function<void()> callback);
  void frameRendered();
  int pendingCount() const { return static_cast<int>(_pending.size()); }

  // A window that reports its frames; while set, the fallback tick waits longer (100 ms).
  void setFrameSourceAttached(bool attached) { _sourceAttached = attached; }

private:
  FrameScheduler();
  void _flush();

  std::vector<std::function<void()>> _pending;
  QTimer _fallback;
  bool _sourceAttached = false;
};

}  // namespace tamrix
