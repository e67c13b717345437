#pragma once
// The longest the main loop went without running a 1 ms ticker while measured: how long a frame
// or a tap would have waited behind the work under measure.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace tamrix::bench {

class MainLoopGap {
public:
  MainLoopGap() {
    _ticker.setInterval(1);
    QObject::connect(&_ticker, &QTimer::timeout, [this] {
      _maxMs = std::max(_maxMs, _gap.nsecsElapsed() / 1e6);
      _gap.restart();
    });
  }
  void start() {
    _gap.start();
    _ticker.start();
  }
  void stop() { _ticker.stop(); }
  double maxMs() const { return _maxMs; }

private:
  QElapsedTimer _gap;
  double _maxMs = 0;
  QTimer _ticker;
};

}  // namespace tamrix::bench
