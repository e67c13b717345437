// The router's handlers of host call events: answers, declines, call backs, mute, speaker, hang-up,
// the host's end and mute requests and its request to open the call screen. Each acts through the
// call service, which may still be missing at start-up.

#include "app_shell/notification_router/host_call_event_handlers.h"

#include "app_shell/notification_router/call_event_gates.h"
#include "app_shell/notification_router/call_event_handlers.h"
#include "app_shell/notification_router/call_screen_navigator.h"
#include "app_shell/notification_router/call_suppression_memory.h"
#include "app_shell/notification_router/native_call_notification_service.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/api/api_service.h"
#include "services/call_events/call_service_port.h"
#include "services/call_events/call_terminal_arbiter.h"
#include "services/chat/chat_endpoints.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

QString hostCallErrorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

QString hostCallTrimmedText(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

}  // namespace

HostCallEventHandlers::HostCallEventHandlers(Parts parts, QObject* parent)
    : QObject(parent),
      _clock(parts.clock),
      _memory(parts.memory),
      _arbiter(parts.arbiter),
      _callEvents(parts.callEvents),
      _navigator(parts.navigator),
      _nativeCalls(parts.nativeCalls),
      _callService(parts.calls),
      _apiService(parts.api) {}

QCoro::Task<void> HostCallEventHandlers::onCallAnswered(QString callId, bool withVideo, Json callData) {
  return _onNativeCallAnswered(this, std::move(callId), withVideo, std::move(callData));
}

QCoro::Task<void> HostCallEventHandlers::onCallDeclined(QString callId) {
  return _onNativeCallDeclined(this, std::move(callId));
}

QCoro::Task<void> HostCallEventHandlers::onMuteToggled() { return _onNativeMuteToggled(this); }

QCoro::Task<void> HostCallEventHandlers::onSpeakerToggled() { return _onNativeSpeakerToggled(this); }

QCoro::Task<void> HostCallEventHandlers::onCallHangup() { return _onNativeCallHangup(this); }

QCoro::Task<void> HostCallEventHandlers::onCallkitEndRequested(QString callId, Json event) {
  return _onCallkitEndRequested(this, std::move(callId), std::move(event));
}

QCoro::Task<void> HostCallEventHandlers::onCallkitMuteRequested(QString callId, bool muted) {
  return _onCallkitMuteRequested(this, std::move(callId), muted);
}

QCoro::Task<void> HostCallEventHandlers::onCallbackRequested(Json event) {
  return _onNativeCallbackRequested(this, std::move(event));
}

QCoro::Task<void> HostCallEventHandlers::onOpenCallScreen(QString callId, Json event) {
  return _onNativeOpenCallScreen(this, std::move(callId), std::move(event));
}

QCoro::Task<void> HostCallEventHandlers::processPendingAcceptInvite() { return _processPendingAcceptInvite(this); }

Json HostCallEventHandlers::_mergeNativeAnsweredCallData(const QString& callId, const Json& callData) const {
  Json merged = Json::object();
  if (_callEvents.pendingInvitePayload() && _callEvents.pendingInvitePayload()->is_object()) {
    Json pendingId = mapread::valueOr(*_callEvents.pendingInvitePayload(), "call_id");
    if (pendingId.is_null()) pendingId = mapread::valueOr(*_callEvents.pendingInvitePayload(), "callId");
    const QString id = mapread::trimmedText(pendingId);
    if (!id.isEmpty() && id == callId) merged = *_callEvents.pendingInvitePayload();
  }
  if (callData.is_object())
    for (auto it = callData.begin(); it != callData.end(); ++it) merged[it.key()] = it.value();
  if (!callId.isEmpty()) {
    for (const char* key : {"call_id", "callId"})
      if (!merged.contains(key) || merged[key].is_null()) merged[key] = toStd(callId);
  }
  return merged;
}

QCoro::Task<void> HostCallEventHandlers::_onNativeCallAnswered(QPointer<HostCallEventHandlers> self, QString callId,
                                                               bool withVideo, Json callData) {
  if (!self) co_return;
  bool accepted = false;
  try {
    self->_arbiter.markLocalAccepted(callId);
    self->_memory.markAnsweredHere(callId, QStringLiteral("native_call_answered"));
    const Json merged = self->_mergeNativeAnsweredCallData(callId, callData);
    std::optional<CallInvite> invite = self->_callEvents.parseInvite(merged);
    if (!invite && self->_callService) {
      const std::optional<CallInvite> held = self->_callService->incomingInvite();
      if (held && held->callId.trimmed() == callId.trimmed()) invite = held;
    }
    if (!self->_callService && invite) {
      self->_pendingAcceptInvite = invite;
      self->_pendingAcceptWithVideo = withVideo;
      AppLogger::instance().w(QStringLiteral("📞 NativeCall: CallService not ready, buffering invite ") +
                              invite->callId);
      co_return;
    }
    if (!invite) {
      AppLogger::instance().w(QStringLiteral("⚠️ NativeCall: cannot ACK CallKit answer (reason=%1, callId=%2)")
                                  .arg(QStringLiteral("invite_unavailable"), callId));
      co_return;
    }
    QPointer<CallServicePort> calls = self->_callService;
    calls->receiveIncomingInvite(*invite);
    self->_callEvents.resolveAndUpdateInviteName(merged);
    auto accepting = calls->acceptInvite(*invite, withVideo);
    co_await accepting;
    accepted = true;
    if (!self) co_return;
    self->_navigator.navigateToCallScreenIfNeeded(QStringLiteral("native_call_answered"));
    self->_callEvents.clearPendingInvite();
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ NativeCall Accept Error"), hostCallErrorText(error));
    if (accepted) self->_callEvents.clearPendingInvite();
  }
}

QCoro::Task<void> HostCallEventHandlers::_onNativeCallDeclined(QPointer<HostCallEventHandlers> self, QString callId) {
  if (!self) co_return;
  // Declared outside the `if`: GCC 12 does not keep a variable declared in a condition alive
  // across a suspension.
  QPointer<CallServicePort> calls = self->_callService;
  if (calls) {
    try {
      auto declining = calls->declineInviteById(callId);
      co_await declining;
    } catch (const std::exception& error) {
      if (!self) co_return;
      AppLogger::instance().w(
          QStringLiteral("⚠️ NativeCall: failed to decline on server: %1").arg(hostCallErrorText(error)));
    }
    if (!self) co_return;
  }
  self->_callEvents.clearPendingInvite();
}

QCoro::Task<void> HostCallEventHandlers::_onNativeMuteToggled(QPointer<HostCallEventHandlers> self) {
  if (!self || !self->_callService) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  try {
    co_await calls->toggleMute();
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ NativeCall: mute toggle failed: %1").arg(hostCallErrorText(error)));
  }
}

QCoro::Task<void> HostCallEventHandlers::_onNativeSpeakerToggled(QPointer<HostCallEventHandlers> self) {
  if (!self || !self->_callService) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  try {
    co_await calls->toggleAudioOutput();
  } catch (const std::exception& error) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ NativeCall: speaker toggle failed: %1").arg(hostCallErrorText(error)));
  }
}

QCoro::Task<void> HostCallEventHandlers::_onNativeCallHangup(QPointer<HostCallEventHandlers> self) {
  if (!self || !self->_callService || !self->_callService->hasActiveCall()) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  // Caught here: the bridge starts this without waiting, and a failure must not end the program.
  try {
    if (calls->isCurrentUserCallHost() && calls->phase() == CallPhase::ringingOut)
      co_await calls->cancelCall();
    else
      co_await calls->hangup();
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCall: hangup failed"), hostCallErrorText(error));
  }
}

QCoro::Task<void> HostCallEventHandlers::_onCallkitEndRequested(QPointer<HostCallEventHandlers> self, QString callId,
                                                                Json event) {
  if (!self) co_return;
  const QString id = callId.trimmed();
  QPointer<CallServicePort> calls = self->_callService;
  const std::optional<CallPhase> phase = calls ? std::optional<CallPhase>(calls->phase()) : std::nullopt;
  const QString activeCallId = calls ? hostCallTrimmedText(calls->callId()) : QString();
  std::optional<CallInvite> incoming = calls ? calls->incomingInvite() : std::nullopt;
  const QString incomingCallId = incoming ? incoming->callId.trimmed() : QString();
  const QString source = mapread::trimmedText(mapread::valueOr(event, "source"));
  const bool userRequested = source == QLatin1String("user_requested_hangup");
  const bool matchesIncoming =
      calls && !id.isEmpty() && phase == CallPhase::ringingIn && !incomingCallId.isEmpty() && incomingCallId == id;
  const bool matchesActive =
      calls && !id.isEmpty() && !activeCallId.isEmpty() && activeCallId == id && phase != CallPhase::ringingIn;
  const bool liveActive = calls && !activeCallId.isEmpty() && phase && *phase != CallPhase::idle &&
                          *phase != CallPhase::ended && *phase != CallPhase::failed && *phase != CallPhase::ringingIn;

  bool handled = false;
  std::optional<QString> returnPath;
  QString decision;
  try {
    if (matchesIncoming) {
      decision = QStringLiteral("decline");
      auto declining = calls->declineInviteById(id);
      co_await declining;
      handled = true;
      if (!self) co_return;
      self->_callEvents.clearPendingInvite();
    } else if (userRequested && (matchesActive || liveActive)) {
      decision =
          matchesActive ? QStringLiteral("hangup_active_call") : QStringLiteral("hangup_current_active_call_fallback");
      returnPath = calls->consumeReturnPath();
      co_await calls->hangup();
      handled = true;
    } else {
      decision = matchesActive   ? QStringLiteral("ignore_active_callkit_end")
                 : !id.isEmpty() ? QStringLiteral("ignore_unmatched_callkit_end")
                                 : QStringLiteral("ignore_empty_call_id");
    }
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ NativeCall: callkit_end_requested failed"), hostCallErrorText(error));
    decision = QStringLiteral("callkit_end_error");
  }
  if (!self) co_return;
  if (handled && userRequested) self->_navigator.navigateAwayFromCallAfterNativeEnd(returnPath, id, decision);

  NativeCallNotificationService* bridge = self->_nativeCalls;
  Json extra = Json::object();
  extra["phase"] = phase ? toStd(callPhaseName(*phase)) : std::string("none");
  extra["lifecycle_state"] = bridge ? toStd(bridge->lifecycleStateLabel()) : std::string("none");
  extra["lifecycle_call_id"] = bridge && bridge->lifecycleCallId() ? Json(toStd(*bridge->lifecycleCallId())) : Json();
  extra["active_call_id"] = toStd(activeCallId);
  extra["incoming_call_id"] = toStd(incomingCallId);
  extra["decision"] = toStd(decision);
  extra["native_action_policy"] = mapread::valueOr(event, "actionPolicy");
  extra["native_app_state"] = mapread::valueOr(event, "appState");
  CallEventGates::logCallDiag(id.isEmpty() ? callId : id, QStringLiteral("callkit_end_requested"), extra,
                              source.isEmpty() ? QStringLiteral("callkit_end_action") : source);
}

QCoro::Task<void> HostCallEventHandlers::_onCallkitMuteRequested(QPointer<HostCallEventHandlers> self, QString callId,
                                                                 bool muted) {
  if (!self) co_return;
  const QString id = callId.trimmed();
  QPointer<CallServicePort> calls = self->_callService;
  std::optional<QString> activeCallId;
  if (calls) {
    const QString current = hostCallTrimmedText(calls->callId());
    if (calls->callId()) activeCallId = current;
  }
  try {
    if (calls && ((calls->hasActiveCall() && id.isEmpty()) || !activeCallId || *activeCallId == id)) {
      auto muting = calls->setMicrophoneMuted(muted);
      co_await muting;
    } else {
      AppLogger::instance().w(QStringLiteral("⚠️ NativeCall: CallKit mute ignored (callId=%1 activeCallId=%2)")
                                  .arg(id, activeCallId.value_or(QStringLiteral("null"))));
    }
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCall: CallKit mute failed"), hostCallErrorText(error));
  }
}

namespace {

constexpr int kServiceWaitRounds = 50;
constexpr auto kServiceWaitStep = 100ms;

std::optional<int64_t> chatIdOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  const QString text = mapread::trimmedText(value);
  bool ok = false;
  const qlonglong parsed = text.toLongLong(&ok);
  return ok ? std::optional<int64_t>(parsed) : std::nullopt;
}

bool parseBoolCompat(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  const QString text = mapread::trimmedText(value).toLower();
  return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes") ||
         text == QLatin1String("y");
}

}  // namespace

QCoro::Task<void> HostCallEventHandlers::_onNativeCallbackRequested(QPointer<HostCallEventHandlers> self, Json event) {
  if (!self) co_return;
  try {
    Clock& clock = self->_clock;
    for (int round = 0; round < kServiceWaitRounds && (!self->_callService || !self->_apiService); ++round) {
      co_await clock.sleep(kServiceWaitStep);
      if (!self) co_return;
    }
    if (!self->_callService || !self->_apiService) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ NativeCall callback: сервисы не готовы (callService=%1, api=%2)")
              .arg(self->_callService ? QStringLiteral("true") : QStringLiteral("false"),
                   self->_apiService ? QStringLiteral("true") : QStringLiteral("false")));
      co_return;
    }
    const std::optional<int64_t> chatId = chatIdOf(mapread::valueOr(event, "chatId"));
    if (!chatId || *chatId < 1) {
      AppLogger::instance().w(QStringLiteral("⚠️ NativeCall callback: missing chatId"));
      co_return;
    }
    const bool withVideo = parseBoolCompat(mapread::valueOr(event, "withVideo"));
    const QString callerName = mapread::trimmedText(mapread::valueOr(event, "callerName"));
    const QString name = callerName.isEmpty() ? QStringLiteral("Звонок") : callerName;
    // Toasts and navigation only when a navigator existed as the event came.
    const bool withContext = self->_navigator.currentLocation().has_value();
    co_await _tryStartRedial(self, *chatId, name, withVideo, withContext);
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCall callback failed"), hostCallErrorText(error));
  }
}

QCoro::Task<void> HostCallEventHandlers::_tryStartRedial(QPointer<HostCallEventHandlers> self, int64_t chatId,
                                                         QString name, bool withVideo, bool withContext) {
  if (!self) co_return;
  if (withContext) AppNotificationService::loading(QStringLiteral("Запуск звонка..."));
  try {
    QPointer<ApiService> api = self->_apiService;
    QPointer<CallServicePort> calls = self->_callService;
    if (!api || !calls) throw AppException(QStringLiteral("call service is gone"));
    auto reading = ChatEndpoints(*api).members(chatId);
    const Json response = co_await reading;
    if (!self) co_return;
    Json members = Json::array();
    if (response.is_array())
      for (const Json& entry : response)
        if (entry.is_object()) members.push_back(entry);
    if (members.empty()) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ NativeCall callback: members list empty for chatId=%1").arg(chatId));
      if (withContext) {
        AppNotificationService::dismiss();
        AppNotificationService::error(QStringLiteral("Не удалось перезвонить: пустой список участников"));
      }
      co_return;
    }
    const QString chatType = members.size() <= 2 ? QStringLiteral("direct") : QStringLiteral("group");
    if (!calls) throw AppException(QStringLiteral("call service is gone"));
    auto starting = calls->startCallFromChat(chatId, name, members, withVideo, chatType);
    co_await starting;
    if (!self) co_return;
    if (withContext) {
      AppNotificationService::dismiss();
      self->_navigator.navigateToCallScreenIfNeeded(QStringLiteral("native_call_callback"));
    }
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCall callback failed"), hostCallErrorText(error));
    if (!withContext) co_return;
    AppNotificationService::dismiss();
    const bool offline = dynamic_cast<const ApiServiceOfflineException*>(&error) != nullptr;
    const QString text = offline ? QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз.")
                                 : QStringLiteral("Не удалось перезвонить. Попробуйте ещё раз.");
    AppNotificationService::withAction(text, QStringLiteral("Повторить"), [self, chatId, name, withVideo] {
      _tryStartRedial(self, chatId, name, withVideo, true);
    });
  }
}

QCoro::Task<void> HostCallEventHandlers::_processPendingAcceptInvite(QPointer<HostCallEventHandlers> self) {
  if (!self || !self->_pendingAcceptInvite || !self->_callService) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  const CallInvite invite = *self->_pendingAcceptInvite;
  const bool withVideo = self->_pendingAcceptWithVideo;
  try {
    calls->receiveIncomingInvite(invite);
    auto accepting = calls->acceptInvite(invite, withVideo);
    co_await accepting;
    if (!self) co_return;
    self->_pendingAcceptInvite.reset();
    self->_navigator.navigateToCallScreenIfNeeded(QStringLiteral("pending_accept_invite"));
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ Failed to process pending accept invite"), hostCallErrorText(error));
  }
}

// The host's call window asks for the call screen: the call is restored from the event when the
// call service knows none, and the screen opens once the call service shows this call (4 s at most)
// and a navigator exists (3 s at most).
QCoro::Task<bool> HostCallEventHandlers::_awaitCallUiStateForNativeOpen(QPointer<HostCallEventHandlers> self,
                                                                        QString callId) {
  const auto matching = [&self, &callId] {
    if (!self || !self->_callService) return false;
    CallServicePort* calls = self->_callService;
    if (!calls->hasActiveCall() && !calls->incomingInvite()) return false;
    const QString current = hostCallTrimmedText(calls->callId());
    return callId.trimmed().isEmpty() || current.isEmpty() || current == callId.trimmed();
  };
  if (matching()) co_return true;
  if (!self) co_return false;
  Clock& clock = self->_clock;
  const QDateTime deadline = clock.nowUtc().addMSecs(4000);
  while (self && clock.nowUtc() < deadline) {
    co_await clock.sleep(200ms);
    if (matching()) co_return true;
  }
  co_return false;
}

QCoro::Task<bool> HostCallEventHandlers::_awaitNativeCallNavigationContext(QPointer<HostCallEventHandlers> self) {
  if (!self) co_return false;
  if (self->_navigator.currentLocation()) co_return true;
  Clock& clock = self->_clock;
  const QDateTime deadline = clock.nowUtc().addMSecs(3000);
  while (self && clock.nowUtc() < deadline) {
    co_await clock.sleep(150ms);
    if (self && self->_navigator.currentLocation()) co_return true;
  }
  co_return self && self->_navigator.currentLocation();
}

QCoro::Task<void> HostCallEventHandlers::_onNativeOpenCallScreen(QPointer<HostCallEventHandlers> self, QString callId,
                                                                 Json event) {
  if (!self) co_return;
  try {
    QPointer<CallServicePort> calls = self->_callService;
    if (calls && !calls->hasActiveCall() && !calls->incomingInvite()) {
      if (const std::optional<CallInvite> invite = self->_callEvents.parseInvite(event))
        calls->receiveIncomingInvite(*invite);
    }
    if (calls) {
      auto restoring = _awaitCallUiStateForNativeOpen(self, callId);
      const bool restored = co_await restoring;
      if (!self || !calls) co_return;
      const bool hasCallUiState = calls->hasActiveCall() || calls->incomingInvite().has_value();
      const std::optional<QString> active = calls->callId();
      const QString activeCallId = hostCallTrimmedText(active);
      const QString wanted = callId.trimmed();
      if ((!hasCallUiState && wanted.isEmpty()) ||
          (!wanted.isEmpty() && !activeCallId.isEmpty() && activeCallId != wanted)) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ Skip /call open from native intent: hasCallUiState=%1, restoredState=%2, "
                           "activeCallId=%3, incomingCallId=%4")
                .arg(hasCallUiState ? "true" : "false", restored ? "true" : "false",
                     active ? activeCallId : QStringLiteral("null"), wanted));
        co_return;
      }
      if (!hasCallUiState)
        AppLogger::instance().w(
            QStringLiteral("⚠️ Proceed /call open without restored CallService state yet: incomingCallId=") +
            wanted);
    }
    auto waiting = _awaitNativeCallNavigationContext(self);
    const bool hasContext = co_await waiting;
    if (self && hasContext) self->_navigator.navigateToCallScreenIfNeeded(QStringLiteral("native_open_call_intent"));
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Failed to open call screen from native intent"),
                            hostCallErrorText(error));
  }
}

}  // namespace tamrix
