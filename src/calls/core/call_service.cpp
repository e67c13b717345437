/*
 * Ties the parts of calling together. The constructor builds them over one session state, log and
 * clock, and many public methods then just forward to the part that does the work. The build order
 * matters: later parts take references to earlier ones, while links to parts not built yet go
 * through lambdas that look them up when called. The media ports handed in are wrapped on the way,
 * so that phase changes and clean-ups also reach the watchdog, the QoS part, the history and the
 * WebRTC path. `dispose` stops the call's activity, and the destructor then frees the parts.
 */
#include "calls/core/call_service.h"

#include "calls/core/call_service_activity.h"
#include "calls/core/call_service_router_port.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_accept_flow.h"
#include "calls/core/flows/call_hangup_flow.h"
#include "calls/core/flows/call_incoming_flow.h"
#include "calls/core/flows/call_incoming_poller.h"
#include "calls/core/flows/call_phase_watchdog.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_start_flow.h"
#include "calls/core/state/call_history_records.h"
#include "calls/core/state/call_listener_notifier.h"
#include "calls/core/state/pending_hangup_queue.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/transport/call_transport.h"
#include "calls/webrtc_session/call_participant_registry.h"
#include "config/deployment_settings.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"

#include <QPointer>

namespace tamrix {

namespace {

// The history's writes are not awaited by the call's ending; a failed one is only logged.
QCoro::Task<void> keepRecord(QPointer<CallService> self, std::function<QCoro::Task<void>()> write) {
  try {
    // `write` is a parameter taken by value, so the function and what it captured stay in this
    // coroutine's frame until the write has finished.
    auto writing = write();
    co_await writing;
  } catch (...) {
    // The service may be deleted while the write is under way; a failure after that goes unlogged.
    if (self)
      self->addUiLog(QStringLiteral("⚠️ Ошибка записи истории звонков: ") +
                     exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
}

}  // namespace

// The collaborators in `_c` do not stay as handed in: steps below fill in or wrap some of them, so
// a part that keeps a copy keeps the version of that moment.
CallService::CallService(Collaborators collaborators, QObject* parent)
    : CallSecurityControl(parent),
      _c(std::move(collaborators)),
      _phaseGuard([this] { return _state.effectiveCallIdForLogs(); }) {
  // Built first because the parts below are handed this log. Its fields and its context are
  // callbacks, so an event is described by the state at the time it is logged and not by the state
  // at construction.
  _log = std::make_unique<CallLog>(_c.clock, _c.remote);
  _log->setStandardFields([this] { return _standardEventFields(); });
  _log->setContext([this] { return std::pair<QString, QString>{_state.currentCallId(), callPhaseName(_state.phase)}; });
  _transitions = std::make_unique<CallPhaseTransitionLog>(_c.clock, *_log);
  _notifier = std::make_unique<CallListenerNotifier>(
      _c.clock, [this] { Q_EMIT changed(); }, [this] { return _disposed; });
  _readout = std::make_unique<CallSessionReadout>(_state, _c.media, *_log, _c.account.userId);
  _rest = std::make_unique<CallRestClient>(_c.api, _c.deviceIds, _c.authToken, _c.healthProbe, _c.clock, *_log);
  // The same kind of callback for the REST client, which exists before there is a call and
  // therefore cannot be given a fixed id and phase.
  _rest->setContext([this] {
    return std::pair<QString, QString>{_state.effectiveCallIdForLogs(), callPhaseName(_state.phase)};
  });
  _joinFlow = std::make_unique<CallJoinFlow>(_state, *_rest, _c.deviceIds, _c.clock, *_log, _c.account);
  _joinFlow->setDisposed([this] { return _disposed; });
  _devices = std::make_unique<CallServiceDevices>(CallServiceDevices::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .media = _c.media,
      .displayWakeLock = _c.displayWakeLock,
  });

  // Read through `_c` on each use: the transport, built below, fills in the running pipeline when
  // no reader was handed in, and a copy taken now would stay empty for good.
  auto quicMedia = [this]() -> QuicMediaService* { return _c.quicMedia ? _c.quicMedia() : nullptr; };
  // The signaling part is built after the encryption and the transport that receive this lambda,
  // so it is looked up on each use and gives null until then. It also asks only for a sender that
  // already exists.
  auto sender = [this]() -> CallSignalingSender* { return _signaling ? _signaling->senderIfBuilt() : nullptr; };
  _encryption = std::make_unique<CallServiceEncryption>(CallServiceEncryption::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .deviceIds = _c.deviceIds,
      .media = _c.media,
      .encryption = _c.encryption,
      .webrtc = _c.webrtc,
      .keyStores = _c.keyStores,
      .quicMedia = quicMedia,
      .strictE2eSignaling = _c.strictE2eSignaling,
      .sender = sender,
      .webRtcPeers = [this] { return _webRtcPeers(); },
  });
  // A change of the encryption status goes out by two routes: its own signal for those who follow
  // just that, and the general notification for the service's other listeners.
  connect(_encryption.get(), &CallServiceEncryption::changed, this, [this] {
    Q_EMIT encryptionStatusChanged();
    notifyListeners();
  });
  // Wraps several ports inside `_c.media`, so it has to run before the watches, the phase runner
  // and the in-call, start and incoming parts are handed those ports.
  _buildWebRtcPath();

  // Takes the encryption part by reference as its keys, and is itself taken by reference by the
  // signaling, in-call and incoming parts, which fixes its place between them.
  _transport = std::make_unique<CallServiceTransport>(CallServiceTransport::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .keys = *_encryption,
      .webrtc = _c.webrtc,
      .preferences = _c.preferences,
      .remote = _c.remote,
      .makeQuicMedia = _c.makeQuicMedia,
      .quicAudioBridge = _c.quicAudioBridge,
      .vpnInPath = _c.vpnInPath,
      .sender = sender,
      .controls = [this]() -> CallControls* { return _inCall ? &_inCall->controls() : nullptr; },
  });
  // A reader that was handed in is kept. The default asks the transport each time and gives null
  // once the destructor has reset it.
  if (!_c.quicMedia)
    _c.quicMedia = [this]() -> QuicMediaService* {
      return _transport ? _transport->transport().pipeline().media() : nullptr;
    };
  // Filled in before the signaling part is built, because that part is handed `_c.transport` as
  // its channels.
  _transport->fillSignalingTransport(_c.transport);
  connect(_transport.get(), &CallServiceTransport::mediaTransportChanged, this, &CallService::mediaTransportChanged);
  connect(_transport.get(), &CallServiceTransport::micRecoveryUserHintChanged, this,
          &CallService::micRecoveryUserHintChanged);

  // The phase runner is built further down. The lambda dereferences `_phases` when it is called,
  // so it may be called only while that part exists; creating it here is fine.
  auto syncDetailStatus = [this] { _phases->syncDetailStatusForCurrentPhase(); };
  _signaling = std::make_unique<CallServiceSignaling>(CallServiceSignaling::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .keys = *_encryption,
      .transport = *_transport,
      .webSocket = _c.webSocketSignaling,
      .channels = _c.transport,
      .encryption = _c.encryption,
      .e2eSignalingEnabled = _c.e2eSignalingEnabled,
      .strictE2eSignaling = _c.strictE2eSignaling,
      .syncDetailStatus = syncDetailStatus,
  });
  _watches = std::make_unique<CallServiceWatches>(CallServiceWatches::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .keys = *_encryption,
      .media = _c.media,
      .encryption = _c.encryption,
      .webrtc = _c.webrtc,
      .incoming = [this]() -> CallIncomingFlow* { return _incoming ? &_incoming->incoming() : nullptr; },
      .webRtcPeers = [this] { return _webRtcPeers(); },
  });
  // This is the one part that gets the ports from `_phaseMediaPorts` in place of `_c.media`, so
  // the additions made there run on phase changes and clean-ups. The incoming and in-call parts
  // are built after it and are reached through lambdas that give null until then.
  _phases = std::make_unique<CallServicePhases>(CallServicePhases::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .phaseGuard = _phaseGuard,
      .transitions = *_transitions,
      .media = _phaseMediaPorts(),
      .resetCallState = [this] { _resetCallState(); },
      .incoming = [this]() -> CallIncomingFlow* { return _incoming ? &_incoming->incoming() : nullptr; },
      .panel = [this]() -> CallPanelSync* { return _inCall ? &_inCall->panel() : nullptr; },
      .membership = [this]() -> CallMembership* { return _inCall ? &_inCall->membership() : nullptr; },
  });
  connect(_phases.get(), &CallServicePhases::statusChanged, this, &CallService::statusChanged);

  _inCall = std::make_unique<CallServiceInCall>(CallServiceInCall::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .keys = *_encryption,
      .transport = *_transport,
      .api = _c.api,
      .media = _c.media,
      .webrtc = _c.webrtc,
      .host = _c.host,
      .navigation = _c.navigation,
      .syncDetailStatus = syncDetailStatus,
  });
  _startsAndEndings = std::make_unique<CallServiceStartsAndEndings>(CallServiceStartsAndEndings::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .keys = *_encryption,
      .phases = *_phases,
      .phaseGuard = _phaseGuard,
      .api = _c.api,
      .media = _c.media,
      .preferences = _c.preferences,
      .localMedia = _c.localMedia,
  });
  _incoming = std::make_unique<CallServiceIncoming>(CallServiceIncoming::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .keys = *_encryption,
      .phases = *_phases,
      .transport = *_transport,
      .api = _c.api,
      .webSocket = _c.webSocketSignaling,
      .media = _c.media,
      .localMedia = _c.localMedia,
      .authToken = _c.authToken,
      .audio = _c.audio,
      .resolveActiveSlotByUserId = _c.resolveActiveSlotByUserId,
      .switchToAccount = _c.switchToAccount,
      .cachedAvatarForSlot = _c.cachedAvatarForSlot,
      .cachedChat = _c.cachedChat,
      .e2eSignalingEnabled = _c.e2eSignalingEnabled,
      .bootstrapQosAfterSignaling =
          [this] {
            // The QoS part is built after the incoming one, so it is looked up when the bootstrap
            // is asked for.
            if (_qos) _qos->bootstrapAfterSignaling();
          },
  });
  _routerPort = std::make_unique<CallServiceRouterPort>(*this);
  _activity = std::make_unique<CallServiceActivity>(*this);
  _qos = std::make_unique<CallServiceQos>(CallServiceQos::Services{
      .calls = *this,
      .state = _state,
      .log = *_log,
      .clock = _c.clock,
      .disposed = _disposed,
      .keys = *_encryption,
      .api = _c.api,
      .webrtc = _c.webrtc,
      .encryption = _c.encryption,
      .connectivity = _c.connectivity,
      .quicMedia = quicMedia,
  });

  // Loading the settings sets switches on the transport's permission and negotiator, so it waits
  // until the parts are built. The encryption mode follows the load, and `connectSignaling` sets
  // it again for each placed call.
  _loadCallSecurityPrefs();
  signaling().configureSignalingEncryptionMode(signaling().active());

  // The call history, built once with the service: it logs into the call's UI log, and its
  // changes reach the service's listeners.
  _history = std::make_unique<calls::CallHistoryManager>(calls::CallHistoryManager::Collaborators{
      _c.api, _c.clock, {}, [this](const QString& line) { addUiLog(line); }, nullptr, {}});
  connect(_history.get(), &calls::CallHistoryManager::changed, this, [this] { notifyListeners(); });
}

CallService::~CallService() {
  // Set before the first part goes, so that callbacks asking for it during the teardown already
  // see a disposed service. Each `reset` also nulls its pointer, which is what the lambdas with a
  // null test rely on.
  _disposed = true;
  // The parts go in the order the service has always taken its objects down: the transport, the
  // QoS and the WebRTC path first, the signaling and the phase runner last.
  _transport.reset();
  _qos.reset();
  _webrtcPath.reset();
  _encryption.reset();
  _inCall.reset();
  _activity.reset();
  _routerPort.reset();
  _incoming.reset();
  _startsAndEndings.reset();
  _history.reset();
  _readout.reset();
  _phases.reset();
  _notifier.reset();
  _watches.reset();
  _signaling.reset();
  _devices.reset();
}

void CallService::attachHistoryStorage(std::function<platform::BoxStore*()> boxes, ActiveSlot* activeSlot) {
  // Attached first, so that `initialize` already runs with the storage in place. The constructor
  // cannot do this, as it is not given the storage.
  _history->attachStorage(std::move(boxes), activeSlot);
  _history->initialize();
}

// Works on a copy, so `_c.media` stays without these additions. The usual pattern is to keep the
// earlier function in a local, put a lambda in its place and call the earlier one from there if it
// is set.
CallMediaPorts CallService::_phaseMediaPorts() {
  // The phase change and the clean-up reach the watchdog and the wake lock through the media
  // ports they already call.
  CallMediaPorts media = _c.media;
  // This port and `recordHistory` below are the exceptions to that pattern: they replace what was
  // handed in and do not call it.
  media.stopQuicMedia = [this] { return transport().pipeline().stopQuicMedia(); };
  const auto syncDevices = media.syncProximityAndWakeLock;
  media.syncProximityAndWakeLock = [this, syncDevices](CallPhase phase, QString reason) {
    if (syncDevices) syncDevices(phase, reason);
    syncDisplayWakelock(reason);
  };
  const auto stopTimers = media.stopCallTimers;
  media.stopCallTimers = [this, stopTimers] {
    // The watchdog and the solo timer are stopped together with the call's other timers; left
    // running, either could fire after the call it was armed for is over.
    watchdog().cancel();
    membership().cancelGroupSoloAutoLeave();
    if (stopTimers) stopTimers();
  };
  // The snapshots run from connected to the call's end.
  const auto syncQos = media.syncQosTelemetry;
  media.syncQosTelemetry = [this, syncQos](CallPhase phase) {
    if (syncQos) syncQos(phase);
    if (_qos) _qos->syncTelemetry(phase);
  };
  const auto wakeLockOff = media.wakeLockOff;
  media.wakeLockOff = [this, wakeLockOff]() -> QCoro::Task<void> {
    // Runs at once, before the returned task is awaited, because this lambda is no coroutine
    // itself. For the same reason it has to return some task when no port was handed in, and the
    // empty coroutine below serves as one that is already finished.
    syncDisplayWakelock(QStringLiteral("cleanup"), true);
    if (wakeLockOff) return wakeLockOff();
    return []() -> QCoro::Task<void> { co_return; }();
  };

  // Each call that ends is written into the history once, from its state at its end.
  media.recordHistory = [this](CallPhase to, const CallSessionState& call, std::optional<QString> detail) {
    // Whether the call was encrypted is asked of the encryption manager; without a manager the
    // call is recorded as not encrypted.
    const bool encrypted = _c.encryption && _c.encryption->hasEncryptionBundles();
    QPointer<calls::CallHistoryManager> history(_history.get());
    // The record is complete before the asynchronous write starts and is captured by value, so a
    // reset of the session state right afterwards cannot change what is written. The history
    // itself is held by a QPointer, and if it is gone the write becomes an empty task.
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
    // `call` is a reference, so its address tells whether it is the service's live state or a
    // copy.
    summaries().sendCallMessageToChat(std::move(summary), &call == &_state ? &_state.chatSummarySent : &oldCallStarted);
  };
  // The clean-up hides the native overlay (nothing on this desktop asks to show it).
  const auto hideOverlay = media.hideOverlay;
  media.hideOverlay = [this, hideOverlay]() -> QCoro::Task<void> {
    // A lambda without captures that is called at once: its parameters are copied into the
    // coroutine's frame, whereas captures would belong to the temporary closure and be gone after
    // the first suspension.
    return [](QPointer<CallService> self, CallMediaPorts::Step more) -> QCoro::Task<void> {
      // The service's own overlay is hidden first. The port handed in still runs if the service
      // has gone away meanwhile, since it was passed along as a value.
      if (self) {
        auto hiding = self->surfaces().setOverlayVisibility(false, true);
        co_await hiding;
      }
      if (more) {
        auto rest = more();
        co_await rest;
      }
    }(QPointer<CallService>(this), hideOverlay);
  };
  return media;
}

// Clears what the parts remember about one call; the phase runner calls it through its
// `resetCallState` service. The parts themselves stay, as the same objects serve the next call. A
// part that gains per-call data needs its reset added here, or that data reaches the next call.
void CallService::_resetCallState() {
  _rest->clearForceRelay();
  signaling().resetPromotion();
  dispatcher().dropPendingIncomingMediaSignaling();
  dispatcher().resetCall();
  _log->resetCall();
  watchdog().cancel();
  _notifier->reset();
  if (_incoming) accepts().forgetAcceptInFlight();
  _encryption->reset();
  _webrtcPath->clearCallStateCore();
  transport().resetCallState();
  controls().resetCall();
  membership().resetCall();
  surfaces().resetCall();
  if (_qos) qos().resetCall();
}

void CallService::startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                    const QString& chatType) {
  // A blank chat type is passed on as no type at all: "  " becomes an empty optional, " group "
  // becomes `group`.
  const QString type = chatType.trimmed();
  // The start owns itself: it ends in a phase, never in an error for this caller.
  starts().startCallFromChat(chatId, title, members, withVideo,
                             type.isEmpty() ? std::nullopt : std::optional<QString>(type));
}

QCoro::Task<void> CallService::hangup() { return endings().hangup(); }

QCoro::Task<void> CallService::cancelCall() { return endings().cancelCall(); }

QCoro::Task<void> CallService::declineInvite(std::optional<QString> callId, bool isTimeout, QString reason,
                                             bool sendToServer) {
  return endings().declineInvite(std::move(callId), isTimeout, std::move(reason), sendToServer);
}

void CallService::onNetworkRestored() { hangupQueue().onNetworkRestored(); }

// A second call returns at once. The flag is set first, then the pollers and timers are stopped,
// and only after that the clean-up starts, so none of them begins new work for a call that is
// being taken down. The parts are not freed here but in the destructor.
void CallService::dispose() {
  if (_disposed) return;
  _disposed = true;
  statusPoller().stop();
  watchdog().cancel();
  _notifier->reset();
  _history->dispose();
  hangupQueue().dispose();
  incomingPoll().stop();
  incoming().cancelRingTimer();
  _devices->cancelActivationRecovery();
  // The call's tail ends on its own; nothing here waits for it.
  cleanupInternal(CallPhase::idle);
}

// An unknown call id or user id is sent as JSON null, so it cannot be mistaken for an empty text
// or the number 0. `remote_streams_count` is the number of joined peers.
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

// An unset account callback and a user who is not known yet both give an empty optional, so
// callers need one test for the two cases; `currentSlotId` does the same.
std::optional<int64_t> CallService::currentUserId() const {
  return _c.account.userId ? _c.account.userId() : std::nullopt;
}

std::optional<QString> CallService::currentSlotId() const {
  return _c.account.slotId ? _c.account.slotId() : std::nullopt;
}

bool CallService::hasActiveCall() const { return _readout->hasActiveCall(); }

bool CallService::hasPendingVideoInvite() const { return _state.pendingInvite && _state.pendingInvite->withVideo; }

// Asks the notifier for a `changed` instead of emitting it here, which leaves the sending to the
// notifier; it was also given a callback that tells whether the service is disposed.
void CallService::notifyListeners() { _notifier->request(); }

void CallService::handleAudioManagerChanged() {
  notifyListeners();
  // The manager commits an output after its last line of the switch: the window shows the
  // output in use, not the one before.
  if (_inCall && panel().shown()) panel().sync(_state.phase);
  syncDisplayWakelock(QStringLiteral("audio_manager_changed"));
}

// The session is opened first and the call's fields are written after it, so nothing the opening
// resets can take the new id or chat with it. The own user is recorded as the host.
void CallService::beginOutgoingCall(const QString& callId, int64_t chatId, bool isGroupCall) {
  phases().beginCallSession();
  _state.callId = callId.trimmed();
  _state.chatId = chatId;
  _state.isHost = true;
  _state.hostUserId = currentUserId();
  _state.isGroupCall = isGroupCall;
  // With the type settled here, a later list of allowed participants can still raise the call to a
  // group one but cannot turn a group call into a direct one.
  membership().settleCallType();
}

// One value serves both directions: the ring of an incoming call and the watchdog's limit for an
// outgoing one.
void CallService::setRingTimeout(std::chrono::seconds timeout) {
  incoming().setRingTimeout(timeout);
  watchdog().setRingingOutTimeout(timeout);
}

// Takes everything from the invite, so it works without a running call and leaves the session
// state alone. The caller's `result` replaces the one in the built record, and a failed write is
// logged by `keepRecord`.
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
  phases().beginCallSession();
  // An accepted call is recorded afresh, as a placed one is.
  _state.historyRecorded = false;
  _history->resetCaptureState();
  _state.callId = callId.trimmed();
  _state.chatId = chatId;
  // Also closes the removal and the re-invite of participants, which `CallMembership` allows to
  // the host only.
  _state.isHost = false;
  _state.hostUserId = callerUserId;
  _state.isGroupCall = isGroupCall;
  // Only a direct call has one other side, and here that is the caller. A group call leaves the
  // field as it is.
  if (!isGroupCall) _state.directPeerUserId = callerUserId;
  membership().settleCallType();
}

QCoro::Task<void> CallService::cleanupInternal(CallPhase setPhaseTo) { return phases().cleanupInternal(setPhaseTo); }

QCoro::Task<void> CallService::softCleanup() {
  // A new call starts with the phase rules' memory empty.
  _phaseGuard.reset();
  // This method is no coroutine, so the resets take effect as soon as it is called, even if the
  // returned task is awaited later.
  _transitions->clear();
  _history->resetCaptureState();
  return phases().softCleanup();
}

// The steps depend on each other: choose the service that fits the transport, give it the
// encryption mode and the call's context, connect it, and only then send what was queued. If the
// connect throws, the flush is not reached.
QCoro::Task<void> CallService::connectSignaling() {
  const QString callId = _state.currentCallId();
  // The start may get here after the call was ended in the meantime. Without an id or a token
  // there is nothing to connect to, so both cases are raised as the same error.
  if (callId.isEmpty() || !_state.callToken) throw AppException(QStringLiteral("[409] Call already ended"));
  QPointer<CallService> self(this);
  CallSignalingSender& sender = signaling();
  // Has to come before `active()`, so that the reference taken below is to the service in use
  // after the match.
  sender.ensureSignalingServiceMatchesTransport(QStringLiteral("start"));
  ICallSignalingService& channel = sender.active();
  // The placed call's channel seals and opens signaling as the accepted one does: the mode set when
  // the service was built predates the account's keys and the call's security settings.
  sender.configureSignalingEncryptionMode(channel);
  channel.setCallContext(callId, *_state.callToken, _state.ownerHost);
  co_await channel.connect();
  // `sender` belongs to a part of this service, so it must not be touched if the service was
  // deleted while the connect was pending.
  if (!self) co_return;
  co_await sender.flushPendingSignaling();
}

QCoro::Task<void> CallService::handleSignalingMessage(Json message) {
  return dispatcher().handleSignalingMessage(std::move(message));
}

// --- call security settings -------------------------------------------------------------------

bool CallService::canUseStrictCallStateMachine() const {
  // The strict mode depends on the account slot in use and on the deployment's list, so the answer
  // can change when the account does; it is worked out on each call and not stored.
  return CallSecurityPrefs::slotAllowedForStrict(currentSlotId(),
                                                 DeploymentSettings::current().strictStateMachineSlotIds);
}

void CallService::_loadCallSecurityPrefs() {
  // Without preferences the settings keep their present values, and the listeners are not notified
  // either.
  if (!_c.preferences) return;
  try {
    // Runs before `load`, so that `load` reads the preferences as they are after this sync.
    QuicRoutingConfig::syncLegacyCallTransportPref(*_c.preferences);
    if (_security.load(*_c.preferences, canUseStrictCallStateMachine()))
      _log->add(QStringLiteral(
          "ℹ️ Enforce state machine (строгий) отключён: устройство не в allowlist"));
    // The QUIC permission and the capability probe read what was just loaded: a settings change
    // or a policy reload steers the next transport decision, not only the settings screen.
    transport().permission().setSwitches(
        CallQuicPermission::Switches{_security.mediaDirectAudioOnly(), _security.disableQuicForVideoCalls(),
                                     _security.disableQuicForGroupCalls(), _security.allowQuicMediaOverVpn()});
    transport().negotiator().loadQuicCapabilityProbePolicyPrefs(*_c.preferences);
    // What calls run on is reported by the signaling channel and the media pipeline themselves:
    // a load of the settings says nothing about it.
  } catch (const std::exception& error) {
    // The constructor calls this method too, so a failed read is logged and does not keep the
    // service from being built. The listeners are notified afterwards in either case.
    _log->add(
        QStringLiteral("⚠️ Не удалось загрузить настройки безопасности "
                       "звонков: ") +
        QString::fromUtf8(error.what()));
  }
  notifyListeners();
}

void CallService::reloadCallSecurityPrefs() {
  _loadCallSecurityPrefs();
  // The test only decides about the message; the settings have already been loaded above, call or
  // no call.
  if (hasActiveCall())
    _log->add(QStringLiteral(
        "ℹ️ Настройки шифрования будут применены к следующему "
        "звонку"));
}

// Stricter than `reloadCallSecurityPrefs`: during a call nothing is loaded and the result is
// false. The request is not stored here, so a caller that gets false has to ask again after the
// call.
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

// --- call screen and devices ------------------------------------------------------------------

std::vector<int64_t> CallService::_webRtcPeers() const {
  std::vector<int64_t> peers;
  // Without this port there is no WebRTC path to ask, so no peer is reported.
  if (!_c.media.peerIceState) return peers;
  for (int64_t peer : _state.joinedPeers) {
    // A joined peer counts if the path reports some ICE state for it, whatever that state is: with
    // peers 8 and 9 joined and a state for 8 alone, the result is [8].
    if (!_c.media.peerIceState(peer).isEmpty()) peers.push_back(peer);
  }
  return peers;
}

void CallService::setUserMinimizedCallScreen(bool minimised, const QString& reason) {
  // An unchanged value returns before the log line and the notification, so repeated reports from
  // the window cost nothing.
  if (_state.userMinimised == minimised) return;
  _state.userMinimised = minimised;
  _log->add(QStringLiteral("🪟 call screen minimised=%1 reason=%2")
                .arg(minimised ? QStringLiteral("true") : QStringLiteral("false"),
                     reason.isEmpty() ? QStringLiteral("none") : reason));
  notifyListeners();
}

int CallService::setCallScreenVisible(bool visible, const QString& reason) {
  return surfaces().setCallScreenVisible(visible, reason);
}

bool CallService::clearCallScreenVisibleIfGeneration(std::optional<int> generation) {
  return surfaces().clearCallScreenVisibleIfGeneration(generation);
}

// Hands the path out once: it is copied before the member is cleared, and a second call gives an
// empty optional until a new path is set.
std::optional<QString> CallService::consumeReturnPath() {
  if (_returnPath.isEmpty()) return std::nullopt;
  const QString path = _returnPath;
  _returnPath.clear();
  return path;
}

void CallService::syncDisplayWakelock(const QString& reason, bool forceDisable) {
  _devices->syncDisplayWakelock(reason, forceDisable);
}

void CallService::handleNativeAudioSessionDeactivated(const QString& nativeCallId, const Json& session) {
  _devices->handleNativeAudioSessionDeactivated(nativeCallId, session);
}

QCoro::Task<void> CallService::handleNativeAudioSessionActivated(QString nativeCallId, Json session) {
  return _devices->handleNativeAudioSessionActivated(std::move(nativeCallId), std::move(session));
}

// --- incoming calls ---------------------------------------------------------------------------

void CallService::receiveIncomingInvite(const CallInvite& invite) {
  // A disposed service has already stopped its ring timer and its pollers, so a new invite is
  // dropped here.
  if (_disposed) return;
  incoming().receiveIncomingInvite(invite);
}

bool CallService::isInviteOwnedByCurrentAccount(const CallInvite& invite) const {
  return _incoming->incoming().isInviteOwnedByCurrentAccount(invite);
}

QCoro::Task<void> CallService::acceptInvite(CallInvite invite, bool withVideo) {
  return accepts().acceptInvite(std::move(invite), withVideo);
}

bool CallService::isLocalAcceptInFlightForCall(const QString& callId) const {
  return _incoming && _incoming->isLocalAcceptInFlightForCall(callId);
}

QCoro::Task<void> CallService::handleRemoteCancel(QString callId, std::optional<QString> reason) {
  return incoming().handleRemoteCancel(std::move(callId), std::move(reason));
}

QCoro::Task<void> CallService::handleAnsweredElsewhere(QString callId) {
  return incoming().handleAnsweredElsewhere(std::move(callId));
}

void CallService::handleCallUpdatedPayload(const Json& payload) { incoming().handleCallUpdatedPayload(payload); }

// The fixed arguments say that this is no timeout and that the server is to be told.
QCoro::Task<void> CallService::declineInviteById(QString callId) {
  return declineInvite(std::move(callId), false, QStringLiteral("declined"), true);
}

// A pending invite counts only while the phase is `ringingIn`, so an invite still stored in
// another phase does not make the service critical by itself.
bool CallService::isCallCritical() const {
  return hasActiveCall() || (_state.pendingInvite && _state.phase == CallPhase::ringingIn);
}

void CallService::triggerIncomingPollFast(const QString& reason) { incomingPoll().triggerIncomingPollFast(reason); }

// --- WebRTC media path ------------------------------------------------------------------------

void CallService::_buildWebRtcPath() {
  // The media reader is passed as a lambda because `_c.quicMedia` may still be empty here: the
  // constructor fills in its default only after this path is built.
  _webrtcPath = std::make_unique<CallWebRtcPath>(CallWebRtcPath::Services{
      *this, _state, _c.api, _c.clock, _c.webrtc, _c.audio, _c.encryption, _c.loadStoredContacts, _c.currentUserProfile,
      [this] { return _c.quicMedia ? _c.quicMedia() : nullptr; }});
  connect(_webrtcPath.get(), &CallWebRtcPath::participantsChanged, this, &CallService::participantsChanged);
  connect(_webrtcPath.get(), &CallWebRtcPath::remoteTracksChanged, this, &CallService::remoteTracksChanged);
  // Without WebRTC the ports stay as they were handed in. The path object is created all the same,
  // since `participants` and `remoteStreams` read from it without a test.
  if (!_webrtcPath->available()) return;
  // What the phase change, the clean-ups and the readers ask of the media side reaches the path.
  CallMediaPorts& media = _c.media;
  // The capture copies the old port before the assignment replaces it, so the new lambda calls the
  // earlier function and not itself. The next two ports are chained in the same way.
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
  // These two are answers, not actions, so they replace the earlier ports instead of chaining to
  // them. `_webRtcPeers` takes its list from the first one.
  media.peerIceState = [this](int64_t userId) { return _webrtcPath->peerIceState(userId); };
  media.hasRemoteStream = [this](int64_t userId) { return remoteStreams().count(userId) > 0; };
}

std::vector<CallParticipant> CallService::participants() const { return _webrtcPath->registry().participants(); }

const std::map<int64_t, CallRemoteStream>& CallService::remoteStreams() const {
  return _webrtcPath->tracks().remoteStreams();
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
  // The history port passes the same mark for the live call, so a summary started by one route is
  // known to the other.
  summaries().sendCallMessageToChat(std::move(call), &_state.chatSummarySent);
}

// --- call keys and encryption status ----------------------------------------------------------

CallEncryptionState CallService::encryptionStatusState() const { return _encryption->status().encryptionStatusState(); }
bool CallService::isE2EVerified() const { return _encryption->status().isE2EVerified(); }
int CallService::verifiedParticipantCount() const { return _encryption->status().verifiedParticipantCount(); }
// Without an encryption manager this is false, as are the two mismatch warnings below: nothing is
// verified, and there is nothing to warn about.
bool CallService::allKeysQrVerified() const { return _c.encryption && _c.encryption->allKeysQrVerified(); }
bool CallService::isQuicE2EEActive() const {
  // Both the encryption part and its key exchange may be absent; either case counts as not active.
  CallKeyExchange* exchange = _encryption ? _encryption->keyExchange() : nullptr;
  return exchange && exchange->isQuicE2EEActive();
}
bool CallService::hasKeyMismatchWarning() const { return _c.encryption && _c.encryption->hasKeyMismatchWarning(); }
bool CallService::hasFingerprintMismatchWarning() const {
  return _c.encryption && _c.encryption->hasFingerprintMismatchWarning();
}
QString CallService::encryptionStatusDescription() const { return _encryption->status().encryptionStatusDescription(); }
bool CallService::pendingFallbackConfirmation() const { return _encryption->status().pendingFallbackConfirmation(); }
std::optional<int64_t> CallService::pendingFallbackParticipantId() const {
  return _encryption->status().pendingFallbackParticipantId();
}
std::optional<QString> CallService::pendingFallbackReason() const {
  return _encryption->status().pendingFallbackReason();
}
QCoro::Task<void> CallService::confirmFallbackToPlain() { return _encryption->status().confirmFallbackToPlain(); }
QCoro::Task<void> CallService::denyFallbackAndEndCall() { return _encryption->status().denyFallbackAndEndCall(); }
bool CallService::setParticipantEncryptionStatus(int64_t userId, EncryptionStatus status) {
  return _encryption->status().setParticipantEncryptionStatus(userId, status);
}

// --- media transport --------------------------------------------------------------------------

bool CallService::isQuicMediaActive() const { return _transport && _transport->transport().isQuicMediaActive(); }

// The transport is tested because callers can come before it is built or after it is destroyed.
// The answer is then false, which means that WebRTC is not skipped for this peer.
bool CallService::shouldSkipWebRtcForQuicMedia(int64_t peer) const {
  return _transport && _transport->transport().negotiator().shouldSkipWebRTCForQuicMedia(peer);
}

// The hint is kept by the media pipeline and read from there on each call; without a transport
// there is no hint.
std::optional<QString> CallService::micRecoveryUserHint() const {
  return _transport ? _transport->transport().pipeline().micRecoveryUserHint() : std::nullopt;
}

// Clears it in the pipeline as well, since the service holds no copy of its own; without a
// transport this does nothing.
void CallService::clearMicRecoveryUserHint() {
  if (_transport) _transport->transport().pipeline().clearMicRecoveryUserHint();
}

}  // namespace tamrix
