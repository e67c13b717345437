#pragma once

#include "core/json.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix {

// What the call screen reads of the one call; compared whole, so the screen rebuilds only when
// something it shows changed.
struct CallScreenCallState {
  bool hasActiveCall = false;
  bool hasIncomingInvite = false;
  bool incomingVideoInvite = false;
  // The call shows video: a video call, the own camera on, or QUIC video running.
  bool videoCall = false;
  std::optional<QString> callId;
  CallPhase phase = CallPhase::idle;
  QString title;
  // The status line's short text ("Звоним...", "На связи", or the call's own detail).
  QString statusText;
  std::chrono::seconds duration{0};
  // The call rings out or is being prepared: ending it withdraws it ("Отмена").
  bool outgoingPending = false;
  bool operator==(const CallScreenCallState&) const = default;
};

// The call service as the call screen sees it: the call's state, starting a call from a chat,
// ending the current one, and the screen's visibility with the generation that keeps an older
// screen from hiding a newer one. `changed` follows every change of the service.
class CallScreenPort : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~CallScreenPort() override = default;

  virtual CallScreenCallState callState() const = 0;
  // `members`: maps with `slot_id`, `user_id`, `avatar_url`, `display_name`, `name`. The outcome
  // is the call's phase; nothing is thrown back.
  virtual void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                 const QString& chatType) = 0;
  // Ends the call as its phase asks: withdraws one that rings out, refuses a ringing invite,
  // leaves a running call.
  virtual QCoro::Task<void> hangup() = 0;

  // Marks the screen shown (or hidden) and returns the new generation.
  virtual int setCallScreenVisible(bool visible) = 0;
  // Hides the screen only when `generation` is still the newest; false otherwise.
  virtual bool clearCallScreenVisibleIfGeneration(int generation) = 0;
  virtual bool isCallScreenVisible() const = 0;
  // The user leaves a running call's screen for the rest of the program: the location to go to.
  virtual QString minimizeToApp() = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
