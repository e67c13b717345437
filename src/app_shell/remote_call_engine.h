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
class CallEngineHost;
class CallService;

// The calls of a window that is not the profile's main one: it builds no call engine of its own
// (no call media, no call panel, nothing written to the call boxes) and reaches the main
// instance's over the profile channel. A call placed here runs there, the call screen opens there,
// and this window's chat rows follow the call there. Its call route state never asks for a call
// screen in this window. When the main instance ends, this window may take its place (the channel
// says so): it then builds its own engine and `adopt` hands it the calls, so that what already
// holds this object (the chat rows, the conversations' call buttons, the call history's call-back)
// goes on to the engine that runs here.
class RemoteCallEngine final : public QObject, public CallNavigationPort {
  Q_OBJECT
public:
  static constexpr const char* kNoMainText =
      "Звонки идут в главном окне программы, а оно закрыто. Запустите программу снова.";

  explicit RemoteCallEngine(platform::ProfileChannel& channel, QObject* parent = nullptr);

  // From now on every question and request goes to `calls`, which this window runs, and the call
  // screen opens through `host`.
  void adopt(CallService& calls, CallEngineHost& host);
  bool adopted() const { return _local != nullptr; }

  bool isQuicVideoMediaActive() const override;
  bool hasPendingVideoInvite() const override;
  bool hasActiveCall() const override;
  bool isVideoCall() const override;
  bool isVideoEnabled() const override;
  void setSplitLayoutFlag(bool isSplit) override;
  void setReturnPath(const QString& path) override;
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override;
  // Asks the main instance to show the call; false when it is gone.
  bool openCallScreen();

  // Whether the main instance is reachable (always, once the calls run here).
  bool connected() const;
  CallPhase phase() const;
  QString callId() const;
  std::optional<int64_t> chatId() const;
  // What the chat list reads of the profile's call.
  ChatListCallState& chatState() const;

Q_SIGNALS:
  void changed();

private:
  class ChatState;
  void _received(const Json& message);
  bool _send(const Json& message);

  platform::ProfileChannel& _channel;
  ChatState* _chatState;
  QPointer<CallService> _local;
  QPointer<CallEngineHost> _host;
  CallPhase _phase = CallPhase::idle;
  QString _callId;
  std::optional<int64_t> _chatId;
  bool _inProgress = false;
};

}  // namespace tamrix
