/*
 * Answers questions about the profile's call and passes on requests in one of two modes, chosen in
 * each method by whether `_local` is set. Without it, answers come from a small mirror filled by
 * `_received` from channel messages, and requests leave through `_send`. `adopt` sets it, after
 * which both go straight to the local CallService and the channel handlers do nothing. Listeners
 * stay attached to the same `changed` signal and the same ChatState object in both modes, so they
 * need not reconnect at the switch.
 */
#include "app_shell/remote_call_engine.h"

#include "app_shell/call_engine_host.h"
#include "calls/core/call_service.h"
#include "logging/logger.h"
#include "platform/profile_channel.h"
#include "services/notifications/app_notification_service.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

// Matches against the text of `callPhaseName`, so sender and reader must agree on that spelling. A
// phase added to the enum must be listed here too, otherwise it arrives as idle, like any unknown
// name.
CallPhase remotePhaseNamed(const std::string& name) {
  for (CallPhase phase :
       {CallPhase::idle, CallPhase::preparing, CallPhase::ringingOut, CallPhase::ringingIn, CallPhase::connecting,
        CallPhase::connected, CallPhase::reconnecting, CallPhase::ended, CallPhase::failed})
    if (callPhaseName(phase).toStdString() == name) return phase;
  return CallPhase::idle;
}

// A chat id sent as text, such as "42", counts as absent; only a JSON integer goes on to
// `safeInt`.
std::optional<int64_t> remoteChatIdOf(const Json& message) {
  const auto chat = message.find("chat_id");
  return chat != message.end() && chat->is_number_integer() ? safeInt(*chat) : std::nullopt;
}

// A missing key and a value of another type both give an empty string, so callers need a single
// `isEmpty` test.
QString remoteTextOf(const Json& message, const char* key) {
  const auto value = message.find(key);
  return value != message.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

}  // namespace

class RemoteCallEngine::ChatState final : public ChatListCallState {
public:
  ChatState(RemoteCallEngine* engine) : ChatListCallState(engine), _engine(engine) {}
  // The flag counts only while there is no local service; after adoption the service is asked
  // afresh each time.
  bool callInProgress() const override { return _engine->_local ? _engine->_local->hasActiveCall() : inProgress; }
  bool inProgress = false;

private:
  RemoteCallEngine* _engine;
};

RemoteCallEngine::RemoteCallEngine(platform::ProfileChannel& channel, QObject* parent)
    : QObject(parent), _channel(channel), _chatState(new ChatState(this)) {
  // The connection outlives adoption, so the check keeps a late message from changing the mirror
  // or emitting `changed` for a call that is no longer followed here.
  connect(&_channel, &platform::ProfileChannel::received, this, [this](const Json& message, quint64) {
    if (!_local) _received(message);
  });
  connect(&_channel, &platform::ProfileChannel::ownerGone, this, [this] {
    if (_local) return;
    AppLogger::instance().w(
        QStringLiteral("⚠️ CALL_ENGINE: the main window is gone; this window tries to take its place"));
    // Read before the reset below, which would otherwise hide that a call was running. The ids are
    // not reset, so the event can still name the call to clear.
    const bool wasInProgress = _inProgress;
    _phase = CallPhase::idle;
    _inProgress = _chatState->inProgress = false;
    if (wasInProgress && !_callId.isEmpty())
      Q_EMIT _chatState->callChatSync(CallChatSyncEvent{CallChatSyncAction::clearActiveCall, _callId, _chatId});
    Q_EMIT changed();
  });
  // A connection that came up late, or a new main window after the last one ended: it is asked
  // for the call again.
  connect(&_channel, &platform::ProfileChannel::ownerReached, this, [this] {
    if (!_local) _send(CallEngineHost::watchCallMessage());
  });
  // Sent after the handlers are connected, so an answer finds them in place. The result is ignored
  // because `ownerReached` repeats the request.
  _send(CallEngineHost::watchCallMessage());
}

void RemoteCallEngine::adopt(CallService& calls, CallEngineHost& host) {
  // A second call would connect the signals again and report each change twice.
  if (_local) return;
  _local = &calls;
  _host = &host;
  // What the rows held of the last main window's call ended with it; they follow this one now.
  connect(&calls.chatSyncEvents(), &ChatListCallState::callChatSync, _chatState, &ChatListCallState::callChatSync);
  connect(&calls, &CallService::statusChanged, this, [this] { Q_EMIT changed(); });
  // Emitted once `_local` is set, so listeners that read again get the new service's answers.
  Q_EMIT changed();
}

ChatListCallState& RemoteCallEngine::chatState() const { return *_chatState; }

bool RemoteCallEngine::connected() const { return _local || _channel.isConnected(); }

CallPhase RemoteCallEngine::phase() const { return _local ? _local->state().phase : _phase; }

QString RemoteCallEngine::callId() const { return _local ? _local->state().currentCallId() : _callId; }

std::optional<int64_t> RemoteCallEngine::chatId() const { return _local ? _local->state().chatId : _chatId; }

// False until adoption, since the messages carry only phase, call id, chat id and progress. The
// other video questions follow the same rule.
bool RemoteCallEngine::isQuicVideoMediaActive() const { return _local && _local->isQuicVideoMediaActive(); }

bool RemoteCallEngine::hasPendingVideoInvite() const { return _local && _local->hasPendingVideoInvite(); }

bool RemoteCallEngine::hasActiveCall() const { return _local ? _local->hasActiveCall() : _inProgress; }

bool RemoteCallEngine::isVideoCall() const { return _local && _local->isVideoCall(); }

bool RemoteCallEngine::isVideoEnabled() const { return _local && _local->isVideoEnabled(); }

void RemoteCallEngine::setSplitLayoutFlag(bool isSplit) {
  if (_local) _local->setSplitLayoutFlag(isSplit);
}

void RemoteCallEngine::setReturnPath(const QString& path) {
  if (_local) _local->setReturnPath(path);
}

bool RemoteCallEngine::_send(const Json& message) { return _channel.send(message); }

void RemoteCallEngine::startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                         const QString& chatType) {
  if (_local) {
    _local->startCallFromChat(chatId, title, members, withVideo, chatType);
    return;
  }
  // A successful send ends the work here; what becomes of the call shows only in later
  // `call_state` messages.
  if (_send(CallEngineHost::placeCallMessage(chatId, title, members, withVideo, chatType))) return;
  AppLogger::instance().w(QStringLiteral("⚠️ CALL_ENGINE: no main window to place the call"));
  AppNotificationService::error(QString::fromUtf8(kNoMainText));
}

bool RemoteCallEngine::openCallScreen() {
  if (_local) {
    if (_host) _host->openCallScreenHere();
    return true;
  }
  if (_send(CallEngineHost::openCallScreenMessage())) return true;
  AppNotificationService::error(QString::fromUtf8(kNoMainText));
  return false;
}

// Each `call_state` replaces the whole mirror, and absent fields fall back to defaults instead of
// keeping old values. For example, phase "connected" with `in_progress` true but no ids leaves an
// empty call id and no chat id.
void RemoteCallEngine::_received(const Json& message) {
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (type->get<std::string>() == "call_state") {
    const auto phase = message.find("phase");
    _phase =
        phase != message.end() && phase->is_string() ? remotePhaseNamed(phase->get<std::string>()) : CallPhase::idle;
    _callId = remoteTextOf(message, "call_id");
    _chatId = remoteChatIdOf(message);
    const auto progress = message.find("in_progress");
    // Both flags must change together: one answers `hasActiveCall`, the other the chat rows.
    _inProgress = _chatState->inProgress = progress != message.end() && progress->is_boolean() && progress->get<bool>();
    Q_EMIT changed();
  } else if (type->get<std::string>() == "call_chat_sync") {
    // Passed to the rows as a clear without touching the mirror, which waits for the next
    // `call_state`.
    Q_EMIT _chatState->callChatSync(CallChatSyncEvent{CallChatSyncAction::clearActiveCall,
                                                      remoteTextOf(message, "call_id"), remoteChatIdOf(message)});
  }
}

}  // namespace tamrix
