#pragma once

#include "features/chat_list/controllers/chat_list_ports.h"
#include "navigation/call_navigation_port.h"
#include "services/call_events/call_phase.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace tamrix {

namespace platform {
class ProfileChannel;
}

// The calls of a window that is not the profile's main one: it builds no call engine of its own
// (no call media, no call panel, nothing written to the call boxes) and reaches the main
// instance's over the profile channel. A call placed here runs there, the call screen opens there,
// and this window's chat rows follow the call there. Its call route state never asks for a call
// screen in this window. Once the main instance is gone, a call cannot be placed from here until
// the program is started again (the next instance to start becomes the main one).
class RemoteCallEngine final : public QObject, public CallNavigationPort {
  Q_OBJECT
public:
  static constexpr const char* kNoMainText = "Звонки идут в главном окне программы, а оно закрыто. Запустите программу снова.";

  explicit RemoteCallEngine(platform::ProfileChannel& channel, QObject* parent = nullptr);

  bool isQuicVideoMediaActive() const override { return false; }
  bool hasPendingVideoInvite() const override { return false; }
  bool hasActiveCall() const override { return _inProgress; }
  bool isVideoCall() const override { return false; }
  bool isVideoEnabled() const override { return false; }
  void setSplitLayoutFlag(bool) override {}
  void setReturnPath(const QString&) override {}
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override;
  // Asks the main instance to show the call; false when it is gone.
  bool openCallScreen();

  // Whether the main instance is reachable.
  bool connected() const;
  CallPhase phase() const { return _phase; }
  const QString& callId() const { return _callId; }
  std::optional<int64_t> chatId() const { return _chatId; }
  // What the chat list reads of the main instance's call.
  ChatListCallState& chatState() const;

Q_SIGNALS:
  void changed();

private:
  class ChatState;
  void _received(const Json& message);
  bool _send(const Json& message);

  platform::ProfileChannel& _channel;
  ChatState* _chatState;
  CallPhase _phase = CallPhase::idle;
  QString _callId;
  std::optional<int64_t> _chatId;
  bool _inProgress = false;
};

}  // namespace tamrix
