#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace tamrix {

class CallEncryptionManager;

// What a call signaling channel tells its owner. Plain values, so that the call session can copy
// all five from the channel it replaces to the new one.
struct CallSignalingCallbacks {
  std::function<void(const Json& message)> onMessage;  // every received message
  std::function<void(const QString& error)> onError;   // a failure the owner should know about
  std::function<void()> onDisconnect;                  // the channel went down without an error
  std::function<void()> onReconnect;                   // a reconnect attempt succeeded
  // Asked before every reconnect attempt: a fresh call token, or none. Never fails.
  std::function<QCoro::Task<std::optional<QString>>(QString reason)> onRefreshToken;
};

// One call's signaling channel to the service's call signaling server: it frames, moves, wraps and
// unwraps the call session's JSON control messages. The session holds one at a time and may
// replace it during a call. `sendE2E` is the one wrapping rule of every channel: a message for
// one participant goes sealed when end-to-end signaling is on, plain (with "target") otherwise or
// after sealing failed for that participant, and never plain in strict mode.
class ICallSignalingService {
public:
  virtual ~ICallSignalingService();

  virtual void setCallContext(QString callId, QString token, std::optional<QString> ownerHost) = 0;
  virtual void clearContext() = 0;
  virtual QCoro::Task<void> connect(bool isReconnect = false) = 0;
  virtual QCoro::Task<void> disconnect() = 0;
  virtual void forceReconnect(QString reason) = 0;
  // Sends one message unchanged; never fails to the caller.
  virtual void send(const Json& message) = 0;
  virtual bool isConnected() const = 0;

  // Completes when the message was handed to `send`; fails only in strict mode, with
  // "E2E signaling disabled (strict mode)" or "E2E signaling encrypt failed (strict mode)".
  QCoro::Task<void> sendE2E(Json message, int64_t targetUserId);
  // The inner message of a received "e2e_signaling" payload, or none; `outerSenderId` is the
  // sender the server stamped on the outer message, which the envelope must be bound to.
  virtual QCoro::Task<std::optional<Json>> decryptIncomingE2E(Json payload, std::optional<int64_t> outerSenderId) = 0;
  virtual void enableE2ESignaling(CallEncryptionManager* manager);
  virtual void disableE2ESignaling();
  virtual void setStrictE2E(bool strict);
  bool isE2ESignalingEnabled() const { return _e2eSignalingEnabled && _encryptionManager; }
  bool isStrictE2E() const { return _strictE2E; }
  const std::set<int64_t>& plainFallbackPeers() const { return _plainFallbackPeers; }

  const CallSignalingCallbacks& callbacks() const { return _callbacks; }
  CallSignalingCallbacks& callbacks() { return _callbacks; }
  void setCallbacks(CallSignalingCallbacks callbacks) { _callbacks = std::move(callbacks); }

protected:
  // How a `sendE2E` went, for the channel's own logs.
  enum class WrapOutcome {
    disabledStrict,
    disabledPlain,
    sealed,
    noEnvelopeStrict,
    noEnvelopePlain,
    failureStrict,
    failurePlain,
  };
  virtual void _onWrapOutcome(WrapOutcome outcome, const QString& type, int64_t target, bool newlyPlain,
                              const QString& error);

  QPointer<CallEncryptionManager> _encryptionManager;
  bool _e2eSignalingEnabled = false;
  bool _strictE2E = false;
  std::set<int64_t> _plainFallbackPeers;
  CallSignalingCallbacks _callbacks;
  // Goes false with the channel: a wrap still sealing when it goes sends nothing.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
