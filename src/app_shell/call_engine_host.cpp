/*
 * Turns messages from other windows into actions on the call engine, and sends the engine's state
 * back to them. _received sorts a message by its type: a call request goes through _place, which
 * checks it and starts the call before opening the call screen, and a watch request enters the
 * member in _watchers. The engine's signals drive the other direction, towards the members in that
 * set. _calls is a guarded pointer, tested before each use because the engine may be gone.
 */
#include "app_shell/call_engine_host.h"

#include "calls/core/call_service.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/profile_channel.h"
#include "services/call_events/call_phase.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

// A missing or non-string type gives an empty string, which matches no branch in _received, so
// such a message is dropped silently.
std::string hostTypeOf(const Json& message) {
  const auto type = message.find("type");
  return type != message.end() && type->is_string() ? type->get<std::string>() : std::string();
}

QString hostTextOf(const Json& message, const char* key) {
  const auto value = message.find(key);
  return value != message.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

Json hostChatIdJson(const std::optional<int64_t>& chatId) { return chatId ? Json(*chatId) : Json(nullptr); }

}  // namespace

CallEngineHost::CallEngineHost(platform::ProfileChannel& channel, CallService& calls,
                               std::function<NavigationContext()> navigation, QObject* parent)
    : QObject(parent), _channel(channel), _calls(&calls), _navigation(std::move(navigation)) {
  connect(&_channel, &platform::ProfileChannel::received, this,
          [this](const Json& message, quint64 member) { _received(message, member); });
  // Without this, members that left would keep their places in _watchers and use up its limit.
  connect(&_channel, &platform::ProfileChannel::memberLeft, this, [this](quint64 member) { _watchers.erase(member); });
  connect(&calls, &CallService::statusChanged, this, [this] { _sendState(true); });
  connect(&calls.chatSyncEvents(), &ChatListCallState::callChatSync, this, [this](const CallChatSyncEvent& event) {
    for (quint64 member : _watchers) _channel.sendTo(member, chatSyncMessage(event));
  });
}

Json CallEngineHost::placeCallMessage(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                      const QString& chatType) {
  // Members that are no array become an empty one, because _place refuses a message without an
  // array but accepts an empty list.
  return Json{{"type", "place_call"},
              {"chat_id", chatId},
              {"title", title.toStdString()},
              {"members", members.is_array() ? members : Json::array()},
              {"with_video", withVideo},
              {"chat_type", chatType.toStdString()}};
}

Json CallEngineHost::openCallScreenMessage() { return Json{{"type", "open_call_screen"}}; }

Json CallEngineHost::watchCallMessage() { return Json{{"type", "watch_call"}}; }

Json CallEngineHost::callStateMessage(const CallService& calls) {
  const CallSessionState& state = calls.state();
  return Json{{"type", "call_state"},
              {"phase", callPhaseName(state.phase).toStdString()},
              {"call_id", state.currentCallId().toStdString()},
              {"chat_id", hostChatIdJson(state.chatId)},
              {"in_progress", calls.hasActiveCall()}};
}

Json CallEngineHost::chatSyncMessage(const CallChatSyncEvent& event) {
  return Json{{"type", "call_chat_sync"}, {"call_id", event.callId.toStdString()}, {"chat_id", hostChatIdJson(event.chatId)}};
}

void CallEngineHost::_received(const Json& message, quint64 member) {
  const std::string type = hostTypeOf(message);
  if (type == "place_call") {
    _place(message);
  } else if (type == "open_call_screen") {
    _openCallScreen();
  } else if (type == "watch_call") {
    // With 256 members watching, one more still gets the answer below but no later updates.
    if (_watchers.size() < size_t(kMaxMembers)) _watchers.insert(member);
    if (_calls) _channel.sendTo(member, callStateMessage(*_calls));
  }
}

void CallEngineHost::_place(const Json& message) {
  if (!_calls) return;
  const auto chat = message.find("chat_id");
  // An id of the wrong type becomes 0 and is refused below: "42" sent as a string starts no call.
  const int64_t chatId = chat != message.end() && chat->is_number_integer() ? safeInt(*chat).value_or(0) : 0;
  const auto members = message.find("members");
  if (chatId <= 0 || members == message.end() || !members->is_array() || members->size() > size_t(kMaxMembers)) {
    AppLogger::instance().w(QStringLiteral("⚠️ CALL_ENGINE: a call request of another window without a chat, ignored"));
    return;
  }
  Json people = Json::array();
  // Entries that are no objects are dropped, not refused, but they count towards the limit above:
  // 257 entries are refused whatever they hold.
  for (const Json& member : *members)
    if (member.is_object()) people.push_back(member);
  const QString title = hostTextOf(message, "title").left(kMaxTitle);
  const auto video = message.find("with_video");
  // The type is tested first because get<bool>() throws on anything else; a 1 or "true" means no
  // video.
  const bool withVideo = video != message.end() && video->is_boolean() && video->get<bool>();
  remoteLogger().i(QStringLiteral("📞 CALL_ENGINE: a call placed from another window, chat %1").arg(chatId));
  _calls->startCallFromChat(chatId, title, people, withVideo, hostTextOf(message, "chat_type"));
  // The call shows here, as one placed from this window's own chat: its panel, and the call
  // screen for a video call.
  _openCallScreen();
}

void CallEngineHost::_openCallScreen() {
  if (!_calls || !_navigation) return;
  // The callback captures this guarded copy instead of `this`, so running it after the engine is
  // gone does nothing.
  QPointer<CallService> calls = _calls;
  const NavigationContext context = _navigation();
  NavigationIntentLayer::startCall(context, [calls](const QString& path) {
    if (calls) calls->setReturnPath(path);
  });
  // The window comes forward only for a call that exists, so a request without one leaves it where
  // it is.
  if (_raise && _calls->hasActiveCall()) _raise();
}

void CallEngineHost::_sendState(bool onlyWhenChanged) {
  if (!_calls || _watchers.empty()) return;
  const Json state = callStateMessage(*_calls);
  // Status changes that leave phase, call id, chat and in_progress as last sent are not repeated.
  if (onlyWhenChanged && state == _lastState) return;
  _lastState = state;
  for (quint64 member : _watchers) _channel.sendTo(member, state);
}

}  // namespace tamrix
