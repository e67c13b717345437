#pragma once

#include "core/clock.h"

#include <QObject>

#include <functional>
#include <optional>

namespace tamrix {

// The on-screen keyboard's height from the window's bottom inset, with the jitter of its opening
// animation filtered out, and its open, visible and closing states. Linux desktops report no
// bottom inset, so there the height stays 0 unless a metrics source says otherwise.
class ImeInsetsController : public QObject {
  Q_OBJECT
public:
  static constexpr double kMaxRawHeight = 800;
  static constexpr double kMinMaxHeight = 320;
  static constexpr int64_t kTransitionMs = 320;
  // The window's bottom inset in logical pixels, or none without a window.
  using MetricsSource = std::function<std::optional<double>()>;

  static ImeInsetsController& instance();
  explicit ImeInsetsController(Clock& clock = Clock::system(), QObject* parent = nullptr);

  void setMetricsSource(MetricsSource source) { _source = std::move(source); }
  void initialize();
  void didChangeMetrics();
  // Applies one raw height (limited to 0..800).
  void applyRawHeight(double raw);
  void markKeyboardHideRequested();

  double currentHeight() const { return _height; }
  bool isVisible() const { return _visible; }
  bool isOpen() const { return _open; }
  bool isClosing() const { return _closing; }
  double maxHeight() const { return _maxHeight; }
  bool isTransitioningOrVisible() const;

Q_SIGNALS:
  void heightChanged(double height);
  void visibleChanged(bool visible);
  void openChanged(bool open);
  void closingChanged(bool closing);
  void maxHeightChanged(double maxHeight);

private:
  void _setVisible(bool value);
  void _setOpen(bool value);
  void _setClosing(bool value);

  Clock& _clock;
  MetricsSource _source;
  bool _initialized = false;
  bool _hideRequested = false;
  double _peak = 0;
  std::optional<int64_t> _riseStartMs;
  double _last = 0;
  std::optional<int64_t> _lastChangeMs;
  double _height = 0;
  bool _visible = false;
  bool _open = false;
  bool _closing = false;
  double _maxHeight = kMinMaxHeight;
};

}  // namespace tamrix
