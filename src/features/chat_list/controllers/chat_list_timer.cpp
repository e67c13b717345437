#include "features/chat_list/controllers/chat_list_timer.h"

#include "core/clock.h"

namespace tamrix {

ChatListTimer::~ChatListTimer() { cancel(); }

void ChatListTimer::start(std::chrono::milliseconds delay, std::function<void()> onExpiry) {
  cancel();
  ClockTimer* timer = _clock.createTimer(_owner);
  timer->setSingleShot(true);
  QObject::connect(timer, &ClockTimer::timeout, _owner, [this, timer, onExpiry = std::move(onExpiry)]() {
    if (_timer == timer) _timer = nullptr;
    timer->deleteLater();
    onExpiry();
  });
  _timer = timer;
  timer->start(delay);
}

void ChatListTimer::cancel() {
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

}  // namespace tamrix
