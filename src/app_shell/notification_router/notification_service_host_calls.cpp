// The router's handlers of host call events: answers, declines, mute, speaker, hang-up and the
// host's end and mute requests, with the opening and leaving of the call screen on their behalf.
// Each acts through the call service, which may still be missing at start-up.

#include "app_shell/notification_router/notification_service.h"

#include "services/chat/chat_endpoints.h"
#include "core/errors/app_exception.h"

#include "core/frame_scheduler.h"
#include "services/call_events/call_service_port.h"
#include "core/errors/api_exceptions.h"
#include "services/api/api_service.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"
#include "app_shell/notification_router/call_event_gates.h"
#include "app_shell/notification_router/native_call_notification_service.h"
#include "utils/map_readers.h"

#include <QUrl>
#include <QUrlQuery>

namespace tamrix {
namespace {

using namespace std::chrono_literals;

constexpr auto kNavigationRepeatWindow = 3s;
constexpr auto kNavigationPruneAge = 30s;
constexpr std::size_t kNavigationTargetsKept = 64;

QString errorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

QString trimmedText(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

}  // namespace

bool NotificationService::isLiveCallPhaseForNativeEndLeave(CallPhase phase) {
  return phase == CallPhase::preparing || phase == CallPhase::ringingOut || phase == CallPhase::connecting ||
         phase == CallPhase::connected || phase == CallPhase::reconnecting;
}

bool NotificationService::_isCallScreenLocation(const QString& location) {
  const QString trimmed = location.trimmed();
  return trimmed == QLatin1String("/call") || trimmed.startsWith(QLatin1String("/call?"));
}

bool NotificationService::_isDuplicateNavigationTarget(const QString& target) {
  const QDateTime now = _clock.nowUtc();
  const auto it = _recentNavigationTargets.find(target);
  if (it != _recentNavigationTargets.end() &&
      it->second.msecsTo(now) < std::chrono::milliseconds(kNavigationRepeatWindow).count())
    return true;
  _recentNavigationTargets[target] = now;
  if (_recentNavigationTargets.size() > kNavigationTargetsKept) {
    for (auto entry = _recentNavigationTargets.begin(); entry != _recentNavigationTargets.end();) {
      if (entry->second.msecsTo(now) > std::chrono::milliseconds(kNavigationPruneAge).count())
        entry = _recentNavigationTargets.erase(entry);
      else
        ++entry;
    }
  }
  return false;
}

std::optional<QString> NotificationService::_currentLocation() const {
  if (!_callNavigation.location) return std::nullopt;
  return _callNavigation.location();
}

bool NotificationService::_navigateToCallScreenIfNeeded(const QString& source) {
  const std::optional<QString> location = _currentLocation();
  if (!location) return false;
  if (_isCallScreenLocation(*location)) return false;
  if (_isDuplicateNavigationTarget(QStringLiteral("/call"))) return false;
  if (_callService) {
    if (!location->isEmpty() && _callNavigation.normalizeStoredCallReturnPath)
      _callService->setReturnPath(_callNavigation.normalizeStoredCallReturnPath(*location));
    _callService->setUserMinimizedCallScreen(false, source);
  }
  return _callNavigation.navigateToCall && _callNavigation.navigateToCall();
}

Json NotificationService::_mergeNativeAnsweredCallData(const QString& callId, const Json& callData) const {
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

QCoro::Task<void> NotificationService::_onNativeCallAnswered(QPointer<NotificationService> self, QString callId,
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
    self->_navigateToCallScreenIfNeeded(QStringLiteral("native_call_answered"));
    self->_callEvents.clearPendingInvite();
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ NativeCall Accept Error"), errorText(error));
    if (accepted) self->_callEvents.clearPendingInvite();
  }
}

QCoro::Task<void> NotificationService::_onNativeCallDeclined(QPointer<NotificationService> self, QString callId) {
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
          QStringLiteral("⚠️ NativeCall: failed to decline on server: %1").arg(errorText(error)));
    }
    if (!self) co_return;
  }
  self->_callEvents.clearPendingInvite();
}

QCoro::Task<void> NotificationService::_onNativeMuteToggled(QPointer<NotificationService> self) {
  if (!self || !self->_callService) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  try {
    co_await calls->toggleMute();
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ NativeCall: mute toggle failed: %1").arg(errorText(error)));
  }
}

QCoro::Task<void> NotificationService::_onNativeSpeakerToggled(QPointer<NotificationService> self) {
  if (!self || !self->_callService) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  try {
    co_await calls->toggleAudioOutput();
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ NativeCall: speaker toggle failed: %1").arg(errorText(error)));
  }
}

QCoro::Task<void> NotificationService::_onNativeCallHangup(QPointer<NotificationService> self) {
  if (!self || !self->_callService || !self->_callService->hasActiveCall()) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  // Caught here: the bridge starts this without waiting, and a failure must not end the program.
  try {
    if (calls->isCurrentUserCallHost() && calls->phase() == CallPhase::ringingOut)
      co_await calls->cancelCall();
    else
      co_await calls->hangup();
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCall: hangup failed"), errorText(error));
  }
}

QCoro::Task<void> NotificationService::_onCallkitEndRequested(QPointer<NotificationService> self, QString callId,
                                                              Json event) {
  if (!self) co_return;
  const QString id = callId.trimmed();
  QPointer<CallServicePort> calls = self->_callService;
  const std::optional<CallPhase> phase = calls ? std::optional<CallPhase>(calls->phase()) : std::nullopt;
  const QString activeCallId = calls ? trimmedText(calls->callId()) : QString();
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
    AppLogger::instance().e(QStringLiteral("❌ NativeCall: callkit_end_requested failed"), errorText(error));
    decision = QStringLiteral("callkit_end_error");
  }
  if (!self) co_return;
  if (handled && userRequested) self->_navigateAwayFromCallAfterNativeEnd(returnPath, id, decision);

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

bool NotificationService::_shouldSuppressNativeEndLeave(const QString& endedCallId, const QString& source) const {
  if (!_callService || !_callService->hasActiveCall()) return false;
  const CallPhase phase = _callService->phase();
  const QString activeCallId = trimmedText(_callService->callId());
  if (!isLiveCallPhaseForNativeEndLeave(phase) || activeCallId.isEmpty()) return false;
  Json extra = Json::object();
  extra["active_call_id"] = toStd(activeCallId);
  if (!endedCallId.trimmed().isEmpty()) extra["ended_call_id"] = toStd(endedCallId.trimmed());
  extra["phase"] = toStd(callPhaseName(phase));
  CallEventGates::logCallDiag(endedCallId.trimmed().isEmpty() ? activeCallId : endedCallId.trimmed(),
                              QStringLiteral("native_end_leave_suppressed"), extra, source,
                              QStringLiteral("live_call_phase"));
  return true;
}

QString NotificationService::_resolveNativeCallEndReturnTarget(const std::optional<QString>& returnPath) const {
  const QString fallback = QStringLiteral("/?tab=0");
  const QString path = trimmedText(returnPath);
  if (path.isEmpty() || _isCallScreenLocation(path)) return fallback;
  const QString resolved =
      _callNavigation.resolveReturnPathForLayout ? _callNavigation.resolveReturnPathForLayout(path) : path;
  const QUrl url(resolved);
  if (!url.isValid()) return fallback;
  const QUrlQuery query(url);
  const auto blank = [&query](const char* key) {
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).trimmed().isEmpty();
  };
  if (url.path() == QLatin1String("/") && query.hasQueryItem(QStringLiteral("chatId")) && blank("title") &&
      blank("type"))
    return fallback;
  return resolved;
}

void NotificationService::_navigateAwayFromCallAfterNativeEnd(std::optional<QString> returnPath, QString endedCallId,
                                                              QString decision) {
  const std::optional<QString> location = _currentLocation();
  if (!location || !_isCallScreenLocation(*location)) return;
  if (_shouldSuppressNativeEndLeave(endedCallId, decision + QStringLiteral(":before_schedule"))) return;
  const QString target = _resolveNativeCallEndReturnTarget(returnPath);
  QPointer<NotificationService> self(this);
  // Decided again after the next frame: a call that became live meanwhile keeps the screen.
  FrameScheduler::instance().addPostFrameCallback([self, target, endedCallId, decision] {
    if (!self) return;
    const std::optional<QString> now = self->_currentLocation();
    if (!now || !_isCallScreenLocation(*now)) return;
    if (self->_shouldSuppressNativeEndLeave(endedCallId, decision + QStringLiteral(":post_frame"))) return;
    if (self->_callNavigation.go) self->_callNavigation.go(target);
  });
}

QCoro::Task<void> NotificationService::_onCallkitMuteRequested(QPointer<NotificationService> self, QString callId,
                                                               bool muted) {
  if (!self) co_return;
  const QString id = callId.trimmed();
  QPointer<CallServicePort> calls = self->_callService;
  std::optional<QString> activeCallId;
  if (calls) {
    const QString current = trimmedText(calls->callId());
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
    AppLogger::instance().e(QStringLiteral("❌ NativeCall: CallKit mute failed"), errorText(error));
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

QCoro::Task<void> NotificationService::_onNativeCallbackRequested(QPointer<NotificationService> self, Json event) {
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
    const bool withContext = self->_currentLocation().has_value();
    co_await _tryStartRedial(self, *chatId, name, withVideo, withContext);
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCall callback failed"), errorText(error));
  }
}

QCoro::Task<void> NotificationService::_tryStartRedial(QPointer<NotificationService> self, int64_t chatId, QString name,
                                                       bool withVideo, bool withContext) {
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
      self->_navigateToCallScreenIfNeeded(QStringLiteral("native_call_callback"));
    }
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCall callback failed"), errorText(error));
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

QCoro::Task<void> NotificationService::_processPendingAcceptInvite(QPointer<NotificationService> self) {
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
    self->_navigateToCallScreenIfNeeded(QStringLiteral("pending_accept_invite"));
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ Failed to process pending accept invite"), errorText(error));
  }
}

// The host's call window asks for the call screen: the call is restored from the event when the
// call service knows none, and the screen opens once the call service shows this call (4 s at most)
// and a navigator exists (3 s at most).
QCoro::Task<bool> NotificationService::_awaitCallUiStateForNativeOpen(QPointer<NotificationService> self,
                                                                      QString callId) {
  const auto matching = [&self, &callId] {
    if (!self || !self->_callService) return false;
    CallServicePort* calls = self->_callService;
    if (!calls->hasActiveCall() && !calls->incomingInvite()) return false;
    const QString current = trimmedText(calls->callId());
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

QCoro::Task<bool> NotificationService::_awaitNativeCallNavigationContext(QPointer<NotificationService> self) {
  if (!self) co_return false;
  if (self->_currentLocation()) co_return true;
  Clock& clock = self->_clock;
  const QDateTime deadline = clock.nowUtc().addMSecs(3000);
  while (self && clock.nowUtc() < deadline) {
    co_await clock.sleep(150ms);
    if (self && self->_currentLocation()) co_return true;
  }
  co_return self && self->_currentLocation();
}

QCoro::Task<void> NotificationService::_onNativeOpenCallScreen(QPointer<NotificationService> self, QString callId,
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
      const QString activeCallId = trimmedText(active);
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
    if (self && hasContext) self->_navigateToCallScreenIfNeeded(QStringLiteral("native_open_call_intent"));
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Failed to open call screen from native intent"), errorText(error));
  }
}

void NotificationService::_installNativeCallCallbacks() {
  NativeCallNotificationService* bridge = _nativeCalls;
  if (!bridge) return;
  QPointer<NotificationService> self(this);
  bridge->onCallAnswered = [self](const QString& callId, bool withVideo, const Json& callData) {
    _onNativeCallAnswered(self, callId, withVideo, callData);
  };
  bridge->onCallbackRequested = [self](const QString&, const Json& event) { _onNativeCallbackRequested(self, event); };
  bridge->onAudioSessionActivated = [self](const QString& callId, const Json& event) {
    _onAudioSessionActivated(self, callId, event);
  };
  bridge->onAudioSessionDeactivated = [self](const QString& callId, const Json& event) {
    _onAudioSessionDeactivated(self, callId, event);
  };
  bridge->onCallDeclined = [self](const QString& callId) { _onNativeCallDeclined(self, callId); };
  bridge->onOpenCallScreen = [self](const QString& callId, const Json& event) {
    _onNativeOpenCallScreen(self, callId, event);
  };
  bridge->onMuteToggled = [self](const QString&) { _onNativeMuteToggled(self); };
  bridge->onSpeakerToggled = [self](const QString&) { _onNativeSpeakerToggled(self); };
  bridge->onCallHangup = [self](const QString&) { _onNativeCallHangup(self); };
  bridge->onCallkitEndRequested = [self](const QString& callId, const Json& event) {
    _onCallkitEndRequested(self, callId, event);
  };
  bridge->onCallkitMuteRequested = [self](const QString& callId, bool muted, const Json&) {
    _onCallkitMuteRequested(self, callId, muted);
  };
}

}  // namespace tamrix
