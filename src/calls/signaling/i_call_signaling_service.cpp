/*
 * Picks how a message for one participant leaves the channel. `sendE2E` first settles the cases
 * that need no sealing, then awaits the encryption manager and sends either an "e2e_signaling"
 * wrapper or the original with "target" added. Both forms leave through the subclass's `send`, and
 * failed peers are remembered between calls.
 */
#include "calls/signaling/i_call_signaling_service.h"

#include "calls/keys/call_encryption_manager.h"
#include "core/errors/app_exception.h"

namespace tamrix {
namespace {

// A label for outcome reports only: a missing type gives "null", and a non-string one its JSON
// text, so 7 gives "7".
QString signalingMessageTypeOf(const Json& message) {
  if (!message.is_object() || !message.contains("type")) return QStringLiteral("null");
  const Json& type = message["type"];
  return type.is_string() ? toQString(type.get<std::string>()) : QString::fromUtf8(dumpJson(type));
}

// Overwrites an existing "target"; a non-object message is replaced, so its content is dropped.
Json plain(Json message, int64_t target) {
  if (!message.is_object()) message = Json::object();
  message["target"] = target;
  return message;
}

}  // namespace

ICallSignalingService::~ICallSignalingService() { *_alive = false; }

void ICallSignalingService::enableE2ESignaling(CallEncryptionManager* manager) {
  _encryptionManager = manager;
  _e2eSignalingEnabled = true;
}

void ICallSignalingService::disableE2ESignaling() { _e2eSignalingEnabled = false; }

void ICallSignalingService::setStrictE2E(bool strict) { _strictE2E = strict; }

void ICallSignalingService::_onWrapOutcome(WrapOutcome, const QString&, int64_t, bool, const QString&) {}

QCoro::Task<void> ICallSignalingService::sendE2E(Json message, int64_t targetUserId) {
  const QString type = signalingMessageTypeOf(message);
  if (!isE2ESignalingEnabled()) {
    if (_strictE2E) {
      _onWrapOutcome(WrapOutcome::disabledStrict, type, targetUserId, false, {});
      throw AppException(QStringLiteral("E2E signaling disabled (strict mode)"));
    }
    _onWrapOutcome(WrapOutcome::disabledPlain, type, targetUserId, false, {});
    send(plain(std::move(message), targetUserId));
    co_return;
  }
  // Sealing failed for this peer before: plain until the next call, without asking again.
  if (!_strictE2E && _plainFallbackPeers.count(targetUserId)) {
    send(plain(std::move(message), targetUserId));
    co_return;
  }
  // This copy of the flag outlives the channel, so it must be checked after the await before
  // touching a member.
  const std::shared_ptr<bool> alive = _alive;
  QPointer<CallEncryptionManager> manager = _encryptionManager;
  try {
    auto sealing = manager->encryptSignaling(message, targetUserId);
    const std::optional<Json> envelope = co_await sealing;
    if (!*alive) co_return;
    if (envelope) {
      // Matters after a strict-mode success: the peer is sealed for again once strict mode is off.
      _plainFallbackPeers.erase(targetUserId);
      Json wrapped = Json::object();
      wrapped["type"] = "e2e_signaling";
      wrapped["target"] = targetUserId;
      wrapped["payload"] = *envelope;
      _onWrapOutcome(WrapOutcome::sealed, type, targetUserId, false, {});
      send(wrapped);
      co_return;
    }
    // Read after the await, so strict mode switched on during sealing still blocks the plain send.
    if (_strictE2E) {
      _onWrapOutcome(WrapOutcome::noEnvelopeStrict, type, targetUserId, false, {});
      throw AppException(QStringLiteral("E2E signaling encrypt failed (strict mode)"));
    }
    // If two sends to one peer fail together, only the first insert reports `newlyPlain`.
    const bool newlyPlain = _plainFallbackPeers.insert(targetUserId).second;
    _onWrapOutcome(WrapOutcome::noEnvelopePlain, type, targetUserId, newlyPlain, {});
  } catch (...) {
    // With the channel gone, the error is dropped even in strict mode.
    if (!*alive) co_return;
    const QString error = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
    if (_strictE2E) {
      _onWrapOutcome(WrapOutcome::failureStrict, type, targetUserId, false, error);
      throw;
    }
    const bool newlyPlain = _plainFallbackPeers.insert(targetUserId).second;
    _onWrapOutcome(WrapOutcome::failurePlain, type, targetUserId, newlyPlain, error);
  }
  send(plain(std::move(message), targetUserId));
}

}  // namespace tamrix
