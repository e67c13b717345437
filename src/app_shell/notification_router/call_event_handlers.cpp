// The server's call events after the account gate: invites, cancels, ends and answers elsewhere,
// decided with the call service's state, the terminal arbiter and the suppression memories.
#include "app_shell/notification_router/call_event_handlers.h"

#include "app_shell/notification_router/call_event_gates.h"
#include "app_shell/notification_router/call_event_readers.h"
#include "app_shell/notification_router/call_suppression_memory.h"
#include "app_shell/notification_router/native_call_notification_service.h"
#include "config/deployment_settings.h"
#include "logging/logger.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/call_events/call_service_port.h"
#include "services/call_events/call_terminal_arbiter.h"
#include "services/chat/chat_name_helper.h"
#include "services/contacts/contacts_service.h"

namespace tamrix {
namespace {

bool isAcceptingPhase(CallPhase phase) {
  return phase == CallPhase::preparing || phase == CallPhase::connecting || phase == CallPhase::connected ||
         phase == CallPhase::reconnecting;
}

Json withDefaultType(const Json& payload, const QString& type) {
  Json copy = payload.is_object() ? payload : Json::object();
  const auto it = copy.find("type");
  if (it == copy.end() || it->is_null()) copy["type"] = toStd(type);
  return copy;
}

// "call_id", else "callId", as text; "" without one.
QString terminalCallId(const Json& payload) {
  return CallEventReaders::firstPresentText(payload, {"call_id", "callId"}).value_or(QString());
}

}  // namespace

CallEventHandlers::CallEventHandlers(Parts parts, QObject* parent)
    : QObject(parent),
      _clock(parts.clock),
      _placeholderDomain(std::move(parts.placeholderDomain)),
      _memory(parts.memory),
      _gates(parts.gates),
      _arbiter(parts.arbiter),
      _contacts(parts.contacts),
      _deviceIds(parts.deviceIds),
      _nativeCalls(parts.nativeCalls),
      _callService(parts.calls),
      _apiService(parts.api) {
  _pendingInviteTimer = _clock.createTimer(this);
  _pendingInviteTimer->setSingleShot(true);
  QObject::connect(_pendingInviteTimer, &ClockTimer::timeout, this, [this] { clearPendingInvite(); });
}

void CallEventHandlers::dispose() { _pendingInviteTimer->stop(); }

QCoro::Task<void> CallEventHandlers::showNativeIncomingCallGuarded(Json payload, QString deliverySource) {
  return _showNativeIncomingCallGuarded(QPointer<CallEventHandlers>(this), std::move(payload),
                                        std::move(deliverySource));
}

QCoro::Task<void> CallEventHandlers::resolveAndUpdateInviteName(Json payload) {
  return _resolveAndUpdateInviteName(QPointer<CallEventHandlers>(this), std::move(payload));
}

std::optional<CallInvite> CallEventHandlers::parseInvite(const Json& payload) const {
  const QString domain =
      _placeholderDomain.isEmpty() ? DeploymentSettings::current().placeholderAccountDomain : _placeholderDomain;
  return parseCallInvitePayload(payload, domain, _clock.nowUtc());
}

// ---- invites ----

std::optional<CallInvite> CallEventHandlers::handleCallInvitePayload(const Json& payload, const QString& source) {
  const auto invite = parseInvite(payload);
  if (!invite) return std::nullopt;
  const QString callId = invite->callId.trimmed();
  auto drop = [this]() -> std::optional<CallInvite> {
    clearPendingInvite();
    return std::nullopt;
  };
  if (_memory.isTerminalSuppressedSync(callId)) {
    AppLogger::instance().w(
        QStringLiteral("🧯 call_invite suppressed (memory): terminal already seen (callId=%1)").arg(callId));
    return drop();
  }
  CallServicePort* calls = _callService;
  if (!calls) {
    _rememberPendingInvite(payload);
    AppLogger::instance().w(QStringLiteral(
        "⚠️ CallService не инициализирован, сохраняем pending call_invite и "
        "продолжаем "
        "incoming "
        "UI"));
    return invite;
  }
  if (calls->isInviteOwnedByCurrentAccount(*invite)) return std::nullopt;
  const QString currentId = calls->callId().value_or(QString()).trimmed();
  if (calls->isLocalAcceptInFlightForCall(callId) ||
      (!currentId.isEmpty() && currentId == callId && isAcceptingPhase(calls->phase()))) {
    CallEventGates::logCallDiag(callId, QStringLiteral("event_dropped"), Json{{"event_type", "call_invite"}}, source,
                                QStringLiteral("local_accept_inflight"));
    return drop();
  }
  const bool anotherActiveCall = calls->hasActiveCall() && !currentId.isEmpty() && currentId != callId;
  const auto held = calls->incomingInvite();
  const QString heldId = held ? held->callId.trimmed() : QString();
  const bool anotherInvite = !heldId.isEmpty() && heldId != callId;
  if (anotherActiveCall || anotherInvite) {
    AppLogger::instance().w(QStringLiteral("📵 call_invite %1 auto-decline as busy (active_call=%2)")
                                .arg(callId, anotherActiveCall ? currentId : heldId));
    calls->declineInvite(callId, QStringLiteral("busy"), true);
    return drop();
  }
  calls->receiveIncomingInvite(*invite);
  _rememberPendingInvite(payload);
  Json extra{{"event_type", "call_invite"}, {"ui_surface", "macos_panel"}};
  if (const auto delivery = CallEventReaders::firstPresentText(payload, {"delivery_source"});
      delivery && !delivery->isEmpty())
    extra["delivery_source"] = toStd(*delivery);
  CallEventGates::logCallDiag(callId, QStringLiteral("show_incoming"), extra, source);
  _resolveAndUpdateInviteName(QPointer<CallEventHandlers>(this), payload);
  return invite;
}

QCoro::Task<void> CallEventHandlers::_showNativeIncomingCallGuarded(QPointer<CallEventHandlers> self, Json payload,
                                                                    QString deliverySource) {
  if (!self) co_return;
  const auto callId = CallEventReaders::callId(payload);
  if (!callId) co_return;
  // The host presentation step: a call the stored memory knows as ended comes back into memory and
  // goes no further.
  if (self->_memory.isTerminalSuppressed(*callId)) co_return;
  // This host has no call UI of its own; the call rings through the call service and its screens.
  AppLogger::instance().w(QStringLiteral("⚠️ NativeCallNotificationService: Unsupported platform"));
  Q_UNUSED(deliverySource);
}

QCoro::Task<void> CallEventHandlers::_resolveAndUpdateInviteName(QPointer<CallEventHandlers> self, Json payload) {
  if (!self) co_return;
  try {
    const auto invite = co_await self->_buildCallInviteWithResolvedName(std::move(payload));
    if (!self || !invite || !self->_callService) co_return;
    // Only a name or slot the parsed invite did not have is news to the call service.
    const auto parsed = self->parseInvite(invite->rawPayload);
    if (parsed && parsed->callerName == invite->callerName && parsed->callerSlotId == invite->callerSlotId) co_return;
    self->_callService->receiveIncomingInvite(*invite);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("Failed to resolve invite name: ") + QString::fromUtf8(error.what()));
  }
}

QCoro::Task<std::optional<CallInvite>> CallEventHandlers::_buildCallInviteWithResolvedName(Json payload) {
  auto invite = parseInvite(payload);
  if (!invite || !_apiService) co_return invite;
  QPointer<CallEventHandlers> self(this);
  try {
    const auto slotId = CallEventReaders::firstPresentText(payload, {"host_slot_id", "caller_slot_id", "slot_id"});
    QPointer<ContactsService> contacts = _contacts;
    // The book as this window holds it: read, never synced or written for a caller's name.
    ChatNameHelper::ContactsLoader loader = [contacts]() -> QCoro::Task<std::vector<Contact>> {
      if (!contacts) throw std::runtime_error("no contact book");
      return contacts->loadLocalContacts();
    };
    const std::optional<QString> userId =
        invite->callerUserId ? std::optional<QString>(QString::number(*invite->callerUserId)) : std::nullopt;
    const QString name = co_await ChatNameHelper::resolveParticipantNameAsync(invite->callerName, loader,
                                                                              invite->callerName, userId, slotId);
    if (!self) co_return std::nullopt;
    invite->callerName = name;
    if (slotId) invite->callerSlotId = slotId;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("Failed to resolve caller name: ") + QString::fromUtf8(error.what()));
  }
  co_return invite;
}

void CallEventHandlers::_rememberPendingInvite(const Json& payload) {
  _pendingInvitePayload = payload;
  _pendingInviteTimer->stop();
  _pendingInviteTimer->start(kPendingInviteLife);
}

void CallEventHandlers::clearPendingInvite() {
  _pendingInviteTimer->stop();
  _pendingInvitePayload.reset();
}

void CallEventHandlers::endCallkitForCallId(const QString& callId) {
  if (_isEndingCallkitUi) return;
  _isEndingCallkitUi = true;
  // The host keeps no call UI on this platform: there is nothing to dismiss.
  const QString id = callId.trimmed();
  CallEventGates::logCallDiag(
      id, QStringLiteral("callkit_ui_cleanup"),
      Json{
          {"decision", id.isEmpty() ? "dismiss_all_call_ui" : "dismiss_incoming_call_ui"},
          {"lifecycle_state", toStd(_nativeCalls ? _nativeCalls->lifecycleStateLabel() : QStringLiteral("idle"))},
          {"lifecycle_call_id", toStd(_nativeCalls ? _nativeCalls->lifecycleCallId().value_or(QString()) : QString())}},
      QStringLiteral("notification_cleanup"));
  _isEndingCallkitUi = false;
}

// ---- cancel and end ----

void CallEventHandlers::handleCallTerminalPayload(const Json& payload, const QString& source,
                                                  const QString& eventType) {
  if (!_gates.shouldProcessCallTerminalEvent(withDefaultType(payload, eventType), source)) return;
  const QString callId = terminalCallId(payload);
  CallServicePort* calls = _callService;
  const auto held = calls ? calls->incomingInvite() : std::nullopt;
  const bool ringingThisCall =
      !callId.isEmpty() && held && held->callId == callId && calls->phase() == CallPhase::ringingIn;
  if (CallEventReaders::isSelfOriginatedOutgoingTerminal(payload, calls ? calls->currentUserId() : std::nullopt,
                                                         held ? held->callerUserId : std::nullopt, ringingThisCall)) {
    CallEventGates::logCallDiag(callId, QStringLiteral("event_dropped"), Json{{"event_type", toStd(eventType)}}, source,
                                QStringLiteral("self_originated_outgoing_terminal"));
    return;
  }
  const bool currentCall = !callId.isEmpty() && calls && calls->callId() == callId;
  const std::optional<CallPhase> phase = calls ? std::optional<CallPhase>(calls->phase()) : std::nullopt;
  const bool acceptInFlight = calls && calls->isLocalAcceptInFlightForCall(callId);
  const CallTerminalDecision decision =
      _arbiter.decideRemoteTerminal(callId, eventType, currentCall, _memory.isAnsweredHereSuppressed(callId),
                                    ringingThisCall, acceptInFlight, _memory.isTerminalSuppressedSync(callId), phase);
  if (!decision.apply) {
    CallEventGates::logCallDiag(callId, QStringLiteral("event_dropped"), Json{{"event_type", toStd(eventType)}}, source,
                                decision.arbiterReason);
    return;
  }
  if (!callId.isEmpty()) {
    _memory.markTerminal(callId, eventType + QLatin1Char(':') + source);
    CallEventGates::logCallDiag(callId, QStringLiteral("cancel_incoming"),
                                Json{{"event_type", toStd(eventType)},
                                     {"show_missed", decision.shouldShowMissed},
                                     {"arbiter_reason", toStd(decision.arbiterReason)}},
                                source);
  }
  clearPendingInvite();
  endCallkitForCallId(callId);
  if (!callId.isEmpty() && _callService)
    _callService->handleRemoteCancel(callId, CallEventReaders::terminalReason(payload));
}

// ---- answered elsewhere ----

void CallEventHandlers::handleCallAnsweredElsewherePayload(const Json& payload, const QString& source) {
  if (!_gates.shouldProcessCallTerminalEvent(withDefaultType(payload, QStringLiteral("call_answered_elsewhere")),
                                             source))
    return;
  _handleCallAnsweredElsewhereAsync(QPointer<CallEventHandlers>(this), payload, source);
}

QCoro::Task<void> CallEventHandlers::_handleCallAnsweredElsewhereAsync(QPointer<CallEventHandlers> self, Json payload,
                                                                       QString source) {
  if (!self) co_return;
  const QString callId = terminalCallId(payload);
  const auto recipientUser = CallEventReaders::recipientUserId(payload);
  const auto recipientSlot = CallEventReaders::recipientSlotId(payload);
  const QString answeredDevice = CallEventReaders::answeredDeviceId(payload);
  const bool explicitDevice = !answeredDevice.isEmpty();
  bool answeredHere = false;
  if (explicitDevice && self->_deviceIds) {
    try {
      const QString own = (co_await self->_deviceIds->getDeviceId()).trimmed();
      if (!self) co_return;
      answeredHere = !own.isEmpty() && own.compare(answeredDevice, Qt::CaseInsensitive) == 0;
    } catch (const std::exception& error) {
      if (!self) co_return;
      AppLogger::instance().w(QStringLiteral("⚠️ call_answered_elsewhere: device compare failed: ") +
                              QString::fromUtf8(error.what()));
    }
  }
  CallServicePort* calls = self->_callService;
  const bool currentCall = !callId.isEmpty() && calls && calls->callId() == callId;
  const std::optional<CallPhase> phase = calls ? std::optional<CallPhase>(calls->phase()) : std::nullopt;
  const QString eventType = QStringLiteral("call_answered_elsewhere");
  if (currentCall) {
    const auto ownUser = calls->currentUserId();
    auto ownSlot = calls->currentSlotId();
    if (ownSlot) ownSlot = ownSlot->trimmed().toUpper();
    const bool userMismatch = recipientUser && ownUser && *recipientUser != *ownUser;
    const bool slotMismatch = recipientSlot && ownSlot && !ownSlot->isEmpty() && *recipientSlot != *ownSlot;
    if (userMismatch || slotMismatch) {
      Json extra{{"event_type", toStd(eventType)}};
      if (recipientUser) extra["recipient_user_id"] = *recipientUser;
      if (ownUser) extra["current_call_user_id"] = *ownUser;
      if (recipientSlot) extra["recipient_slot_id"] = toStd(*recipientSlot);
      if (ownSlot) extra["current_call_slot_id"] = toStd(*ownSlot);
      CallEventGates::logCallDiag(callId, QStringLiteral("event_dropped"), extra, source,
                                  QStringLiteral("recipient_mismatch_active_call"));
      co_return;
    }
    if (phase == CallPhase::preparing || phase == CallPhase::ringingOut || phase == CallPhase::connecting) {
      self->_memory.markAnsweredHere(callId, QStringLiteral("active_outgoing_answer_race:") + source);
      CallEventGates::logCallDiag(callId, QStringLiteral("event_dropped"), Json{{"event_type", toStd(eventType)}},
                                  source, QStringLiteral("active_outgoing_answer_race"));
      co_return;
    }
  }
  const bool acceptInFlight = calls && calls->isLocalAcceptInFlightForCall(callId);
  const CallTerminalDecision decision = self->_arbiter.decideAnsweredElsewhere(
      answeredHere, callId, explicitDevice, currentCall, self->_memory.isAnsweredHereSuppressed(callId), acceptInFlight,
      self->_memory.isTerminalSuppressedSync(callId), phase);
  if (answeredHere) {
    self->_memory.markAnsweredHere(callId, QStringLiteral("matched_answered_device_id:") + source);
  } else if (decision.arbiterReason == QLatin1String("local_active_call")) {
    self->_memory.markAnsweredHere(callId, QStringLiteral("local_active_phase:") + source);
  }
  if (!decision.apply) {
    CallEventGates::logCallDiag(callId, QStringLiteral("event_dropped"), Json{{"event_type", toStd(eventType)}}, source,
                                decision.arbiterReason);
    co_return;
  }
  if (!callId.isEmpty()) {
    self->_memory.markTerminal(callId, QStringLiteral("call_answered_elsewhere:") + source);
    CallEventGates::logCallDiag(
        callId, QStringLiteral("cancel_incoming"),
        Json{{"event_type", toStd(eventType)}, {"arbiter_reason", toStd(decision.arbiterReason)}}, source);
  }
  self->clearPendingInvite();
  self->endCallkitForCallId(callId);
  if (!callId.isEmpty() && self->_callService) self->_callService->handleAnsweredElsewhere(callId);
}

}  // namespace tamrix
