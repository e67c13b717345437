#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <chrono>
#include <cstdint>

class QGraphicsOpacityEffect;
class QWidget;

namespace tamrix {

class Clock;
class ClockTimer;

// The picture-in-picture tile changing between its framed form and its restore handle: the form
// that goes is a still of itself fading out where it stood (ease-in cubic), the one that comes
// fades in (ease-out cubic) while it glides, both over 280 ms of the given clock. At the end it
// takes its effect off the coming form and deletes itself.
class CallPipCrossFade : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kDuration{280};
  static constexpr std::chrono::milliseconds kFrame{16};

  // `outgoing`, taken before it is hidden, at `where` in `host`'s coordinates.
  CallPipCrossFade(Clock& clock, QWidget* host, const QPixmap& outgoing, const QRect& where, QWidget* incoming);
  ~CallPipCrossFade() override;

  bool isRunning() const { return _timer != nullptr; }
  double outgoingOpacity() const;
  double incomingOpacity() const;
  QWidget* incoming() const { return _incoming; }

Q_SIGNALS:
  void finished();

private:
  void _tick();
  void _finish();

  Clock& _clock;
  int64_t _startedMs;
  double _progress = 0;
  QPointer<QWidget> _still;
  QPointer<QWidget> _incoming;
  QPointer<QGraphicsOpacityEffect> _effect;
  ClockTimer* _timer = nullptr;
};

}  // namespace tamrix
