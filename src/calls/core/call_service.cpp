#include "calls/core/call_service.h"

#include "calls/core/flows/call_accept_flow.h"
#include "calls/core/flows/call_hangup_flow.h"
#include "calls/core/state/call_history_records.h"
#include "calls/core/flows/call_incoming_flow.h"
#include "calls/core/flows/call_incoming_poller.h"
#include "calls/core/call_service_activity.h"
#include "calls/core/call_service_router_port.h"
#include "calls/core/state/call_listener_notifier.h"
#include "calls/core/flows/call_phase_watchdog.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_start_flow.h"
#include "calls/audio/call_audio_manager.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/recovery/call_ice_recovery.h"
#include "calls/recovery/call_quality_watch.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/transport/call_transport.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_participant_registry.h"
#include "calls/core/state/pending_hangup_queue.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "config/api_config.h"
#include "config/deployment_settings.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences.h"
#include "router/router.h"
#include "services/api/api_service.h"
#include "logging/logger.h"

#include <QPointer>

namespace tamrix {

namespace {

// The history's writes are not awaited by the call's ending; a failed one is only logged.
QCoro::Task<void> keepRecord(QPointer<CallService> self, std::function<QCoro::Task<void>()> write) {
  try {
    auto writing = write();
    co_await writing;
  } catch (...) {
    if (self)
      self->addUiLog(QStringLiteral("⚠️ Ошибка записи истории звонков: ") +
                     exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
}

// The WebRTC side's network summary; empty without the service.
QCoro::Task<Json> callServiceWebRtcSummary(QPointer<WebRTCService> webrtc) {
  if (!webrtc) co_return Json::object();
  auto collecting = webrtc->collectNetworkTelemetrySummary();
  const Json summary = co_await collecting;
  co_return summary;
}

bool callServiceIsTerminal(CallPhase phase) {
  return phase == CallPhase::ended || phase == CallPhase::failed || phase == CallPhase::idle;
}

bool isWakeLockPhase(CallPhase phase) {
  switch (phase) {
    case CallPhase::preparing:
    case CallPhase::ringingIn:
    case CallPhase::ringingOut:
    case CallPhase::connecting:
    case CallPhase::connected:
    case CallPhase::reconnecting:
      return true;
    default:
      return false;
  }
}

Json sessionValue(const Json& session, const char* key) {
  if (!session.is_object()) return Json();
  const auto it = session.find(key);
  return it == session.end() ? Json() : *it;
}

}  // namespace

CallService::CallService(Collaborators collaborators, QObject* parent)
    : CallSecurityControl(parent),
      _c(std::move(collaborators)),
      _phaseGuard([this] { return _state.effectiveCallIdForLogs(); }) {
  _log = std::make_unique<CallLog>(_c.clock, _c.remote);
  _log->setStandardFields([this] { return _standardEventFields(); });
  _log->setContext([this] { return std::pair<QString, QString>{_state.currentCallId(), callPhaseName(_state.phase)}; });
  _transitions = std::make_unique<CallPhaseTransitionLog>(_c.clock, *_log);
  _notifier = std::make_unique<CallListenerNotifier>(
      _c.clock, [this] { Q_EMIT changed(); }, [this] { return _disposed; });
  _readout = std::make_unique<CallSessionReadout>(_state, _c.media, *_log, _c.account.userId);
  _rest = std::make_unique<CallRestClient>(_c.api, _c.deviceIds, _c.authToken, _c.healthProbe, _c.clock, *_log);
  _rest->setContext([this] {
    return std::pair<QString, QString>{_state.effectiveCallIdForLogs(), callPhaseName(_state.phase)};
  });
  _joinFlow = std::make_unique<CallJoinFlow>(_state, *_rest, _c.deviceIds, _c.clock, *_log, _c.account);
  _joinFlow->setDisposed([this] { return _disposed; });
  _buildEncryption();
  _buildWebRtcPath();
  _buildTransport();

  CallSignalingSender::Call call;
  call.hasActiveCall = [this] { return hasActiveCall(); };
  call.phase = [this] { return _state.phase; };
  call.callId = [this] { return _state.currentCallId(); };
  call.token = [this] { return _state.callToken; };
  call.ownerHost = [this] { return _state.ownerHost; };
  call.disposed = [this] { return _disposed; };
  CallEncryptionManager* encryption = _c.encryption;
  call.encryption = [encryption] { return encryption; };
  call.e2eSignalingEnabled = [this] {
    return _c.e2eSignalingEnabled ? _c.e2eSignalingEnabled() : _security.value(CallProtection::e2eSignaling);
  };
  call.strictE2eSignaling = [this] {
    return _c.strictE2eSignaling ? _c.strictE2eSignaling() : _security.value(CallProtection::strictE2eSignaling);
  };
  // Nothing addressed to one participant goes to an id the server has not listed in the call.
  call.mayAddress = [this](int64_t peer) {
    return !_dispatcher || !_dispatcher->knowsParticipants() || _dispatcher->confirmedParticipant(peer);
  };
  call.quicConnectionChanged = [this](QString state) { _onQuicConnectionChanged(state); };
  call.restartPeerNegotiation = [this](QString reason) {
    _transport->negotiator().restartQuicNegotiationAfterSignalingRestore(reason);
  };
  _sender =
      std::make_unique<CallSignalingSender>(_c.webSocketSignaling, _c.transport, std::move(call), _c.clock, *_log);

  CallStatusPoller::Hooks polling;
  polling.encryptionSecure = [this] { return encryptionStatusState() == CallEncryptionState::secure; };
  polling.fetchPeerCallKeys = [this]() -> QCoro::Task<void> {
    if (_keyExchange) return _keyExchange->fetchPeerCallKeys();
    return []() -> QCoro::Task<void> { co_return; }();
  };
  polling.participantsToEncryptFor = [this] {
    return _keyExchange ? _keyExchange->participantsToEncryptFor() : std::set<int64_t>{};
  };
  polling.publishCallKeyBundle = [this](std::set<int64_t> targets) {
    if (_keyExchange) _keyExchange->publishCallKeyBundle(std::move(targets));
  };
  polling.keyFetchInFlight = [encryption] { return encryption && encryption->isFetchingKeys(); };
  polling.ownKeysPublishedOrPublishing = [encryption] {
    return encryption && (encryption->hasPublishedKeys() || encryption->isPublishingKeys());
  };
  polling.dropPendingInvite = [this] {
    _state.pendingInvite.reset();
    if (_incoming) _incoming->cancelRingTimer();
  };
  polling.notifyListeners = [this] { notifyListeners(); };
  polling.endCall = [this]() { return cleanupInternal(CallPhase::ended); };
  _poller = std::make_unique<CallStatusPoller>(_state, *_rest, _c.clock, *_log, std::move(polling));

  CallPhaseWatchdog::Hooks watch;
  watch.disposed = [this] { return _disposed; };
  watch.checkCallStatus = [this](QString callId) { return _poller->checkCallStatus(std::move(callId)); };
  watch.cleanup = [this](CallPhase to) { return cleanupInternal(to); };
  watch.cancelUnanswered = [this] {
    _state.endText = QStringLiteral("Собеседник не ответил");
    return cancelCall();
  };
  watch.setPhase = [this](CallPhase to, QString reason) { setPhase(to, reason); };
  watch.hasMediaReadyPeer = [this] {
    return _webrtcPath->available() ? _webrtcPath->hasMediaReadyPeerForConnectedPhase()
                                    : _hasMediaReadyPeerForConnectedPhase();
  };
  watch.transitionToConnected = [this](QString reason) {
    if (_webrtcPath->available())
      _webrtcPath->transitionToConnectedPhase(reason);
    else
      setPhase(CallPhase::connected, reason);
  };
  // A QUIC call whose datagrams still arrive, or WebRTC peers whose RTP still flows, are back.
  watch.hasLiveQuicInboundMedia = [this] {
    CallStartupAudioProbe* probe = _webrtcPath->probe();
    return probe && probe->hasLiveQuicInboundMedia(CallStartupAudioProbe::QuicLivenessReader::phaseWatchdog);
  };
  watch.networkTelemetrySummary = [this] { return callServiceWebRtcSummary(QPointer<WebRTCService>(_c.webrtc)); };
  watch.webRtcPeers = [this] { return _webRtcPeers(); };
  watch.peerIceState = [this](int64_t peer) { return _c.media.peerIceState ? _c.media.peerIceState(peer) : QString(); };
  watch.stopReconnectingTone = [this](QString reason) {
    if (_c.media.stopReconnectingTone) _c.media.stopReconnectingTone(reason);
  };
  watch.triggerNetworkRecovery = [this](QString trigger) { _webrtcPath->triggerNetworkRecovery(trigger); };
  watch.handleConnectionFailedForPeer = [this](int64_t peer, QString reason) {
    _webrtcPath->handleConnectionFailedForPeer(peer, reason);
  };
  _watchdog = std::make_unique<CallPhaseWatchdog>(_state, _c.clock, *_log, std::move(watch));

  CallSignalingDispatcher::Hooks dispatch;
  dispatch.disposed = [this] { return _disposed; };
  dispatch.hasActiveCall = [this] { return hasActiveCall(); };
  dispatch.currentUserId = [this] { return currentUserId(); };
  dispatch.notify = [this] { notifyListeners(); };
  dispatch.setPhase = [this](CallPhase to, QString reason) { setPhase(to, reason); };
  dispatch.cleanup = [this](CallPhase to) { return cleanupInternal(to); };
  dispatch.decryptE2E = [this](Json payload, std::optional<int64_t> sender) {
    return _sender->active().decryptIncomingE2E(std::move(payload), sender);
  };
  dispatch.forceReconnectSignaling = [this](QString reason) { _sender->active().forceReconnect(reason); };
  dispatch.scheduleIceRestart = [this](int64_t peer, QString trigger) {
    _webrtcPath->scheduleIceRestart(peer, trigger);
  };
  dispatch.get = [this](QString path) { return _rest->get(std::move(path)); };
  dispatch.event = [this](QString name, Json fields) { _log->event(name, fields); };
  dispatch.fetchPeerCallKeys = [this] {
    if (_keyExchange) _keyExchange->fetchPeerCallKeys();
  };
  dispatch.maybePublishCallKeys = [this](bool force) {
    if (_keyExchange) _keyExchange->maybePublishCallKeys(force);
  };
  dispatch.handleE2EFallbackNotify = [this](Json payload, std::optional<int64_t> sender) {
    return _encryptionStatus->handleE2EFallbackNotify(std::move(payload), sender);
  };
  dispatch.handlePublicKeyRequest = [this](std::optional<int64_t> sender, Json payload) {
    return _directKeys->handlePublicKeyRequest(sender, std::move(payload));
  };
  dispatch.handlePublicKeyResponse = [this](std::optional<int64_t> sender, Json payload) {
    return _directKeys->handlePublicKeyResponse(sender, std::move(payload));
  };
  if (_webrtcPath->available()) {
    dispatch.handleWebRtcSignaling = [this](QString type, Json payload, std::optional<int64_t> sender) {
      return _webrtcPath->handleSignaling(std::move(type), std::move(payload), sender);
    };
    dispatch.isOffererForPeer = [this](int64_t peer) {
      return _webrtcPath->peers() && _webrtcPath->peers()->isOffererForPeer(peer);
    };
    dispatch.reofferStuckInitialOffer = [this](int64_t peer) {
      return _webrtcPath->peers() && _webrtcPath->peers()->reofferStuckInitialOffer(peer);
    };
    dispatch.resetIceRestartAttempts = [this](int64_t peer) {
      if (CallIceRecovery* recovery = _webrtcPath->iceRecovery()) recovery->resetAttempts(peer);
    };
    dispatch.preparePeerTransport = [this](int64_t peer, QString reason) {
      return _webrtcPath->preparePeerTransportForSignaling(peer, std::move(reason));
    };
  }
  dispatch.ingestParticipantsList = [this](const Json& ids) { _webrtcPath->registry().ingestParticipantsList(ids); };
  dispatch.upsertParticipant = [this](int64_t userId, const Json& message) {
    const auto text = [&message](std::initializer_list<const char*> keys) -> std::optional<QString> {
      for (const char* key : keys)
        if (message.is_object() && message.contains(key) && message[key].is_string())
          return QString::fromStdString(message[key].get<std::string>());
      return std::nullopt;
    };
    _webrtcPath->registry().upsertParticipant(userId, text({"displayName", "display_name", "userName", "name"}),
                                              text({"slot_id", "slotId"}), text({"avatar_url", "avatarUrl", "avatar"}));
  };
  dispatch.activatePendingTracks = [this](int64_t userId) { _webrtcPath->tracks().activatePendingTracks(userId); };
  dispatch.setAllowedParticipantIds = [this](const Json& list, const QString& type) {
    _membership->setAllowedParticipantIdsFromServer(list, type.isEmpty() ? std::nullopt : std::optional<QString>(type));
  };
  dispatch.refreshAllowedParticipants = [this] { return _membership->refreshAllowedParticipantsFromServer(); };
  dispatch.removeRemoteParticipant = [this](int64_t id, QString reason) {
    _membership->removeRemoteParticipant(id, reason);
  };
  dispatch.scheduleDirectPeerLeftGrace = [this](int64_t peer) { _membership->scheduleDirectPeerLeftGrace(peer); };
  dispatch.signalingFromPeer = [this](int64_t sender, QString type) {
    _membership->noteSignalingFromPeer(sender, type);
  };
  dispatch.cancelGroupSoloAutoLeave = [this] { _membership->cancelGroupSoloAutoLeave(); };
  // The call's QoS takes the server's policy notices, SFU acknowledgements and critical events.
  dispatch.applyQosPolicyFromServer = [this](QString source) { return _qos->applyPolicyFromServer(std::move(source)); };
  dispatch.noteSfuAck = [this] { _qos->noteSfuAck(); };
  dispatch.reportSecurityEvent = [this](Json details, QString event, QString severity) {
    _qos->reportSecurityEvent(std::move(details), std::move(event), std::move(severity));
  };
  dispatch.strictE2eSignaling = [this] {
    return _c.strictE2eSignaling ? _c.strictE2eSignaling() : _security.value(CallProtection::strictE2eSignaling);
  };
  dispatch.senderSealsAndSigns = [this](int64_t sender) { return _c.encryption && _c.encryption->knownSigner(sender); };
  _fillTransportDispatch(dispatch);
  _dispatcher = std::make_unique<CallSignalingDispatcher>(_state, _c.clock, *_log, std::move(dispatch));

  // The phase change and the clean-up reach the watchdog and the wake lock through the media
  // ports they already call.
  CallMediaPorts media = _c.media;
  media.stopQuicMedia = [this] { return _transport->pipeline().stopQuicMedia(); };
  const auto syncDevices = media.syncProximityAndWakeLock;
  media.syncProximityAndWakeLock = [this, syncDevices](CallPhase phase, QString reason) {
    if (syncDevices) syncDevices(phase, reason);
    syncDisplayWakelock(reason);
  };
  const auto stopTimers = media.stopCallTimers;
  media.stopCallTimers = [this, stopTimers] {
    _watchdog->cancel();
    _membership->cancelGroupSoloAutoLeave();
    if (stopTimers) stopTimers();
  };
  // The snapshots run from connected to the call's end.
  const auto syncQos = media.syncQosTelemetry;
  media.syncQosTelemetry = [this, syncQos](CallPhase phase) {
    if (syncQos) syncQos(phase);
    _syncQosTelemetry(phase);
  };
  const auto wakeLockOff = media.wakeLockOff;
  media.wakeLockOff = [this, wakeLockOff]() -> QCoro::Task<void> {
    syncDisplayWakelock(QStringLiteral("cleanup"), true);
    if (wakeLockOff) return wakeLockOff();
    return []() -> QCoro::Task<void> { co_return; }();
  };

  // Each call that ends is written into the history once, from its state at its end.
  media.recordHistory = [this](CallPhase to, const CallSessionState& call, std::optional<QString> detail) {
    const bool encrypted = _c.encryption && _c.encryption->hasEncryptionBundles();
    QPointer<calls::CallHistoryManager> history(_history.get());
    calls::CallHistoryManager::FinishedCall record =
        CallHistoryRecords::finishedCall(call, to, detail, encrypted, currentUserId());
    std::function<QCoro::Task<void>()> write = [history, record]() -> QCoro::Task<void> {
      if (history) return history->recordCall(record);
      return []() -> QCoro::Task<void> { co_return; }();
    };
    keepRecord(QPointer<CallService>(this), std::move(write));
    // The host's summary goes into the chat from the same state.
    CallSummarySender::Call summary{call.effectiveCallIdForLogs(),
                                    call.chatId,
                                    call.isHost,
                                    int64_t(call.duration.count()),
                                    call.withVideo,
                                    to,
                                    std::nullopt,
                                    detail};
    // An old call's copy keeps its own mark; the held call's mark stays set for its repeats.
    bool oldCallStarted = call.chatSummarySent;
    _summaries->sendCallMessageToChat(std::move(summary), &call == &_state ? &_state.chatSummarySent : &oldCallStarted);
  };
  // The clean-up hides the native overlay (nothing on this desktop asks to show it).
  const auto hideOverlay = media.hideOverlay;
  media.hideOverlay = [this, hideOverlay]() -> QCoro::Task<void> {
    return [](QPointer<CallService> self, CallMediaPorts::Step more) -> QCoro::Task<void> {
      if (self) {
        auto hiding = self->_surfaces->setOverlayVisibility(false, true);
        co_await hiding;
      }
      if (more) {
        auto rest = more();
        co_await rest;
      }
    }(QPointer<CallService>(this), hideOverlay);
  };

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
    _dispatcher->dropPendingIncomingMediaSignaling();
    _dispatcher->resetCall();
    _log->resetCall();
    _watchdog->cancel();
    _notifier->reset();
    if (_accept) _accept->forgetAcceptInFlight();
    _resetEncryption();
    _webrtcPath->clearCallStateCore();
    _transport->resetCallState();
    _controls->resetCall();
    _membership->resetCall();
    _surfaces->resetCall();
    if (_qos) _qos->resetCall();
  };
  phaseHooks.callEnded = [this](const QString& callId) {
    _poller->markIncomingCallTerminalSuppressed(callId, QStringLiteral("call_ended_here"), true);
  };
  phaseHooks.cancelRingTimer = [this] {
    if (_incoming) _incoming->cancelRingTimer();
  };
  phaseHooks.admitTransition = [this](CallPhase from, CallPhase to, const QString& reason) {
    return _admitTransition(from, to, reason);
  };
  phaseHooks.phaseEffects = [this](CallPhase to) { _phaseEffects(to); };
  phaseHooks.transitionCommitted = [this](CallPhase from, CallPhase to, const QString& reason) {
    _transitionCommitted(from, to, reason);
  };
  _phases = std::make_unique<CallPhaseRunner>(_state, _c.clock, *_log, std::move(media), std::move(phaseHooks));
  _chatSync = std::make_unique<CallChatSyncStream>();
  connect(_phases.get(), &CallPhaseRunner::changed, this, &CallService::_onPhasesChanged);
  connect(_phases.get(), &CallPhaseRunner::durationChanged, this, [this] {
    _updateStatus();
    if (_panel && _panel->shown()) _panel->sync(_state.phase);
  });
  connect(_phases.get(), &CallPhaseRunner::chatSync, _chatSync.get(), &ChatListCallState::callChatSync);

  _buildControlsMembershipAndSurfaces();
  _buildUserEndings();
  _buildPanel();
  _buildIncoming();

  _loadCallSecurityPrefs();
  _sender->configureSignalingEncryptionMode(_sender->active());

  // The call history, built once with the service: it logs into the call's UI log, and its
  // changes reach the service's listeners.
  _history = std::make_unique<calls::CallHistoryManager>(calls::CallHistoryManager::Collaborators{
      _c.api, _c.clock, {}, [this](const QString& line) { addUiLog(line); }, nullptr, {}});
  connect(_history.get(), &calls::CallHistoryManager::changed, this, [this] { notifyListeners(); });

  // The channel's messages come to the dispatcher unless its owner listens itself.
  CallSignalingCallbacks& callbacks = _c.webSocketSignaling.callbacks();
  if (!callbacks.onMessage) {
    QPointer<CallService> self(this);
    callbacks.onMessage = [self](const Json& message) {
      if (self) self->handleSignalingMessage(message);
    };
  }
}

CallService::~CallService() { _disposed = true; }

void CallService::attachHistoryStorage(std::function<platform::BoxStore*()> boxes, ActiveSlot* activeSlot) {
  _history->attachStorage(std::move(boxes), activeSlot);
  _history->initialize();
}

void CallService::_buildUserEndings() {
  _mediaAccess = std::make_unique<CallMediaAccess>(_state, *_log, _c.localMedia);
  _hangupQueue = std::make_unique<PendingHangupQueue>(_c.preferences, _c.clock);
  _hangupQueue->bindApiService(&_c.api);

  CallStartFlow::Hooks start;
  start.disposed = [this] { return _disposed; };
  start.currentUserId = [this] { return currentUserId(); };
  start.setPhase = [this](CallPhase to, QString reason) { setPhase(to, reason); };
  start.setDetailStatus = [this](std::optional<QString> text) {
    _phases->setDetailStatus(text);
    _updateStatus();
  };
  start.softCleanup = [this] { return softCleanup(); };
  start.phaseGuardFollows = [this] { _phaseGuard.setExpectedPhase(_state.phase); };
  start.cleanup = [this](CallPhase to) { return cleanupInternal(to); };
  start.beginOutgoingCall = [this](QString callId, int64_t chatId, bool group) {
    beginOutgoingCall(callId, chatId, group);
  };
  // The history records each outgoing call afresh.
  start.resetHistoryCapture = [this] { _history->resetCaptureState(); };
  start.clearUiLog = [this] { _log->clearLines(); };
  start.applyTones = _c.media.applyTones;
  start.mediaFrameE2ee = [this] { return _security.value(CallProtection::mediaFrameE2ee); };
  start.prepareCallKeys = [this](QString callId) { return _prepareCallKeys(std::move(callId)); };
  start.baseUrlHost = [this] { return ApiConfig::hostOf(_c.api.resolvedBaseUrl()); };
  start.connectSignaling = [this] { return connectSignaling(); };
  start.startStatusPolling = [this](QString callId) { _poller->start(callId); };
  start.notifyListeners = [this] { notifyListeners(); };
  start.acceptCrossingInvite = [this](CallInvite invite, bool withVideo) {
    _acceptInBackground(std::move(invite), withVideo);
  };
  start.prepareIceConfiguration = [this] { return _webrtcPath->prepareIceConfiguration(_rest->forceRelay()); };
  start.startStartupWindow = [this](QString entry) { _qos->window().startStartupWindow(entry); };
  start.refreshStartupMode = [this](QString reason) { _qos->window().refreshStartupMode(reason); };
  start.bootstrapQos = [this](QString source, bool fatal) {
    return _qos->bootstrapQosPolicy(std::move(source), fatal);
  };
  start.syncHybridRouting = [this] {
    if (_qos->policy()) _qos->syncHybridRoutingFromPolicy(*_qos->policy());
  };
  start.logRoutingDiag = [this](QString callId, QString stage, std::optional<QString> ownerHost) {
    _rest->logClassifiedRoutingDiag(callId, stage, ownerHost);
  };
  _start = std::make_unique<CallStartFlow>(_state, *_rest, *_joinFlow, *_mediaAccess, *_log, std::move(start));

  CallHangupFlow::Hooks end;
  end.currentUserId = [this] { return currentUserId(); };
  end.sendSignalingHangup = [this] { _sender->sendSignalingMessage(Json{{"type", "hangup"}}); };
  end.cleanup = [this](CallPhase to) { return cleanupInternal(to); };
  end.setPhase = [this](CallPhase to, QString reason) { setPhase(to, reason); };
  end.clearPrewarmedData = _c.media.forgetPrewarmedIce;
  end.notifyListeners = [this] { notifyListeners(); };
  end.recordMissedCall = [this](const CallInvite& invite) { recordMissedInvite(invite); };
  end.recordDeclinedCall = [this](const CallInvite& invite) {
    recordMissedInvite(invite, calls::CallResult::declined);
  };
  end.hasWebRtcPeer = [this](int64_t peer) { return _c.media.peerIceState && !_c.media.peerIceState(peer).isEmpty(); };
  _hangup = std::make_unique<CallHangupFlow>(_state, *_rest, _c.api, *_hangupQueue, _c.clock, *_log, std::move(end));
}

void CallService::_buildPanel() {
  CallPanelSync::Ports panel;
  panel.host = _c.host;
  panel.state = &_state;
  panel.readout = _readout.get();
  panel.log = _log.get();
  panel.clock = &_c.clock;
  panel.outgoingStatusHint = [this] { return _phases->deriveOutgoingStatusHint(); };
  CallPanelSync::Controls& controls = panel.controls;
  controls.hangup = [this] { return hangup(); };
  controls.cancelCall = [this] { return cancelCall(); };
  controls.declineInviteById = [this](QString callId) { return declineInvite(std::move(callId)); };
  controls.acceptInvite = [this](CallInvite invite, bool withVideo) {
    return acceptInvite(std::move(invite), withVideo);
  };
  ApiService* api = &_c.api;
  controls.get = [api](QString endpoint, std::chrono::milliseconds timeout) {
    ApiService::GetOptions options;
    options.timeout = timeout;
    return api->get(std::move(endpoint), std::move(options));
  };
  controls.startCallFromChat = [this](int64_t chatId, QString title, Json members, bool withVideo, QString type) {
    startCallFromChat(chatId, title, members, withVideo, type);
  };
  controls.setMicrophoneMuted = [this](bool muted) { return setMicrophoneMuted(muted); };
  controls.toggleMute = [this] { return toggleMute(); };
  controls.setSpeakerphoneOn = [this](bool on) { return setSpeakerphoneOn(on); };
  controls.toggleSpeaker = [this] { return toggleSpeaker(); };
  controls.setAudioRouteOption = [this](CallAudioDevice output) { return setAudioRouteOption(std::move(output)); };
  controls.toggleVideo = [this] { return toggleVideo(); };
  controls.switchCamera = [this] { return switchCamera(); };
  controls.openVideoSurface = [this](QString reason) { _surfaces->openVideoCallSurface(reason); };
  controls.inviteParticipants = [this](std::vector<int64_t> ids) { return inviteParticipantsToCall(std::move(ids)); };
  controls.showInviteSheet = [this] { _log->add(QStringLiteral("➕ Запрос: показать sheet добавления участников")); };
  controls.removeParticipant = [this](int64_t id) { return removeParticipantFromCall(id); };
  panel.controlCounters = [this] {
    std::map<QString, CallPanelSync::ControlCounts> counts;
    for (const auto& [key, metric] : _controls->metrics())
      counts[key] = CallPanelSync::ControlCounts{metric.success, metric.dropped, metric.failed, metric.latencyTotalMs};
    return counts;
  };
  _panel = std::make_unique<CallPanelSync>(std::move(panel));
  // While the window is up, every UI line reaches it.
  connect(_log.get(), &CallLog::lineAdded, this, [this] {
    if (_panel->shown()) _panel->sync(_state.phase);
  });
}

void CallService::startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                    const QString& chatType) {
  const QString type = chatType.trimmed();
  // The start owns itself: it ends in a phase, never in an error for this caller.
  _start->startCallFromChat(chatId, title, members, withVideo,
                            type.isEmpty() ? std::nullopt : std::optional<QString>(type));
}

QCoro::Task<void> CallService::hangup() { return _hangup->hangup(); }

QCoro::Task<void> CallService::cancelCall() { return _hangup->cancelCall(); }

QCoro::Task<void> CallService::declineInvite(std::optional<QString> callId, bool isTimeout, QString reason,
                                             bool sendToServer) {
  return _hangup->declineInvite(std::move(callId), isTimeout, std::move(reason), sendToServer);
}

void CallService::onNetworkRestored() { _hangupQueue->onNetworkRestored(); }

void CallService::dispose() {
  if (_disposed) return;
  _disposed = true;
  _poller->stop();
  _watchdog->cancel();
  _notifier->reset();
  _history->dispose();
  _hangupQueue->dispose();
  _incomingPoll->stop();
  _incoming->cancelRingTimer();
  if (_activationRecovery) {
    _activationRecovery->stop();
    _activationRecovery->deleteLater();
    _activationRecovery = nullptr;
  }
  // The call's tail ends on its own; nothing here waits for it.
  cleanupInternal(CallPhase::idle);
}

Json CallService::_standardEventFields() const {
  const auto own = currentUserId();
  return Json{
      {"call_id", _state.effectiveCallIdForLogs().isEmpty() ? Json() : Json(toStd(_state.effectiveCallIdForLogs()))},
      {"phase", toStd(callPhaseName(_state.phase))},
      {"self_user_id", own ? Json(*own) : Json()},
      {"participants_count", _state.participants.size()},
      {"remote_streams_count", _state.joinedPeers.size()},
      {"call_type", _state.isGroupCall ? "group" : "direct"}};
}

std::optional<int64_t> CallService::currentUserId() const {
  return _c.account.userId ? _c.account.userId() : std::nullopt;
}

std::optional<QString> CallService::currentSlotId() const {
  return _c.account.slotId ? _c.account.slotId() : std::nullopt;
}

bool CallService::hasActiveCall() const { return _readout->hasActiveCall(); }

bool CallService::hasPendingVideoInvite() const { return _state.pendingInvite && _state.pendingInvite->withVideo; }

void CallService::notifyListeners() { _notifier->request(); }

void CallService::handleAudioManagerChanged() {
  notifyListeners();
  // The manager commits an output after its last line of the switch: the window shows the
  // output in use, not the one before.
  if (_panel && _panel->shown()) _panel->sync(_state.phase);
  syncDisplayWakelock(QStringLiteral("audio_manager_changed"));
}

void CallService::beginOutgoingCall(const QString& callId, int64_t chatId, bool isGroupCall) {
  _phases->beginCallSession();
  _state.callId = callId.trimmed();
  _state.chatId = chatId;
  _state.isHost = true;
  _state.hostUserId = currentUserId();
  _state.isGroupCall = isGroupCall;
  _membership->settleCallType();
}

void CallService::setRingTimeout(std::chrono::seconds timeout) {
  _incoming->setRingTimeout(timeout);
  _watchdog->setRingingOutTimeout(timeout);
}

void CallService::recordMissedInvite(const CallInvite& invite, calls::CallResult result) {
  QPointer<calls::CallHistoryManager> history(_history.get());
  calls::CallHistoryManager::MissedCall record = CallHistoryRecords::missedCall(invite);
  record.result = result;
  std::function<QCoro::Task<void>()> write = [history, record]() -> QCoro::Task<void> {
    if (history) return history->recordMissedCall(record);
    return []() -> QCoro::Task<void> { co_return; }();
  };
  keepRecord(QPointer<CallService>(this), std::move(write));
}

void CallService::beginAcceptedCall(const QString& callId, int64_t chatId, bool isGroupCall, int64_t callerUserId) {
  _phases->beginCallSession();
  // An accepted call is recorded afresh, as a placed one is.
  _state.historyRecorded = false;
  _history->resetCaptureState();
  _state.callId = callId.trimmed();
  _state.chatId = chatId;
  _state.isHost = false;
  _state.hostUserId = callerUserId;
  _state.isGroupCall = isGroupCall;
  if (!isGroupCall) _state.directPeerUserId = callerUserId;
  _membership->settleCallType();
}

QCoro::Task<void> CallService::cleanupInternal(CallPhase setPhaseTo) { return _phases->cleanupInternal(setPhaseTo); }

QCoro::Task<void> CallService::softCleanup() {
  // A new call starts with the phase rules' memory empty.
  _phaseGuard.reset();
  _transitions->clear();
  _history->resetCaptureState();
  return _phases->softCleanup();
}

QCoro::Task<void> CallService::connectSignaling() {
  const QString callId = _state.currentCallId();
  if (callId.isEmpty() || !_state.callToken) throw AppException(QStringLiteral("[409] Call already ended"));
  QPointer<CallService> self(this);
  _sender->ensureSignalingServiceMatchesTransport(QStringLiteral("start"));
  ICallSignalingService& channel = _sender->active();
  // The placed call's channel seals and opens signaling as the accepted one does: the mode set when
  // the service was built predates the account's keys and the call's security settings.
  _sender->configureSignalingEncryptionMode(channel);
  channel.setCallContext(callId, *_state.callToken, _state.ownerHost);
  co_await channel.connect();
  if (!self) co_return;
  co_await _sender->flushPendingSignaling();
}

QCoro::Task<void> CallService::handleSignalingMessage(Json message) {
  return _dispatcher->handleSignalingMessage(std::move(message));
}

// --- phase rules ------------------------------------------------------------------------------

bool CallService::_admitTransition(CallPhase from, CallPhase to, const QString& reason) {
  const CallPhaseEnforcementMode mode = !_security.enforceStateMachine()        ? CallPhaseEnforcementMode::observeOnly
                                        : _security.enforceStateMachineStrict() ? CallPhaseEnforcementMode::strict
                                                                                : CallPhaseEnforcementMode::warnOnly;
  const auto own = currentUserId();
  const QString context =
      QStringLiteral("user_id=%1 slot_id=%2 chat_id=%3 is_group=%4 is_host=%5")
          .arg(own ? QString::number(*own) : QStringLiteral("null"), currentSlotId().value_or(QStringLiteral("null")),
               _state.chatId ? QString::number(*_state.chatId) : QStringLiteral("null"),
               _state.isGroupCall ? QStringLiteral("true") : QStringLiteral("false"),
               _state.isHost ? QStringLiteral("true") : QStringLiteral("false"));
  const CallPhaseDecision decision = _phaseGuard.evaluateTransition(context, from, mode, reason, to);
  if (!decision.blocked) return true;
  QString line = QStringLiteral("CALL_PHASE_ENFORCE_BLOCKED call_id=%1 from=%2 to=%3")
                     .arg(_state.currentCallId(), callPhaseName(from), callPhaseName(to));
  if (!reason.isEmpty()) line += QStringLiteral(" reason=") + reason;
  AppLogger::instance().e(line);
  return false;
}

void CallService::_phaseEffects(CallPhase to) {
  _updateStatus();
  _syncDetailStatusForCurrentPhase();
  _watchdog->sync(to);
}

void CallService::_transitionCommitted(CallPhase from, CallPhase to, const QString& reason) {
  // Ending, failing or resetting the call drops held media signaling unplayed.
  if (callServiceIsTerminal(to)) _dispatcher->dropPendingIncomingMediaSignaling();
  _phaseGuard.setExpectedPhase(to);
  if (to == CallPhase::connected || callServiceIsTerminal(to))
    _membership->cancelDirectPeerLeftGrace(QStringLiteral("phase_") + callPhaseName(to));
  _transitions->write(_state.effectiveCallIdForLogs(), from, to, reason);
  _panel->sync(to);
  // A direct invite refused, let ring out or withdrawn is the end of that call for this account,
  // yet no clean-up runs for it, and only a clean-up took the chat row's join pill away.
  static const QStringList inviteEnds{QStringLiteral("invite_declined"), QStringLiteral("invite_timeout"),
                                      QStringLiteral("remote_cancel"), QStringLiteral("remote_busy")};
  if (from == CallPhase::ringingIn && to == CallPhase::idle && !_state.isGroupCall && inviteEnds.contains(reason) &&
      !_state.currentCallId().isEmpty())
    Q_EMIT _chatSync->callChatSync(
        CallChatSyncEvent{CallChatSyncAction::clearActiveCall, _state.currentCallId(), _state.chatId});
}

void CallService::_onPhasesChanged() {
  _chatSync->setCallInProgress(CallPhaseRunner::isCallActivePhase(_state.phase));
  _updateStatus();
  notifyListeners();
}

void CallService::_updateStatus() {
  if (_disposed) return;
  const CallStatusUi next{_state.phase, _state.detailStatus, _state.duration};
  if (next == _status) return;
  _status = next;
  Q_EMIT statusChanged(_status);
}

std::optional<QString> CallService::_deriveDetailStatusForPhase(CallPhase phase) const {
  const bool signalingConnected = _sender->active().isConnected();
  switch (phase) {
    case CallPhase::preparing:
      return _state.detailStatus ? _state.detailStatus : std::optional<QString>(QStringLiteral("Инициализация..."));
    case CallPhase::ringingOut:
      if (_state.startingOutgoing) return QStringLiteral("Подготавливаем вызов...");
      return std::nullopt;
    case CallPhase::connecting:
      if (_membership && _membership->directPeerLeftGracePeer()) return QStringLiteral("Собеседник возвращается...");
      return signalingConnected ? QStringLiteral("Проверяем звук и сеть...")
                                : QStringLiteral("Подключаем сигнализацию...");
    case CallPhase::reconnecting:
      if (_membership && _membership->directPeerLeftGracePeer())
        return QStringLiteral("Собеседник переподключается...");
      return signalingConnected ? QStringLiteral("Восстанавливаем соединение...")
                                : QStringLiteral("Восстанавливаем сигнализацию...");
    default:
      return std::nullopt;
  }
}

void CallService::_syncDetailStatusForCurrentPhase() {
  if (_state.phase == CallPhase::preparing && _state.detailStatus && !_state.detailStatus->isEmpty()) return;
  _phases->setDetailStatus(_deriveDetailStatusForPhase(_state.phase));
  _updateStatus();
}

// --- call security settings -------------------------------------------------------------------

bool CallService::canUseStrictCallStateMachine() const {
  return CallSecurityPrefs::slotAllowedForStrict(currentSlotId(),
                                                 DeploymentSettings::current().strictStateMachineSlotIds);
}

void CallService::_loadCallSecurityPrefs() {
  if (!_c.preferences) return;
  try {
    QuicRoutingConfig::syncLegacyCallTransportPref(*_c.preferences);
    if (_security.load(*_c.preferences, canUseStrictCallStateMachine()))
      _log->add(QStringLiteral(
          "ℹ️ Enforce state machine (строгий) отключён: устройство не в allowlist"));
    // The QUIC permission and the capability probe read what was just loaded: a settings change
    // or a policy reload steers the next transport decision, not only the settings screen.
    _transport->permission().setSwitches(
        CallQuicPermission::Switches{_security.mediaDirectAudioOnly(), _security.disableQuicForVideoCalls(),
                                     _security.disableQuicForGroupCalls(), _security.allowQuicMediaOverVpn()});
    _transport->negotiator().loadQuicCapabilityProbePolicyPrefs(*_c.preferences);
    // What calls run on is reported by the signaling channel and the media pipeline themselves:
    // a load of the settings says nothing about it.
  } catch (const std::exception& error) {
    _log->add(
        QStringLiteral("⚠️ Не удалось загрузить настройки безопасности "
                       "звонков: ") +
        QString::fromUtf8(error.what()));
  }
  notifyListeners();
}

void CallService::reloadCallSecurityPrefs() {
  _loadCallSecurityPrefs();
  if (hasActiveCall())
    _log->add(QStringLiteral(
        "ℹ️ Настройки шифрования будут применены к следующему "
        "звонку"));
}

QCoro::Task<bool> CallService::reloadTransportPrefsFromPolicy(QString reason) {
  if (hasActiveCall()) {
    _log->add(
        QStringLiteral(
            "ℹ️ Remote network policy будет применена к следующему звонку (%1)")
            .arg(reason));
    co_return false;
  }
  reloadCallSecurityPrefs();
  _log->add(QStringLiteral("✅ Remote network policy applied to call security/runtime (%1)").arg(reason));
  co_return true;
}

// --- devices ----------------------------------------------------------------------------------

bool CallService::_hasMediaReadyPeerForConnectedPhase() const {
  for (int64_t peer : _webRtcPeers()) {
    if (CallPhaseWatchdog::isIceHealthyState(_c.media.peerIceState(peer))) return true;
  }
  return false;
}

std::vector<int64_t> CallService::_webRtcPeers() const {
  std::vector<int64_t> peers;
  if (!_c.media.peerIceState) return peers;
  for (int64_t peer : _state.joinedPeers) {
    if (!_c.media.peerIceState(peer).isEmpty()) peers.push_back(peer);
  }
  return peers;
}

void CallService::setUserMinimizedCallScreen(bool minimised, const QString& reason) {
  if (_state.userMinimised == minimised) return;
  _state.userMinimised = minimised;
  _log->add(QStringLiteral("🪟 call screen minimised=%1 reason=%2")
                .arg(minimised ? QStringLiteral("true") : QStringLiteral("false"),
                     reason.isEmpty() ? QStringLiteral("none") : reason));
  notifyListeners();
}

int CallService::setCallScreenVisible(bool visible, const QString& reason) {
  return _surfaces->setCallScreenVisible(visible, reason);
}

bool CallService::clearCallScreenVisibleIfGeneration(std::optional<int> generation) {
  return _surfaces->clearCallScreenVisibleIfGeneration(generation);
}

std::optional<QString> CallService::consumeReturnPath() {
  if (_returnPath.isEmpty()) return std::nullopt;
  const QString path = _returnPath;
  _returnPath.clear();
  return path;
}

bool CallService::_shouldEnableDisplayWakelock() const {
  return !_disposed && hasActiveCall() && isWakeLockPhase(_state.phase) &&
         AppLifecycle::instance().state() == AppLifecycleState::resumed && _surfaces->isCallScreenVisible() &&
         (_state.withVideo || _state.localVideoEnabled);
}

void CallService::syncDisplayWakelock(const QString& reason, bool forceDisable) {
  if (_disposed) return;
  _wakeLockDesired = forceDisable ? false : _shouldEnableDisplayWakelock();
  // A running sync picks the new wish up when its switch is done.
  if (_wakeLockSyncInFlight) return;
  _runWakeLockLoop(QPointer<CallService>(this), reason);
}

QCoro::Task<void> CallService::_runWakeLockLoop(QPointer<CallService> self, QString reason) {
  self->_wakeLockSyncInFlight = true;
  while (self && !self->_disposed && self->_wakeLockDesired != self->_wakeLockEnabled) {
    const bool desired = self->_wakeLockDesired;
    QString failure;
    try {
      if (self->_c.displayWakeLock) co_await self->_c.displayWakeLock(desired);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
      self->_log->add(QStringLiteral("⚠️ Ошибка переключения Display WakeLock (%1): %2")
                          .arg(reason, failure));
      // A lock that failed to go is taken as gone; one that failed to come stays as it was.
      if (!desired) self->_wakeLockEnabled = false;
      break;
    }
    self->_wakeLockEnabled = desired;
    self->_log->add(desired ? QStringLiteral("🔒 Display WakeLock: включён (%1)").arg(reason)
                            : QStringLiteral("🔓 Display WakeLock: выключен (%1)").arg(reason));
  }
  if (self) self->_wakeLockSyncInFlight = false;
}

// --- audio session ----------------------------------------------------------------------------

void CallService::handleNativeAudioSessionDeactivated(const QString& nativeCallId, const Json& session) {
  _log->add(QStringLiteral("🔇 native_audio_session_deactivated source=callkit native_call_id=%1 phase=CallPhase.%2")
                .arg(nativeCallId, callPhaseName(_state.phase)));
  _log->event(QStringLiteral("CALL_IOS_AUDIO_SESSION_DEACTIVATED"),
              Json{{"source", "callkit"},
                   {"native_call_id", toStd(nativeCallId)},
                   {"native_sample_rate", sessionValue(session, "sampleRate")},
                   {"native_input_channels", sessionValue(session, "inputChannels")},
                   {"native_output_channels", sessionValue(session, "outputChannels")},
                   {"native_route_inputs", sessionValue(session, "routeInputs")},
                   {"native_route_outputs", sessionValue(session, "routeOutputs")}});
}

QCoro::Task<void> CallService::handleNativeAudioSessionActivated(QString nativeCallId, Json session) {
  if (_disposed || !hasActiveCall()) co_return;
  QPointer<CallService> self(this);
  _log->add(QStringLiteral("🔊 native_audio_session_activated source=callkit native_call_id=%1 phase=CallPhase.%2")
                .arg(nativeCallId, callPhaseName(_state.phase)));
  _log->event(QStringLiteral("CALL_IOS_AUDIO_SESSION_ACTIVATED"),
              Json{{"source", "callkit"},
                   {"native_call_id", toStd(nativeCallId)},
                   {"quic_native_audio_deferred", false},
                   {"quic_media_active", false},
                   {"quic_native_audio_started", false},
                   {"native_sample_rate", sessionValue(session, "sampleRate")},
                   {"native_input_channels", sessionValue(session, "inputChannels")},
                   {"native_output_channels", sessionValue(session, "outputChannels")},
                   {"native_route_inputs", sessionValue(session, "routeInputs")},
                   {"native_route_outputs", sessionValue(session, "routeOutputs")}});
  // The host's session is new: the devices are read again.
  _state.audioDevicesReadied = true;
  if (_c.media.readyAudioDevices) _c.media.readyAudioDevices();
  co_await _readout->logAudioRouteSnapshot(QStringLiteral("native_audio_session_activated"));
  if (!self) co_return;
  const CallPhase phase = _state.phase;
  if (phase != CallPhase::preparing && phase != CallPhase::connecting && phase != CallPhase::connected &&
      phase != CallPhase::reconnecting)
    co_return;
  _recoverPeerAfterActivation(QStringLiteral("callkit_audio_session_activated"));
  if (_activationRecovery) {
    _activationRecovery->stop();
    _activationRecovery->deleteLater();
  }
  _activationRecovery = _c.clock.createTimer(this);
  _activationRecovery->setSingleShot(true);
  ClockTimer* timer = _activationRecovery;
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    if (_activationRecovery == timer) _activationRecovery = nullptr;
    timer->deleteLater();
    _recoverPeerAfterActivation(QStringLiteral("callkit_audio_session_activated_delayed"));
  });
  _activationRecovery->start(kAudioSessionRecoveryDelay);
}

std::optional<int64_t> CallService::_activationRecoveryPeer() const {
  const std::optional<int64_t> own = currentUserId();
  for (int64_t peer : _state.joinedPeers) {
    if (!own || peer != *own) return peer;
  }
  for (const auto& [peer, entry] : _state.participants) {
    if (!own || peer != *own) return peer;
  }
  return std::nullopt;
}

QCoro::Task<void> CallService::_recoverPeerAfterActivation(QString reason) {
  if (_disposed || !hasActiveCall()) co_return;
  const std::optional<int64_t> peer = _activationRecoveryPeer();
  if (!peer) {
    _log->add(QStringLiteral("ℹ️ native_audio_session_activated: recovery deferred (peer not ready)"));
    co_return;
  }
  // The route is not nudged for an activated session: the session itself just chose it.
  CallQualityWatch* quality = _webrtcPath->qualityWatch();
  if (!quality) co_return;
  auto recovering = quality->runSilentPlayoutRecovery(*peer, reason, false);
  co_await recovering;
}

// --- incoming calls ---------------------------------------------------------------------------

void CallService::_buildIncoming() {
  CallIncomingFlow::Hooks in;
  in.disposed = [this] { return _disposed; };
  in.currentUserId = [this] { return currentUserId(); };
  in.currentSlotId = [this] { return currentSlotId(); };
  in.hasActiveCall = [this] { return hasActiveCall(); };
  in.isLocalAcceptInFlight = [this](const QString& callId) { return isLocalAcceptInFlightForCall(callId); };
  in.setPhase = [this](CallPhase to, QString reason) { setPhase(to, reason); };
  in.beginCallSession = [this] { _phases->beginCallSession(); };
  in.cleanup = [this](CallPhase to) { return cleanupInternal(to); };
  in.declineInvite = [this](QString callId, bool isTimeout, QString reason, bool sendToServer) {
    return declineInvite(std::move(callId), isTimeout, std::move(reason), sendToServer);
  };
  in.isTerminalSuppressed = [this](const QString& callId) { return _poller->isIncomingCallSuppressed(callId); };
  in.markTerminalSuppressed = [this](const QString& callId, const QString& reason) {
    _poller->markIncomingCallTerminalSuppressed(callId, reason);
  };
  in.isGroupSuppressed = [this](const QString& callId) { return _hangup->isGroupIncomingSuppressed(callId); };
  in.dropQueuedHangups = [this](const QString& callId) { _hangupQueue->dropForCall(callId); };
  in.recordMissedCall = [this](const CallInvite& invite) { recordMissedInvite(invite); };
  in.clearPrewarmedData = _c.media.forgetPrewarmedIce;
  in.probeMicrophone = [this] { return _mediaAccess->probeMediaAccess(true, false); };
  if (_c.localMedia.requestPermissions) {
    auto request = _c.localMedia.requestPermissions;
    in.requestMicrophonePermission = [request]() -> QCoro::Task<void> { return _askMicrophone(request); };
  }
  in.cachedAvatarForSlot = _c.cachedAvatarForSlot;
  in.cachedChat = _c.cachedChat;
  in.resolveActiveSlotByUserId = _c.resolveActiveSlotByUserId;
  in.switchToAccount = _c.switchToAccount;
  in.currentAccountMatchesRecipient = [this](const std::optional<QString>& slot, const std::optional<int64_t>& user) {
    return _joinFlow->doesCurrentAccountMatchInviteRecipient(slot, user);
  };
  in.askServerMembership = [this] { _dispatcher->requestServerMembership(); };
  in.sendCallSummary = [this](CallPhase phase, QString result) { sendCallMessageToChat(phase, result); };
  in.logRoutingDiag = [this](const QString& callId, const QString& stage, const QString& cause,
                             const std::optional<QString>& ownerHost) {
    _rest->logRoutingDiag(callId, stage, cause, ownerHost);
  };
  in.notifyListeners = [this] { notifyListeners(); };
  in.preWarmIce = [this](CallInvite invite) {
    _webrtcPath->registry().ensureContactsIndexLoaded();
    _webrtcPath->preWarmIceGathering(invite);
  };
  _incoming = std::make_unique<CallIncomingFlow>(_state, _c.clock, *_log, std::move(in));

  CallAcceptFlow::Hooks accept;
  accept.disposed = [this] { return _disposed; };
  accept.hasActiveCall = [this] { return hasActiveCall(); };
  accept.currentUserId = [this] { return currentUserId(); };
  accept.setPhase = [this](CallPhase to, QString reason) { setPhase(to, reason); };
  accept.setDetailStatus = [this](std::optional<QString> text) {
    _phases->setDetailStatus(text);
    _updateStatus();
  };
  accept.softCleanup = [this] { return softCleanup(); };
  accept.cleanup = [this](CallPhase to) { return cleanupInternal(to); };
  accept.beginAcceptedCall = [this](QString callId, int64_t chatId, bool group, int64_t caller) {
    beginAcceptedCall(callId, chatId, group, caller);
  };
  accept.markPanelAcceptTransition = [this](QString callId) { _panel->markAcceptTransition(callId); };
  accept.clearPanelAcceptTransition = [this](QString callId) { _panel->clearAcceptTransition(callId); };
  accept.baseUrlHost = [this] { return ApiConfig::hostOf(_c.api.resolvedBaseUrl()); };
  accept.resetHistoryCapture = [this] { _history->resetCaptureState(); };
  accept.clearUiLog = [this] { _log->clearLines(); };
  accept.mediaFrameE2ee = [this] { return _security.value(CallProtection::mediaFrameE2ee); };
  accept.prepareCallKeys = [this](QString callId) { return _prepareCallKeys(std::move(callId)); };
  accept.e2eSignalingEnabled = [this] {
    return _c.e2eSignalingEnabled ? _c.e2eSignalingEnabled() : _security.value(CallProtection::e2eSignaling);
  };
  accept.syncDisplayWakelock = [this](QString reason) { syncDisplayWakelock(reason); };
  accept.mediaReady = [this](QString reason) { _onAcceptedMediaReady(reason); };
  accept.markTerminalSuppressed = [this](const QString& callId, const QString& reason) {
    _poller->markIncomingCallTerminalSuppressed(callId, reason);
  };
  accept.cachedAvatarForSlot = _c.cachedAvatarForSlot;
  accept.logRoutingDiag = [this](const QString& callId, const QString& stage, const QString& cause,
                                 const std::optional<QString>& ownerHost) {
    _rest->logRoutingDiag(callId, stage, cause, ownerHost);
  };
  accept.notifyListeners = [this] { notifyListeners(); };
  accept.prepareIceConfiguration = [this] { return _webrtcPath->prepareIceConfiguration(_rest->forceRelay()); };
  accept.startStartupWindow = [this](QString entry) { _qos->window().startStartupWindow(entry); };
  accept.refreshStartupMode = [this](QString reason) { _qos->window().refreshStartupMode(reason); };
  accept.bootstrapQos = [this](QString source, bool fatal) {
    return _qos->bootstrapQosPolicy(std::move(source), fatal);
  };
  accept.bootstrapQosAfterSignaling = [this] { _bootstrapQosAfterSignaling(QPointer<CallService>(this)); };
  accept.contactNames = [this] { return _webrtcPath->registry().contactNames(); };
  accept.contactAvatarBySlot = [this](const QString& slot) {
    return _webrtcPath->registry().contactAvatarBySlot(slot);
  };
  accept.contactAvatarByUserId = [this](int64_t id) { return _webrtcPath->registry().contactAvatarByUserId(id); };
  _accept = std::make_unique<CallAcceptFlow>(_state, *_incoming, *_rest, *_joinFlow, *_mediaAccess, *_sender,
                                             *_dispatcher, _c.clock, *_log, std::move(accept));

  // Every reconnect of the call's channel asks for a fresh call token first.
  CallSignalingCallbacks& callbacks = _c.webSocketSignaling.callbacks();
  if (!callbacks.onRefreshToken) {
    QPointer<CallAcceptFlow> accepts(_accept.get());
    callbacks.onRefreshToken = [accepts](QString reason) { return _refreshToken(accepts, std::move(reason)); };
  }

  CallIncomingPoller::Hooks poll;
  poll.disposed = [this] { return _disposed; };
  poll.hasActiveCall = [this] { return hasActiveCall(); };
  poll.hasPendingInvite = [this] { return _state.pendingInvite.has_value(); };
  poll.hasAuthToken = [this] {
    const std::optional<QString> token = _c.authToken ? _c.authToken() : std::nullopt;
    return token && !token->trimmed().isEmpty();
  };
  poll.realtimeHealthy = [] { return QuicRoutingConfig::isRealtimeTransportHealthy(); };
  poll.get = [this](QString path) { return _rest->get(std::move(path)); };
  poll.isTerminalSuppressed = [this](const QString& callId) { return _poller->isIncomingCallSuppressed(callId); };
  poll.receiveIncomingInvite = [this](const CallInvite& invite) { receiveIncomingInvite(invite); };
  poll.syncDevices = [this](QString reason) { syncDisplayWakelock(reason); };
  poll.hasLocalStream = [this] { return _c.localMedia.currentStream && _c.localMedia.currentStream().has_value(); };
  // Back in the foreground the call's audio session and tracks are applied again.
  poll.recoverAudio = [this] {
    if (_c.audio) _c.audio->recoverAfterReconnect(_state.microphoneEnabled, _state.withVideo);
  };
  poll.event = [this](QString name, Json fields) { _log->event(name, fields); };
  poll.phaseName = [this] { return callPhaseName(_state.phase); };
  poll.callId = [this] { return _state.currentCallId(); };
  _incomingPoll = std::make_unique<CallIncomingPoller>(_c.clock, *_log, std::move(poll));
  connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
          [this](AppLifecycleState state) { _incomingPoll->didChangeAppLifecycleState(state); });
  _incomingPoll->adoptLifecycleState(AppLifecycle::instance().state());
  _incomingPoll->start();

  _routerPort = std::make_unique<CallServiceRouterPort>(*this);
  _activity = std::make_unique<CallServiceActivity>(*this);
  _buildQos();
}

QCoro::Task<void> CallService::_askMicrophone(std::function<QCoro::Task<PermissionStatuses>(bool)> request) {
  co_await request(false);
}

QCoro::Task<std::optional<QString>> CallService::_refreshToken(QPointer<CallAcceptFlow> accepts, QString reason) {
  if (!accepts) co_return std::nullopt;
  const std::optional<QString> token = co_await accepts->refreshCallTokenForSignalingReconnect(std::move(reason));
  co_return token;
}

void CallService::receiveIncomingInvite(const CallInvite& invite) {
  if (_disposed) return;
  _incoming->receiveIncomingInvite(invite);
}

bool CallService::isInviteOwnedByCurrentAccount(const CallInvite& invite) const {
  return _incoming->isInviteOwnedByCurrentAccount(invite);
}

QCoro::Task<void> CallService::acceptInvite(CallInvite invite, bool withVideo) {
  return _accept->acceptInvite(std::move(invite), withVideo);
}

void CallService::_acceptInBackground(CallInvite invite, bool withVideo) {
  _runAccept(QPointer<CallService>(this), std::move(invite), withVideo);
}

QCoro::Task<void> CallService::_runAccept(QPointer<CallService> self, CallInvite invite, bool withVideo) {
  if (!self) co_return;
  QString failure;
  try {
    co_await self->acceptInvite(std::move(invite), withVideo);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (self && !failure.isEmpty()) self->_log->add(QStringLiteral("❌ Ошибка приема: ") + failure);
}

bool CallService::isLocalAcceptInFlightForCall(const QString& callId) const {
  return _accept && _accept->isLocalAcceptInFlightForCall(callId);
}

QCoro::Task<void> CallService::handleRemoteCancel(QString callId, std::optional<QString> reason) {
  return _incoming->handleRemoteCancel(std::move(callId), std::move(reason));
}

QCoro::Task<void> CallService::handleAnsweredElsewhere(QString callId) {
  return _incoming->handleAnsweredElsewhere(std::move(callId));
}

void CallService::handleCallUpdatedPayload(const Json& payload) { _incoming->handleCallUpdatedPayload(payload); }

QCoro::Task<void> CallService::declineInviteById(QString callId) {
  return declineInvite(std::move(callId), false, QStringLiteral("declined"), true);
}

bool CallService::isCallCritical() const {
  return hasActiveCall() || (_state.pendingInvite && _state.phase == CallPhase::ringingIn);
}

void CallService::triggerIncomingPollFast(const QString& reason) { _incomingPoll->triggerIncomingPollFast(reason); }

// --- WebRTC media path ------------------------------------------------------------------------

void CallService::_buildWebRtcPath() {
  // Read through `_c` on each use: the transport, built after this path, fills in the running
  // pipeline when no reader was handed in, and a copy taken now would stay empty for good.
  _webrtcPath = std::make_unique<CallWebRtcPath>(CallWebRtcPath::Services{
      *this, _state, _c.api, _c.clock, _c.webrtc, _c.audio, _c.encryption, _c.loadStoredContacts, _c.currentUserProfile,
      [this] { return _c.quicMedia ? _c.quicMedia() : nullptr; }});
  connect(_webrtcPath.get(), &CallWebRtcPath::participantsChanged, this, &CallService::participantsChanged);
  connect(_webrtcPath.get(), &CallWebRtcPath::remoteTracksChanged, this, &CallService::remoteTracksChanged);
  // The call's channel going and coming back is the call's status too; what waited for it goes out.
  CallSignalingCallbacks& channel = _c.webSocketSignaling.callbacks();
  QPointer<CallService> self(this);
  if (!channel.onDisconnect)
    channel.onDisconnect = [self] {
      if (!self || self->_disposed) return;
      self->_log->add(QStringLiteral("⚠️ Сигнализация отключена"));
      self->_syncDetailStatusForCurrentPhase();
    };
  if (!channel.onReconnect)
    channel.onReconnect = [self] {
      if (!self || self->_disposed) return;
      self->_log->add(QStringLiteral("✅ Сигнализация восстановлена"));
      self->_syncDetailStatusForCurrentPhase();
      self->_sender->flushPendingSignaling();
    };
  if (!channel.onError)
    channel.onError = [self](const QString& error) {
      if (self && !self->_disposed) self->_log->add(QStringLiteral("❌ Ошибка сигнализации: ") + error);
    };
  if (!_webrtcPath->available()) return;
  // What the phase change, the clean-ups and the readers ask of the media side reaches the path.
  CallMediaPorts& media = _c.media;
  media.syncConnectedProbes = [this, next = media.syncConnectedProbes](bool connected, QString reason) {
    if (next) next(connected, reason);
    _webrtcPath->syncConnectedProbes(connected, reason);
  };
  media.forgetPrewarmedIce = [this, next = media.forgetPrewarmedIce] {
    if (next) next();
    _webrtcPath->clearPreWarmedData();
  };
  media.cancelIceTimers = [this, next = media.cancelIceTimers] {
    if (next) next();
    _webrtcPath->cancelIceTimers();
  };
  media.peerIceState = [this](int64_t userId) { return _webrtcPath->peerIceState(userId); };
  media.hasRemoteStream = [this](int64_t userId) { return remoteStreams().count(userId) > 0; };
}

std::vector<CallParticipant> CallService::participants() const { return _webrtcPath->registry().participants(); }

const std::map<int64_t, CallRemoteStream>& CallService::remoteStreams() const {
  return _webrtcPath->tracks().remoteStreams();
}

// --- in-call controls, group membership, call surfaces and the chat summary ------------------

void CallService::_buildControlsMembershipAndSurfaces() {
  CallControls::Ports controls;
  controls.flags = {&_state.microphoneEnabled, &_state.localVideoEnabled, &_state.withVideo};
  controls.log = [this](const QString& line) { _log->add(line); };
  controls.remote = [this](const QString& tag, const Json& extra, bool error) {
    if (error)
      _log->remote(tag, extra, true);
    else
      _log->event(tag, extra);
  };
  controls.notify = [this] { notifyListeners(); };
  controls.syncProximityAndWakeLock = [this](const QString& reason) {
    if (_c.media.syncProximityAndWakeLock) _c.media.syncProximityAndWakeLock(_state.phase, reason);
    syncDisplayWakelock(reason);
  };
  controls.syncLocalParticipantMediaState = [this] { _syncLocalParticipantMediaState(); };
  controls.currentCallId = [this] { return _state.currentCallId(); };
  controls.currentUserId = [this] { return currentUserId(); };
  controls.disposed = [this] { return _disposed; };
  // A peer muted on this device: its held tracks say so, and its audio leaves the playback.
  controls.setPeerRemoteAudioEnabled = [this](int64_t peer, bool enabled) {
    _webrtcPath->tracks().setAudioTracksEnabled(peer, enabled);
    if (_c.webrtc) _c.webrtc->setRemoteAudioEnabledForPeer(int(peer), enabled);
  };
  controls.participantIds = [this] {
    std::vector<int64_t> ids;
    for (const auto& [id, map] : _state.participants) ids.push_back(id);
    return ids;
  };
  // A peer's connection as the controls need it (video added mid-call) is the WebRTC path's.
  if (CallPeerConnections* peers = _webrtcPath->peers()) {
    controls.ensurePeerConnection = [peers](int64_t peer) { return peers->ensurePeerConnectionForPeer(peer); };
    controls.isOffererForPeer = [peers](int64_t peer) { return peers->isOffererForPeer(peer); };
    controls.createAndSendOffer = [peers](int64_t peer, Json extra) {
      return peers->createAndSendOfferToPeer(peer, std::move(extra));
    };
  }
  _fillTransportControls(controls);
  _controls = std::make_unique<CallControls>(std::move(controls), _c.clock);

  CallMembership::Hooks members;
  members.disposed = [this] { return _disposed; };
  members.currentUserId = [this] { return currentUserId(); };
  members.currentSlotId = [this] { return currentSlotId(); };
  members.hasActiveCall = [this] { return hasActiveCall(); };
  members.notify = [this] { notifyListeners(); };
  members.hangup = [this] { return hangup(); };
  members.cleanup = [this](CallPhase to) { return cleanupInternal(to); };
  members.checkCallStatus = [this](QString callId) { return _poller->checkCallStatus(std::move(callId)); };
  members.syncDetailStatus = [this] { _syncDetailStatusForCurrentPhase(); };
  // A member's keys go out and theirs come in; its connection is prepared and offered to as the
  // WebRTC path's offerer rule says.
  members.publishAndFetchCallKeys = [this] {
    if (!_keyExchange) return;
    _keyExchange->maybePublishCallKeys(true);
    _keyExchange->fetchPeerCallKeys();
  };
  if (CallPeerConnections* peers = _webrtcPath->peers()) {
    members.preparePeerTransportForSignaling = [this](int64_t peer, QString reason) {
      return _webrtcPath->preparePeerTransportForSignaling(peer, std::move(reason));
    };
    members.isOffererForPeer = [peers](int64_t peer) { return peers->isOffererForPeer(peer); };
    members.createAndSendOfferToPeer = [peers](int64_t peer) { peers->createAndSendOfferToPeer(peer); };
  }
  members.dropPeerState = [this](int64_t peer) {
    _controls->forgetPeer(peer);
    // A member who comes back is heard again, as the controls now say.
    if (_c.webrtc) _c.webrtc->setRemoteAudioEnabledForPeer(int(peer), true);
    _webrtcPath->tracks().forgetParticipant(peer);
    // The peer's connection closes and its frames are no longer decrypted.
    if (WebRTCService* webrtc = _controls->ports().webrtc) {
      webrtc->closePeerConnection(int(peer));
      webrtc->disableParticipantEncryption(QString::number(peer));
    }
  };
  _fillTransportMembership(members);
  _membership = std::make_unique<CallMembership>(_state, *_rest, *_log, _c.clock, std::move(members));

  CallSurfaces::Ports surfaces;
  surfaces.log = [this](const QString& line) { _log->add(line); };
  surfaces.runVoiceActivityMonitor = [this](bool run) { _webrtcPath->runVoiceActivityMonitor(run); };
  surfaces.disposed = [this] { return _disposed; };
  surfaces.hasActiveCall = [this] { return hasActiveCall(); };
  surfaces.clearMinimized = [this] { _state.userMinimised = false; };
  surfaces.syncPanel = [this] {
    if (_panel) _panel->sync(_state.phase);
  };
  surfaces.notify = [this] { notifyListeners(); };
  surfaces.syncProximityAndWakeLock = [this](const QString& reason) {
    if (_c.media.syncProximityAndWakeLock) _c.media.syncProximityAndWakeLock(_state.phase, reason);
    syncDisplayWakelock(reason);
  };
  surfaces.offersVideo = [this] {
    return _state.withVideo || _state.localVideoEnabled || _controls->isQuicVideoActive() ||
           (_state.pendingInvite && _state.pendingInvite->withVideo);
  };
  surfaces.navigateToCall = [navigation = _c.navigation](Json extra) -> std::optional<bool> {
    if (!navigation) return std::nullopt;
    const NavigationContext context = navigation();
    if (!context.router) return std::nullopt;
    return NavigationIntentLayer::navigateToCall(context, extra, NavigationIntentMode::stack);
  };
  surfaces.host = _c.host;
  // This desktop has no overlay permission to grant: the window may always be shown.
  surfaces.overlayPermission = []() -> QCoro::Task<bool> { co_return true; };
  _surfaces = std::make_unique<CallSurfaces>(std::move(surfaces), _c.clock);

  // The summary goes out through the chat service the graph hands the panel.
  CallSummarySender::Send send = [this](int64_t chatId, QString text, ChatSendOptions options) -> QCoro::Task<Json> {
    if (!_panel || !_panel->controls().sendMessage) throw AppException(QStringLiteral("Отправка сообщений недоступна"));
    return _panel->controls().sendMessage(chatId, std::move(text), std::move(options));
  };
  _summaries =
      std::make_unique<CallSummarySender>(std::move(send), _c.clock, [this](const QString& line) { _log->add(line); });
}

void CallService::_syncLocalParticipantMediaState() {
  const std::optional<int64_t> own = currentUserId();
  if (!own) return;
  auto it = _state.participants.find(*own);
  if (it == _state.participants.end() || !it->second.is_object()) return;
  it->second["audio_on"] = _state.microphoneEnabled;
  it->second["video_on"] = _state.localVideoEnabled;
}

void CallService::sendCallMessageToChat(CallPhase phase, std::optional<QString> overrideResult,
                                        std::optional<QString> resultDetailOverride) {
  CallSummarySender::Call call{_state.effectiveCallIdForLogs(),
                               _state.chatId,
                               _state.isHost,
                               int64_t(_state.duration.count()),
                               _state.withVideo,
                               phase,
                               std::move(overrideResult),
                               std::move(resultDetailOverride)};
  _summaries->sendCallMessageToChat(std::move(call), &_state.chatSummarySent);
}

}  // namespace tamrix
