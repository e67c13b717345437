#include "calls/quic_call/quic_audio_media_thread.h"

#include <QTimer>

#include <utility>

namespace tamrix {

QuicAudioMediaThread::QuicAudioMediaThread(std::chrono::milliseconds interval, std::function<void()> tick,
                                           QObject* parent)
    : QThread(parent), _interval(interval), _tick(std::move(tick)) {
  setObjectName(QStringLiteral("quic-audio"));
}

QuicAudioMediaThread::~QuicAudioMediaThread() { stop(); }

void QuicAudioMediaThread::begin() {
  if (isRunning()) return;
  // Above the main thread where the system lets a user's process ask for it; ignored elsewhere.
  start(QThread::TimeCriticalPriority);
}

void QuicAudioMediaThread::stop() {
  if (!isRunning()) return;
  quit();
  wait();
}

void QuicAudioMediaThread::run() {
  // Made here, so the timer belongs to this thread's loop and fires on it.
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(_interval);
  connect(&timer, &QTimer::timeout, [this] {
    _tick();
    _ticks.fetch_add(1, std::memory_order_relaxed);
  });
  timer.start();
  exec();
}

}  // namespace tamrix
