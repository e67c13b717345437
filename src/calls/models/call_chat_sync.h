#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// The call session's side of what the chat rows show of calls. It lives with the calls, which
// implement it, so that they need nothing of the chat list.
enum class CallChatSyncAction { clearActiveCall };

// A call clean-up that the chat rows follow: the call's active-call badge goes away.
struct CallChatSyncEvent {
  CallChatSyncAction action = CallChatSyncAction::clearActiveCall;
  QString callId;
  std::optional<int64_t> chatId;
};

// What the chat list reads of the call session: whether a call is in progress (the list then keeps
// its background work small so the call's media is not disturbed) and the call clean-ups. The call
// service implements it; without one there is never a call.
class ChatListCallState : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  virtual bool callInProgress() const = 0;

Q_SIGNALS:
  void callChatSync(const tamrix::CallChatSyncEvent& event);
};

}  // namespace tamrix
