#include "calls/core/flows/call_status_poller.h"

#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "core/clock.h"
#include "services/api/api_service.h"

namespace tamrix {

using namespace call_errors;

CallStatusPoller::CallStatusPoller(CallSessionState& state, CallRestClient& rest, Clock& clock, CallLog& log,
                                   Hooks hooks, QObject* parent)
    : QObject(parent), _state(state), _rest(rest), _clock(clock), _log(log), _hooks(std::move(hooks)) {}

void CallStatusPoller::start(const QString& callId) {
  stop();
  _timer = _clock.createTimer(this);
  _timer->setSingleShot(false);
  const QString id = callId;
  QPointer<CallStatusPoller> self(this);
  connect(_timer, &ClockTimer::timeout, this, [self, id] { _tick(self, id); });
  _timer->start(kInterval);
}

void CallStatusPoller::stop() {
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

bool CallStatusPoller::isRunning() const { return _timer && _timer->isActive(); }

QCoro::Task<void> CallStatusPoller::_tick(QPointer<CallStatusPoller> self, QString callId) {
  // Ticks do not wait for each other: a slow answer overlaps the next tick's request.
  if (!self) co_return;
  co_await self->checkCallStatus(callId);
}

bool CallStatusPoller::_isOurs(const QString& callId) const { return callId == _state.currentCallId(); }

bool CallStatusPoller::_isPendingInvite(const QString& callId) const {
  return _state.pendingInvite && _state.pendingInvite->callId.trimmed() == callId;
}

bool CallStatusPoller::_isTerminalPollError(const QString& error) {
  // A digit run anywhere in a message ("… 4040 ms", a call id) says nothing; only the status the
  // error text leads with, or what the lifecycle test reads as over, ends a live call.
  const auto status = extractHttpCode(error);
  if (status && (*status == 403 || *status == 404 || *status == 409 || *status == 410)) return true;
  return isCallTerminalLifecycleError(error);
}

QCoro::Task<void> CallStatusPoller::checkCallStatus(QString callId) {
  QPointer<CallStatusPoller> self(this);
  callId = callId.trimmed();
  if (_state.phase == CallPhase::connected) {
    if (_hooks.encryptionSecure && _hooks.encryptionSecure()) {
      stop();
      co_return;
    }
    if (!(_hooks.keyFetchInFlight && _hooks.keyFetchInFlight()) && _hooks.fetchPeerCallKeys) {
      _log.add(QStringLiteral("🔄 Polling for encryption keys..."));
      try {
        co_await _hooks.fetchPeerCallKeys();
      } catch (...) {
      }
      if (!self) co_return;
    }
    const bool published = _hooks.ownKeysPublishedOrPublishing && _hooks.ownKeysPublishedOrPublishing();
    const std::set<int64_t> targets =
        _hooks.participantsToEncryptFor ? _hooks.participantsToEncryptFor() : std::set<int64_t>{};
    if (!published && !targets.empty() && _hooks.publishCallKeyBundle) {
      _log.add(QStringLiteral("🔄 Retrying key publish..."));
      _hooks.publishCallKeyBundle(targets);
    }
    co_return;
  }
  Json answer;
  QString failure;
  try {
    answer = co_await _rest.get(QStringLiteral("/webrtc/calls/") + ApiService::requirePathSegment(callId), false);
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!self) co_return;
  ++_answersRead;
  if (!_isOurs(callId) && !_isPendingInvite(callId)) co_return;
  // A 409 under the call's path comes back as a conflict map: it is the poll's failure. A call
  // that lives on another backend is not over; the routing moves it, and the next tick asks again.
  if (failure.isEmpty() && isConflictResponseMap(answer)) {
    if (isWrongBackendConflict(answer)) co_return;
    failure = buildConflictExceptionMessage(answer);
  }
  if (!failure.isEmpty() || !answer.is_object()) {
    if (failure.isEmpty() || !_isTerminalPollError(failure)) co_return;
    if (_isPendingInvite(callId)) {
      markIncomingCallTerminalSuppressed(callId, QStringLiteral("status_poll_terminal_error"));
      if (_hooks.dropPendingInvite) _hooks.dropPendingInvite();
      stop();
      if (_hooks.notifyListeners) _hooks.notifyListeners();
      co_return;
    }
    stop();
    if (_hooks.endCall) co_await _hooks.endCall();
    co_return;
  }
  const QString status = answer.contains("status") && answer["status"].is_string()
                             ? toQString(answer["status"].get<std::string>()).trimmed().toLower()
                             : QString();
  const bool terminal = status == QLatin1String("ended") || status == QLatin1String("cancelled") ||
                        status == QLatin1String("declined") || status == QLatin1String("failed");
  if (!terminal) co_return;
  if (_isPendingInvite(callId)) {
    markIncomingCallTerminalSuppressed(callId, QStringLiteral("status_poll_terminal"));
    if (_hooks.dropPendingInvite) _hooks.dropPendingInvite();
    stop();
    if (_hooks.notifyListeners) _hooks.notifyListeners();
    co_return;
  }
  if (_isOurs(callId) && _hooks.endCall) {
    stop();
    // The poll may be the first to hear of the peer's answer (the events were lost or dropped):
    // the call ends with the reason the server gives, so its window and records say it.
    const QString reason = CallPhaseRunner::normalizeTerminalReason(terminalReasonOf(answer, status));
    if (const std::optional<QString> end = CallPhaseRunner::endTextForTerminalReason(reason)) _state.endText = end;
    co_await _hooks.endCall();
  }
}

QString CallStatusPoller::terminalReasonOf(const Json& answer, const QString& status) {
  for (const char* key : {"end_reason", "ended_reason", "reason"}) {
    const auto it = answer.find(key);
    if (it != answer.end() && it->is_string() && !it->get<std::string>().empty())
      return toQString(it->get<std::string>());
  }
  // A declined call says who ended it by its status alone.
  return status == QLatin1String("declined") ? status : QString();
}

void CallStatusPoller::markIncomingCallTerminalSuppressed(const QString& callId, const QString& reason,
                                                          bool heldWhileOffered) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  _suppressedUntilMs[id] =
      _clock.nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(kSuppressionLifetime).count();
  if (heldWhileOffered) _heldWhileOffered.insert(id);
  pruneTerminalIncomingSuppressedCalls();
  _log.add(QStringLiteral("🧯 Suppress stale incoming invite for terminal call (call_id=%1, reason=%2, ttl=600s)")
               .arg(id, reason));
}

void CallStatusPoller::pruneTerminalIncomingSuppressedCalls() {
  const int64_t now = _clock.nowMs();
  for (auto it = _suppressedUntilMs.begin(); it != _suppressedUntilMs.end();) {
    if (it->second <= now) {
      _heldWhileOffered.erase(it->first);
      it = _suppressedUntilMs.erase(it);
    } else {
      ++it;
    }
  }
}

bool CallStatusPoller::isIncomingCallSuppressed(const QString& callId) {
  pruneTerminalIncomingSuppressedCalls();
  const QString id = callId.trimmed();
  const auto it = _suppressedUntilMs.find(id);
  if (it == _suppressedUntilMs.end()) return false;
  if (_heldWhileOffered.count(id))
    it->second = _clock.nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(kSuppressionLifetime).count();
  return true;
}

}  // namespace tamrix
