#include "calls/core/call_service.h"

#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"

#include <QPointer>

namespace tamrix {

CallService::CallService(Collaborators collaborators, QObject* parent) : QObject(parent), _c(std::move(collaborators)) {
  _log = std::make_unique<CallLog>(_c.clock, _c.remote);
  _log->setStandardFields([this] { return _standardEventFields(); });
  _readout = std::make_unique<CallSessionReadout>(_state, _c.media, *_log, _c.account.userId);
  _rest = std::make_unique<CallRestClient>(_c.api, _c.deviceIds, _c.authToken, _c.healthProbe, _c.clock, *_log);
  _rest->setContext([this] {
    return std::pair<QString, QString>{_state.effectiveCallIdForLogs(), callPhaseName(_state.phase)};
  });
  _joinFlow = std::make_unique<CallJoinFlow>(_state, *_rest, _c.deviceIds, _c.clock, *_log, _c.account);
  _joinFlow->setDisposed([this] { return _disposed; });

  CallSignalingSender::Call call;
  call.hasActiveCall = [this] { return hasActiveCall(); };
  call.phase = [this] { return _state.phase; };
  call.callId = [this] { return _state.currentCallId(); };
  call.token = [this] { return _state.callToken; };
  call.ownerHost = [this] { return _state.ownerHost; };
  call.disposed = [this] { return _disposed; };
  CallEncryptionManager* encryption = _c.encryption;
  call.encryption = [encryption] { return encryption; };
  call.e2eSignalingEnabled = [this] { return !_c.e2eSignalingEnabled || _c.e2eSignalingEnabled(); };
  call.strictE2eSignaling = [this] { return _c.strictE2eSignaling && _c.strictE2eSignaling(); };
  _sender =
      std::make_unique<CallSignalingSender>(_c.webSocketSignaling, _c.transport, std::move(call), _c.clock, *_log);
  _sender->configureSignalingEncryptionMode(_sender->active());

  CallStatusPoller::Hooks polling;
  polling.encryptionSecure = [] { return false; };
  polling.keyFetchInFlight = [encryption] { return encryption && encryption->isFetchingKeys(); };
  polling.ownKeysPublishedOrPublishing = [encryption] {
    return encryption && (encryption->hasPublishedKeys() || encryption->isPublishingKeys());
  };
  polling.dropPendingInvite = [this] { _state.pendingInvite.reset(); };
  polling.notifyListeners = [this] { Q_EMIT changed(); };
  polling.endCall = [this]() { return cleanupInternal(CallPhase::ended); };
  _poller = std::make_unique<CallStatusPoller>(_state, *_rest, _c.clock, *_log, std::move(polling));

  CallPhaseRunner::Hooks phaseHooks;
  phaseHooks.signaling = [this] { return &_sender->active(); };
  phaseHooks.stopStatusPolling = [this] { _poller->stop(); };
  phaseHooks.forgetCallScopedRouting = [this] {
    _rest->clearRetryMemory();
    _rest->clearForceRelay();
  };
  phaseHooks.resetCallState = [this] {
    _rest->clearForceRelay();
    _sender->resetPromotion();
  };
  _phases = std::make_unique<CallPhaseRunner>(_state, _c.clock, *_log, _c.media, std::move(phaseHooks));
  _chatSync = std::make_unique<CallChatSyncStream>();
  connect(_phases.get(), &CallPhaseRunner::changed, this, [this] {
    _chatSync->setCallInProgress(CallPhaseRunner::isCallActivePhase(_state.phase));
    Q_EMIT changed();
  });
  connect(_phases.get(), &CallPhaseRunner::chatSync, _chatSync.get(), &ChatListCallState::callChatSync);
}

CallService::~CallService() { _disposed = true; }

void CallService::dispose() {
  _disposed = true;
  _poller->stop();
}

Json CallService::_standardEventFields() const {
  const auto own = _c.account.userId ? _c.account.userId() : std::nullopt;
  return Json{
      {"call_id", _state.effectiveCallIdForLogs().isEmpty() ? Json() : Json(toStd(_state.effectiveCallIdForLogs()))},
      {"phase", toStd(callPhaseName(_state.phase))},
      {"self_user_id", own ? Json(*own) : Json()},
      {"participants_count", _state.participants.size()},
      {"remote_streams_count", _state.joinedPeers.size()},
      {"call_type", _state.isGroupCall ? "group" : "direct"}};
}

bool CallService::hasActiveCall() const { return _readout->hasActiveCall(); }

void CallService::beginOutgoingCall(const QString& callId, int64_t chatId, bool isGroupCall) {
  _phases->beginCallSession();
  _state.callId = callId.trimmed();
  _state.chatId = chatId;
  _state.isHost = true;
  _state.isGroupCall = isGroupCall;
}

QCoro::Task<void> CallService::cleanupInternal(CallPhase setPhaseTo) { return _phases->cleanupInternal(setPhaseTo); }

QCoro::Task<void> CallService::softCleanup() { return _phases->softCleanup(); }

QCoro::Task<void> CallService::connectSignaling() {
  const QString callId = _state.currentCallId();
  if (callId.isEmpty() || !_state.callToken) throw AppException(QStringLiteral("[409] Call already ended"));
  QPointer<CallService> self(this);
  ICallSignalingService& channel = _sender->active();
  channel.setCallContext(callId, *_state.callToken, _state.ownerHost);
  co_await channel.connect();
  if (!self) co_return;
  co_await _sender->flushPendingSignaling();
}

}  // namespace tamrix
