#pragma once

#include "core/json.h"
#include "navigation/navigation_context.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <set>

namespace tamrix {

namespace platform {
class ProfileChannel;
}
class CallService;
struct CallChatSyncEvent;

// The main instance's side of the profile channel: the one call engine of the profile answers the
// profile's other windows, which build none. A window asks it to place a call (it runs here, with
// this window's call panel and call screen), to open the call screen, and to be told of the call's
// state, which it then hears of at every change of phase, call or chat, and at every clean-up the
// chat rows follow. The message shapes are this class's: the other windows build theirs with it.
class CallEngineHost : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxMembers = 256;
  static constexpr qsizetype kMaxTitle = 1024;

  CallEngineHost(platform::ProfileChannel& channel, CallService& calls, std::function<NavigationContext()> navigation,
                 QObject* parent = nullptr);

  // Brings this window to the front, for a call screen opened at another window's request.
  void setRaiseWindow(std::function<void()> raise) { _raise = std::move(raise); }
  // Shows the call here, as a request of another window does.
  void openCallScreenHere() { _openCallScreen(); }

  static Json placeCallMessage(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                               const QString& chatType);
  static Json openCallScreenMessage();
  static Json watchCallMessage();
  // What a watching window is told of `calls`.
  static Json callStateMessage(const CallService& calls);
  static Json chatSyncMessage(const CallChatSyncEvent& event);

private:
  void _received(const Json& message, quint64 member);
  void _place(const Json& message);
  void _openCallScreen();
  void _sendState(bool onlyWhenChanged);

  platform::ProfileChannel& _channel;
  QPointer<CallService> _calls;
  std::function<NavigationContext()> _navigation;
  std::function<void()> _raise;
  std::set<quint64> _watchers;
  Json _lastState;
};

}  // namespace tamrix
