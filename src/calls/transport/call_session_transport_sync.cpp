/*
 * Answers the server's three transport-switch messages and remembers the newest epoch accepted. A
 * handler first passes its message through _accept, which extracts the session id and epoch, drops
 * an incomplete or stale message without a reply, and records the epoch and reason. Prepare and
 * commit then check in turn that a call is active, that the target is supported and that it equals
 * the current selection, and _reply sends the outcome; an abort is just recorded and logged. The
 * three message kinds share one _epoch, which orders them until resetCall sets it back to 0.
 */
#include "calls/transport/call_session_transport_sync.h"

#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_state.h"
#include "calls/transport/call_quic_permission.h"
#include "calls/transport/call_transport_negotiator.h"
#include "core/wire_platform.h"

#include <cmath>

namespace tamrix {

namespace {

// A missing key, an explicit null and a payload that is not an object all come back as null, so
// callers need a single is_null test before trying another key.
Json valueOf(const Json& payload, const char* key) {
  if (!payload.is_object()) return Json();
  const auto it = payload.find(key);
  return it == payload.end() ? Json() : *it;
}

// Numbers and booleans become their JSON text, so an id sent as 42 reads as "42"; null, arrays and
// objects give no text.
std::optional<QString> textOf(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number() || value.is_boolean()) return QString::fromStdString(value.dump());
  return std::nullopt;
}

QString targetOf(const Json& payload) {
  Json target = valueOf(payload, "targetTransport");
  if (target.is_null()) target = valueOf(payload, "target_transport");
  return CallTransportNegotiator::normalizeTransportSelection(target);
}

}  // namespace

// The fallback from sessionId to callId to the current call id happens only on a missing or null
// value. A blank string or an object in sessionId gives no id even when callId is filled.
std::optional<QString> CallSessionTransportSync::extractSessionTransportSessionId(const Json& payload) const {
  Json value = valueOf(payload, "sessionId");
  if (value.is_null()) value = valueOf(payload, "callId");
  std::optional<QString> text = value.is_null() ? std::optional<QString>(_state.currentCallId()) : textOf(value);
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Accepts a whole number in several spellings: 7, 7.0 and " 7 " all give 7, while 7.5, "7.5" and
// true give nothing. The handlers also use it to read switchAtMs.
std::optional<int64_t> CallSessionTransportSync::extractSessionTransportEpoch(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The finite test is needed because infinity equals its own floor and would otherwise pass as
    // a whole number.
    if (std::isfinite(d) && std::floor(d) == d) return int64_t(d);
    return std::nullopt;
  }
  if (value.is_string()) {
    bool ok = false;
    const qlonglong parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return int64_t(parsed);
  }
  return std::nullopt;
}

bool CallSessionTransportSync::isSessionTransportTargetSupported(const QString& target) {
  if (target == QLatin1String("quic")) return _permission.isQuicMediaNegotiationEnabledForCurrentCall();
  return true;
}

bool CallSessionTransportSync::_callActive() const {
  return (_hasActiveCall && _hasActiveCall()) && !_state.currentCallId().isEmpty();
}

// Gate for all three handlers. A rejected message leaves _epoch and _reason untouched.
std::optional<CallSessionTransportSync::Accepted> CallSessionTransportSync::_accept(
    const QString& type, const Json& payload, const std::optional<QString>& reason) {
  const std::optional<QString> sessionId = extractSessionTransportSessionId(payload);
  const std::optional<int64_t> epoch = extractSessionTransportEpoch(valueOf(payload, "epoch"));
  if (!sessionId || !epoch) {
    _log.add(QStringLiteral("⚠️ %1: missing sessionId/epoch").arg(type));
    return std::nullopt;
  }
  // Only a lower epoch is stale; an equal one must pass, because a prepare and its commit may
  // share it. After epoch 5, another message with 5 is accepted and one with 4 is dropped.
  if (*epoch < _epoch) {
    _log.add(QStringLiteral("🧹 stale %1 ignored (epoch=%2 < latest=%3)").arg(type).arg(*epoch).arg(_epoch));
    return std::nullopt;
  }
  // Recorded before the handler looks at the call or the target, so a request that is then
  // answered with an abort still makes lower epochs stale.
  _epoch = *epoch;
  _reason = reason;
  return Accepted{*sessionId, *epoch};
}

void CallSessionTransportSync::_reply(const QString& type, const Accepted& request, const QString& target,
                                      const QString& note, const QString& reason, std::optional<int64_t> switchAtMs) {
  // The one id goes out under both sessionId and callId, and currentTransport is worked out again
  // at this moment, not taken from the caller's earlier check.
  Json message{{"type", type.toStdString()},
               {"sessionId", request.sessionId.toStdString()},
               {"callId", request.sessionId.toStdString()},
               {"epoch", request.epoch},
               {"targetTransport", target.toStdString()},
               {"currentTransport", _permission.currentTransportSelection().toStdString()},
               {"platform", wire::kClientPlatform},
               {"supportsSessionTransportSync", true}};
  if (!reason.isEmpty()) message["reason"] = reason.toStdString();
  if (!note.isEmpty()) message["note"] = note.toStdString();
  if (switchAtMs) message["switchAtMs"] = *switchAtMs;
  if (_send) _send(std::move(message));
  _log.add(QStringLiteral("📡 %1 -> session=%2 epoch=%3 target=%4")
               .arg(type, request.sessionId)
               .arg(request.epoch)
               .arg(target));
}

void CallSessionTransportSync::handleSessionTransportPrepare(const Json& payload) {
  const QString reason = textOf(valueOf(payload, "reason")).value_or(QStringLiteral("server_prepare"));
  const auto request = _accept(QStringLiteral("session_transport_prepare"), payload, reason);
  if (!request) return;
  const QString target = targetOf(payload);
  // An unreadable switchAtMs does not reject the request; the field is simply left out of the
  // reply.
  const std::optional<int64_t> switchAt = extractSessionTransportEpoch(valueOf(payload, "switchAtMs"));
  const QString abort = QStringLiteral("session_transport_abort");
  if (!_callActive()) {
    _reply(abort, *request, target, QStringLiteral("prepare_rejected_no_active_call"),
           QStringLiteral("call_not_active"), std::nullopt);
  } else if (!isSessionTransportTargetSupported(target)) {
    _reply(abort, *request, target, QStringLiteral("prepare_rejected_unsupported_target"),
           QStringLiteral("target_transport_unsupported_quic"), std::nullopt);
  } else if (target != _permission.currentTransportSelection()) {
    // Being "ready" for a switch this client never carries out would let the server act on it
    // and cut the call's media.
    _reply(abort, *request, target, QStringLiteral("prepare_rejected_foundation_only"),
           QStringLiteral("transport_switch_execution_not_implemented"), switchAt);
  } else {
    _reply(QStringLiteral("session_transport_ready"), *request, target, QStringLiteral("client_ready_foundation"),
           reason, switchAt);
  }
}

// No earlier prepare is required: a commit is judged on its own epoch and on the state of the call
// at this moment.
void CallSessionTransportSync::handleSessionTransportCommit(const Json& payload) {
  const QString reason = textOf(valueOf(payload, "reason")).value_or(QStringLiteral("server_commit"));
  const auto request = _accept(QStringLiteral("session_transport_commit"), payload, reason);
  if (!request) return;
  const QString target = targetOf(payload);
  const std::optional<int64_t> switchAt = extractSessionTransportEpoch(valueOf(payload, "switchAtMs"));
  const QString abort = QStringLiteral("session_transport_abort");
  if (!_callActive()) {
    _reply(abort, *request, target, QStringLiteral("commit_rejected_no_active_call"), QStringLiteral("call_not_active"),
           std::nullopt);
  } else if (!isSessionTransportTargetSupported(target)) {
    _reply(abort, *request, target, QStringLiteral("commit_rejected_unsupported_target"),
           QStringLiteral("target_transport_unsupported_quic"), std::nullopt);
  } else if (target == _permission.currentTransportSelection()) {
    _reply(QStringLiteral("session_transport_applied"), *request, target, QStringLiteral("already_on_target_transport"),
           reason, switchAt);
  } else {
    // A "quic" target passes the support check under the same condition that makes the current
    // selection "quic", so it is settled above. This branch is for another target, such as
    // "webrtc" while the selection is "quic".
    _log.add(QStringLiteral(
                 "⚠️ session transport commit received for %1, but mid-call transport switch execution is not "
                 "implemented yet")
                 .arg(target));
    _reply(abort, *request, target, QStringLiteral("commit_rejected_foundation_only"),
           QStringLiteral("transport_switch_execution_not_implemented"), switchAt);
  }
}

void CallSessionTransportSync::handleSessionTransportAbort(const Json& payload) {
  std::optional<QString> reason = textOf(valueOf(payload, "reason"));
  // There is no default as in the other handlers: if neither field gives text, _reason becomes
  // empty and only the log line says "unknown".
  if (!reason) reason = textOf(valueOf(payload, "error"));
  const auto request = _accept(QStringLiteral("session_transport_abort"), payload, reason);
  if (!request) return;
  _log.add(QStringLiteral("🧯 session transport aborted: session=%1 epoch=%2 reason=%3")
               .arg(request->sessionId)
               .arg(request->epoch)
               .arg(reason.value_or(QStringLiteral("unknown"))));
}

}  // namespace tamrix
