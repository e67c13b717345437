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

  // True while a frame is being built: a view is rebuilding itself from its models. Listeners must
  // not be told of changes then, so observable state defers them to the end of the frame.
  bool isBuildingFrame() const { return _buildDepth > 0; }

  // Marks the frame as being built for its lifetime; views wrap their rebuild in one.
  class BuildScope {
  public:
    BuildScope() { ++FrameScheduler::instance()._buildDepth; }
    ~BuildScope() { --FrameScheduler::instance()._buildDepth; }
    BuildScope(const BuildScope&) = delete;
    BuildScope& operator=(const BuildScope&) = delete;
  };

private:
  FrameScheduler();
  void _flush();

  std::vector<std::function<void()>> _pending;
  QTimer _fallback;
  bool _sourceAttached = false;
  int _buildDepth = 0;
};

}  // namespace tamrix
