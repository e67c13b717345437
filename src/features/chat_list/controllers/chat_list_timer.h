#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace tamrix {

class Clock;
class ClockTimer;

// One single-shot timer of the chat list on the list's clock: starting it again replaces what was
// pending, and its timer object goes with the owner.
class ChatListTimer {
public:
  ChatListTimer(Clock& clock, QObject* owner) : _clock(clock), _owner(owner) {}
  ~ChatListTimer();
  ChatListTimer(const ChatListTimer&) = delete;
  ChatListTimer& operator=(const ChatListTimer&) = delete;

  void start(std::chrono::milliseconds delay, std::function<void()> onExpiry);
  void cancel();
  // Started and not yet fired or cancelled.
  bool armed() const { return _timer != nullptr; }

private:
  Clock& _clock;
  QObject* _owner;
  ClockTimer* _timer = nullptr;
};

}  // namespace tamrix
