#pragma once

#include <QObject>

class QVariantAnimation;

namespace tamrix {

// The one pulse of the active-call view that every voice wave follows: 1500 ms forth and back
// between 0 and 1. It ticks only while the view says so (shown and someone speaking), so a quiet
// call and a minimised window paint nothing for it.
class CallPulse : public QObject {
  Q_OBJECT
public:
  static constexpr int kPeriodMs = 1500;

  explicit CallPulse(QObject* parent = nullptr);

  void setRunning(bool running);
  bool isRunning() const;
  double value() const { return _value; }

Q_SIGNALS:
  void ticked();

private:
  QVariantAnimation* _animation;
  double _value = 0;
};

}  // namespace tamrix
