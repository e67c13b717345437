/*
 * Assembles the WebRTC side of a call from separate parts and connects them to the call service
 * through hooks. The registry and the remote tracks exist in every build; the ICE resolver, peer
 * connections, probe and recovery are made only when there is a WebRTC service, so the entry
 * points that need them first test their pointer. Signaling messages go to the peer connections,
 * which report back through hooks to the probe, the recovery and the service. The probe in turn
 * moves the call to connected. Per-call data lives in the shared session state and in the parts,
 * and `clearCallStateCore` resets the parts between calls.
 */
#include "calls/core/call_webrtc_path.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/controls/call_controls.h"
#include "calls/core/call_service.h"
#include "calls/core/flows/call_accept_flow.h"
#include "calls/core/flows/call_media_access.h"
#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/flows/call_signaling_sender.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/qos/call_startup_window.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/recovery/call_ice_recovery.h"
#include "calls/recovery/call_network_handover.h"
#include "calls/recovery/call_quality_watch.h"
#include "calls/transport/call_transport.h"
#include "calls/webrtc/turn_credentials_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_ice_server_resolver.h"
#include "calls/webrtc_session/call_participant_registry.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "config/deployment_settings.h"
#include "core/clock.h"
#include "services/api/api_service.h"

#include <QPointer>

namespace tamrix {

namespace {

// An already finished task, for hooks that must return something awaitable even when there is no
// audio manager.
QCoro::Task<void> nothing() { co_return; }

}  // namespace

// The order matters. The tracks take the registry, the peers take the tracks, and the probe takes
// both tracks and peers, each by dereferencing a pointer that must be set by then. `initServices`
// comes last because the peers' hooks use `_probe` without a null test and also lead into the
// recovery.
CallWebRtcPath::CallWebRtcPath(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
  _buildRegistryAndTracks();
  // From here on a null service would be dereferenced. Leaving early keeps `_turn`, `_ice`,
  // `_peers` and `_probe` null, which is what the later methods check.
  if (!_s.webrtc) return;
  _turn = std::make_unique<TurnCredentialsService>(_s.api, _s.clock);
  _ice = std::make_unique<CallIceServerResolver>(
      *_turn, _s.clock, [this](const QString& line) { _log(line); },
      [] {
        // The settings are read when the resolver asks for its fallbacks, not when the path is
        // built, so the values are those current at that moment.
        const DeploymentSettings& d = DeploymentSettings::current();
        return CallIceServerResolver::Fallbacks{d.callFallbackStunHost1, d.callFallbackStunHost2,
                                                d.callFallbackRelayHost, d.callFallbackRelayUsername,
                                                d.callFallbackRelayCredential};
      });
  _buildPeers();
  _buildProbe();
  _buildRecovery();
  _peers->initServices();
}

// Defined here because the owned types are complete only in this file. Members are destroyed in
// reverse order of declaration: the probe goes before the peers and tracks it was given, the
// tracks before the registry, and the resolver before `_turn`.
CallWebRtcPath::~CallWebRtcPath() = default;

void CallWebRtcPath::_notify() { _s.calls.notifyListeners(); }

void CallWebRtcPath::_log(const QString& line) { _s.calls.addUiLog(line); }

// The numeric level is reduced to a flag: 900 and above pass true, while 899 passes false.
void CallWebRtcPath::_remote(const QString& message, const Json& fields, int level) {
  _s.calls.log().remote(message, fields, level >= 900);
}

// Runs with or without a WebRTC service, so the hooks here must cope with a null `webrtc` and a
// null `keys`. A missing encryption manager counts as having no key for the participant.
void CallWebRtcPath::_buildRegistryAndTracks() {
  CallSessionState& state = _s.state;
  CallService& calls = _s.calls;
  ApiService& api = _s.api;
  CallEncryptionManager* keys = _s.encryption;
  CallParticipantRegistry::Hooks r;
  r.currentUserId = [&calls] { return calls.currentUserId(); };
  r.currentSlotId = [&calls] { return calls.currentSlotId(); };
  r.currentUserProfile = _s.currentUserProfile;
  r.isHost = [&state] { return state.isHost; };
  r.isGroupCall = [&state] { return state.isGroupCall; };
  r.microphoneEnabled = [&state] { return state.microphoneEnabled; };
  r.videoEnabled = [&state] { return state.localVideoEnabled; };
  r.isPlaceholderName = [](const QString& name, int64_t userId) {
    return CallSessionReadout::isPlaceholderDisplayName(name, userId);
  };
  r.hasCallKey = [keys](int64_t userId) { return keys && keys->hasKeyForParticipant(userId); };
  r.get = [&api](QString path, std::chrono::milliseconds timeout) {
    ApiService::GetOptions options;
    options.timeout = timeout;
    return api.get(std::move(path), std::move(options));
  };
  r.loadStoredContacts = _s.loadStoredContacts;
  r.peerAvatarUrl = [&state] { return state.peerAvatarUrl; };
  r.setPeerAvatarUrl = [&state](QString url) { state.peerAvatarUrl = url; };
  r.setChatType = [&state](std::optional<QString> type) { state.chatType = type; };
  // The service's listeners are told before the Qt signal goes out, so code on
  // `participantsChanged` runs after them.
  r.notify = [this] {
    _notify();
    Q_EMIT participantsChanged();
  };
  r.log = [this](const QString& line) { _log(line); };
  r.event = [&calls](QString name, Json fields) { calls.log().event(name, fields); };
  _registry = std::make_unique<CallParticipantRegistry>(state.participants, state.joinedPeers, std::move(r));

  WebRTCService* webrtc = _s.webrtc;
  CallRemoteTracks::Hooks t;
  // Frame encryption holds tracks only where the WebRTC path runs it for the call.
  t.mediaFrameE2ee = [&calls, webrtc] {
    // The null test is needed here because the tracks exist even without a WebRTC service. Both
    // conditions must hold: if the service can encrypt frames but the call's effective protection
    // is off, the answer is false.
    return webrtc && webrtc->frameEncryptionEnabled() && calls.effectiveValue(CallProtection::mediaFrameE2ee);
  };
  t.strictE2ee = [&calls] { return calls.effectiveValue(CallProtection::strictE2eeCalls); };
  t.hasKeyForParticipant = [keys](int64_t userId) { return keys && keys->hasKeyForParticipant(userId); };
  t.locallyMuted = [&calls](int64_t userId) { return calls.controls().isPeerLocallyMuted(userId); };
  t.updateParticipantIdForTrack = [webrtc](QString trackId, QString participantId) {
    if (webrtc) webrtc->updateParticipantIdForTrack(trackId, participantId);
  };
  // The call's one consent question: the call screen asks it, and a yes releases the tracks.
  t.fallbackPromptOpen = [&calls] { return calls.pendingFallbackConfirmation(); };
  t.openFallbackPrompt = [this, &calls](int64_t userId, QString reason) {
    _log(QStringLiteral("🟡 Запрошено согласие на fallback без шифрования (participant=%1, "
                        "reason=%2)")
             .arg(userId)
             .arg(reason));
    calls.encryptionStatus().requestFallbackConsent(userId, reason);
  };
  t.endCallFailed = [&calls] { return calls.cleanupInternal(CallPhase::failed); };
  t.notify = [this] {
    _notify();
    Q_EMIT remoteTracksChanged();
  };
  t.log = [this](const QString& line) { _log(line); };
  _tracks = std::make_unique<CallRemoteTracks>(*_registry, state.joinedPeers, _s.clock, std::move(t));
}

// Needs a non-null `_s.webrtc` and an existing `_tracks`, since both are dereferenced at the end.
// `_probe` is still null at this point; the hooks capture `this` and read the pointer only when
// they run, so they must not fire during construction of the peers.
void CallWebRtcPath::_buildPeers() {
  CallSessionState& state = _s.state;
  CallService& calls = _s.calls;
  CallAudioManager* audio = _s.audio;
  CallEncryptionManager* keys = _s.encryption;
  CallPeerConnections::Hooks h;
  h.disposed = [] { return false; };
  h.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  h.currentUserId = [&calls] { return calls.currentUserId(); };
  h.callId = [&state] { return state.effectiveCallIdForLogs(); };
  h.chatId = [&state] { return state.chatId; };
  h.phase = [&state] { return state.phase; };
  h.isGroupCall = [&state] { return state.isGroupCall; };
  h.isHost = [&state] { return state.isHost; };
  h.hostUserId = [&state] { return state.hostUserId; };
  h.withVideo = [&state] { return state.withVideo; };
  // This hook only ever switches video on. A call that began as audio therefore reports
  // `withVideo` as true from then on, also to the probe and to the local stream request below.
  h.markVideoCall = [&state] { state.withVideo = true; };
  h.frontCamera = [] { return true; };
  // A peer whose media QUIC carries gets no WebRTC offer or answer.
  h.shouldSkipWebRtcForQuicMedia = [&calls](int64_t peer) { return calls.shouldSkipWebRtcForQuicMedia(peer); };
  WebRTCService* webrtc = _s.webrtc;
  h.mediaFrameE2ee = [&calls, webrtc] {
    // Unlike the matching hook of the tracks, this one has no null test, because the peers are
    // built only when the service exists.
    return webrtc->frameEncryptionEnabled() && calls.effectiveValue(CallProtection::mediaFrameE2ee);
  };
  h.strictE2ee = [&calls] { return calls.effectiveValue(CallProtection::strictE2eeCalls); };
  h.hasKeyForParticipant = [keys](int64_t peer) { return keys && keys->hasKeyForParticipant(peer); };
  h.sendSignaling = [&calls](Json message, int64_t peer) {
    return calls.signaling().sendSignaling(std::move(message), peer);
  };
  // The outer lambda is a plain function; the coroutine is the inner lambda, which captures
  // nothing. Its arguments are copied into the coroutine frame, so they stay valid while it is
  // suspended, whereas captures would die with the lambda object. `withVideo` is read once, when
  // the hook is called.
  h.ensureLocalStream = [&calls, &state](QString reason) -> QCoro::Task<void> {
    return [](CallService* service, QString why, bool video) -> QCoro::Task<void> {
      auto ensuring = service->mediaAccess().ensureWebRtcLocalStreamReady(why, video, true);
      co_await ensuring;
    }(&calls, std::move(reason), state.withVideo);
  };
  h.ensureConnectedPhase = [this](QString reason) { _probe->ensureConnectedPhase(reason); };
  h.ensureConnectingPhase = [&calls](QString reason) { calls.accepts().ensureConnectingPhase(reason); };
  // The recovery of a broken peer and the remote hints are the recovery's (built after this).
  h.handleConnectionRestored = [this](int64_t peer) { restorePeer(peer); };
  h.iceConnectedAgain = [this](int64_t peer) { cancelPeerRecoveryTimers(peer); };
  h.scheduleIceRestart = [this](int64_t peer, QString trigger) { scheduleIceRestart(peer, trigger); };
  h.iceRestartInFlight = [this](int64_t peer) { return iceRestartInFlight(peer); };
  h.enterSoftReconnectFromRemoteHint = [this](int64_t peer, QString reason) { softReconnectHint(peer, reason); };
  h.syncDisplayWakelock = [&calls](QString reason) { calls.syncDisplayWakelock(reason); };
  h.raiseFingerprintMismatch = [keys](int64_t peer) {
    if (keys) keys->setFingerprintMismatchWarning(peer);
  };
  h.endCallFailed = [&calls] { return calls.cleanupInternal(CallPhase::failed); };
  h.markStartupMetric = [&calls](QString kind) {
    CallStartupWindow& window = calls.qos().window();
    // The peers name only the kind of metric, so the elapsed time is taken here, at the moment of
    // the call. The probe's hook of the same name brings its own milliseconds instead.
    window.markStartupMetric(window.startupElapsedMsNow(), kind);
  };
  h.startupProbeRunning = [this] { return _probe->running(); };
  h.startStartupProbe = [this](QString reason) { _probe->startStartupAudioProbe(reason); };
  h.primeAudio = [this](int64_t peer, QString reason, CallRemoteStream stream) {
    return _probe->primeWebRtcAudioStartup(peer, std::move(reason), std::move(stream));
  };
  h.enableSpeakerForRemoteAudio = [audio](bool video) {
    // Callers await this result, so a missing audio manager must still yield a task and not a null
    // value.
    return audio ? audio->enableSpeakerForRemoteAudio(video) : nothing();
  };
  h.logAudioRouteSnapshot = [&calls](QString reason, int64_t peer) {
    return calls.readout().logAudioRouteSnapshot(std::move(reason), peer);
  };
  h.refreshAudioDevices = [audio] { return audio ? audio->refreshAudioDevices() : nothing(); };
  // Builds a short text for diagnostics. With no audio manager and the microphone on it reads
  // "route=none, speakerOn=false, mic=true".
  h.mediaDiagnostics = [audio, &state] {
    return QStringLiteral("route=%1, speakerOn=%2, mic=%3")
        .arg(audio ? callAudioRouteName(audio->route()) : QStringLiteral("none"),
             audio && audio->isSpeakerOn() ? QStringLiteral("true") : QStringLiteral("false"),
             state.microphoneEnabled ? QStringLiteral("true") : QStringLiteral("false"));
  };
  // Sends the same signal as the tracks' own notify hook, so a listener of `remoteTracksChanged`
  // can be called for a change in either part.
  h.notify = [this] {
    _notify();
    Q_EMIT remoteTracksChanged();
  };
  h.log = [this](const QString& line) { _log(line); };
  h.event = [&calls](QString tag, Json fields, bool warning) { calls.log().event(tag, fields, warning); };
  h.remote = [this](QString message, Json fields, int level) { _remote(message, fields, level); };
  _peers = std::make_unique<CallPeerConnections>(*_s.webrtc, *_tracks, _s.clock, std::move(h));
}

// Must run after `_buildPeers`, because the probe is constructed with `*_peers`.
void CallWebRtcPath::_buildProbe() {
  CallSessionState& state = _s.state;
  CallService& calls = _s.calls;
  CallAudioManager* audio = _s.audio;
  CallStartupAudioProbe::Hooks h;
  h.disposed = [] { return false; };
  h.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  h.phase = [&state] { return state.phase; };
  h.callId = [&state] { return state.effectiveCallIdForLogs(); };
  h.isGroupCall = [&state] { return state.isGroupCall; };
  h.withVideo = [&state] { return state.withVideo; };
  h.microphoneEnabled = [&state] { return state.microphoneEnabled; };
  h.forceRelay = [&calls] { return calls.rest().forceRelay(); };
  h.currentUserId = [&calls] { return calls.currentUserId(); };
  // Returns a copy of the ids, so the caller can walk the list even if participants join or leave
  // meanwhile.
  h.participantIds = [&state] {
    std::vector<int64_t> ids;
    for (const auto& [id, map] : state.participants) ids.push_back(id);
    return ids;
  };
  // The QUIC media of the call, when it runs, counts as media evidence too.
  h.readActiveQuicMediaCounters = [&calls]() -> std::optional<CallStartupAudioProbe::QuicCounters> {
    QuicMediaService* media = calls.transport().pipeline().media();
    // No value means that QUIC media is not running, which differs from running with nothing
    // received. An active service with 120 received and no playback writes gives `rxCount` 120 and
    // `playbackWrites` 0.
    if (!media || !media->isActive()) return std::nullopt;
    const QuicMediaService::Counters& n = media->counters();
    return CallStartupAudioProbe::QuicCounters{{QStringLiteral("rxCount"), n.rxCount},
                                               {QStringLiteral("playbackWrites"), n.playbackWrites}};
  };
  h.quicMediaStarted = [&calls] { return calls.isQuicMediaActive(); };
  h.quicMediaNegotiationEnabled = [&calls] {
    return calls.transport().permission().isQuicMediaNegotiationEnabledForCurrentCall();
  };
  h.setConnectedPhase = [&calls](QString reason) { calls.setPhase(CallPhase::connected, reason); };
  h.startDurationTimer = [&calls] { calls.phases().startDurationTimer(); };
  // The probe's milestones are the call's start-up metrics.
  h.markStartupMetric = [&calls](QString name, int64_t ms) { calls.qos().window().markStartupMetric(ms, name); };
  h.startupElapsedMs = [&calls] { return std::optional<int64_t>(calls.qos().window().startupElapsedMsNow()); };
  h.recoverAfterReconnect = [audio, &state] {
    if (audio) audio->recoverAfterReconnect(state.microphoneEnabled, state.withVideo);
  };
  h.primeRemoteAudioPlayout = [audio, &state](QString reason) {
    // Without an audio manager the task finishes with false, so the caller is told that the
    // playout was not primed.
    return audio ? audio->primeRemoteAudioPlayout(std::move(reason), state.withVideo)
                 : []() -> QCoro::Task<bool> { co_return false; }();
  };
  h.logAudioRouteSnapshot = [&calls](QString reason, int64_t peer) {
    return calls.readout().logAudioRouteSnapshot(std::move(reason), peer);
  };
  h.silentPlayoutRecovery = [this](int64_t peer, QString reason) { maybeSilentPlayoutRecovery(peer, reason); };
  h.autoVoiceRecovery = [this](int64_t peer, QString reason) { maybeAutoVoiceRecovery(peer, reason); };
  h.log = [this](const QString& line) { _log(line); };
  h.remote = [this](QString message, Json fields, int level) { _remote(message, fields, level); };
  _probe = std::make_unique<CallStartupAudioProbe>(*_s.webrtc, *_tracks, *_peers, _s.clock, std::move(h));
}

// Resolves the ICE servers for the current chat and stores the resulting configuration in the
// peers. It must finish before a peer connection is created that should use these servers. Without
// WebRTC it returns at once and changes nothing.
QCoro::Task<void> CallWebRtcPath::prepareIceConfiguration(bool forceRelay) {
  if (!_ice || !_peers) co_return;
  // The path may be destroyed while the servers are being resolved. The guard turns null in that
  // case, and the check after the await keeps `_peers` from being reached through a dangling
  // `this`.
  QPointer<CallWebRtcPath> self(this);
  const std::optional<int64_t> chatId = _s.state.chatId;
  auto resolving = _ice->resolveIceServers(chatId);
  const Json servers = co_await resolving;
  if (!self) co_return;
  _peers->setPeerConnectionConfig(_peers->buildPeerConnectionConfiguration(servers, forceRelay));
}

// Passes the three negotiation messages to the peers and waits for the chosen handler. A message
// of another type, such as "hangup", leaves `handling` empty and is ignored without an error. The
// payload is moved, but only in the one branch that is taken.
QCoro::Task<void> CallWebRtcPath::handleSignaling(QString type, Json payload, std::optional<int64_t> sender) {
  if (!_peers) co_return;
  std::optional<QCoro::Task<void>> handling;
  if (type == QLatin1String("offer"))
    handling.emplace(_peers->handleOffer(std::move(payload), sender));
  else if (type == QLatin1String("answer"))
    handling.emplace(_peers->handleAnswer(std::move(payload), sender));
  else if (type == QLatin1String("ice-candidate"))
    handling.emplace(_peers->handleIceCandidate(std::move(payload), sender));
  if (handling) co_await *handling;
}

QCoro::Task<void> CallWebRtcPath::preparePeerTransportForSignaling(int64_t peer, QString reason) {
  if (!_peers) co_return;
  auto preparing = _peers->preparePeerTransportForSignaling(peer, std::move(reason));
  co_await preparing;
}

// Hands the peers an invite that is still ringing, with two callbacks: one fetches relay
// credentials for a chat, the other tells which call is ringing now. Both may be called after this
// method has returned, so neither refers to its local variables.
void CallWebRtcPath::preWarmIceGathering(const CallInvite& invite) {
  if (!_peers || !_turn) return;
  QPointer<TurnCredentialsService> turn(_turn.get());
  CallSessionState* state = &_s.state;
  std::function<QCoro::Task<Json>(int64_t)> credentials = [turn](int64_t chatId) -> QCoro::Task<Json> {
    // As with the local stream hook, the coroutine gets its data as parameters, so the guarded
    // pointer lives in its frame and does not depend on the outer lambda.
    return [](QPointer<TurnCredentialsService> service, int64_t chat) -> QCoro::Task<Json> {
      // The throw happens inside the coroutine, so it reaches whoever awaits the task and not the
      // code that called the lambda.
      if (!service) throw std::runtime_error("TURN credentials service gone");
      auto fetching = service->getCredentials(chat);
      const TurnCredentialsBundle bundle = co_await fetching;
      // The bundle becomes one ICE server entry. Two addresses give a `urls` array of two strings
      // that share a single `username` and `credential`.
      Json urls = Json::array();
      for (const QString& url : bundle.urls) urls.push_back(toStd(url));
      Json entry{{"urls", urls}, {"username", toStd(bundle.username)}, {"credential", toStd(bundle.credential)}};
      co_return entry;
    }(turn, chatId);
  };
  // Reads the state on each call. Once the pending invite is dropped it returns no value, and if
  // another invite took its place it returns that one's id, so a caller can compare it with the
  // call it began for.
  std::function<std::optional<QString>()> ringing = [state]() -> std::optional<QString> {
    if (!state->pendingInvite) return std::nullopt;
    return state->pendingInvite->callId;
  };
  _peers->preWarmIceGathering(invite, std::move(credentials), std::move(ringing));
}

void CallWebRtcPath::clearPreWarmedData() {
  if (_peers) _peers->clearPreWarmedData();
}

// Without a probe nothing happens, and the recovery watches are not synced either. Otherwise the
// probe is started or stopped first and the watches follow with the same reason.
void CallWebRtcPath::syncConnectedProbes(bool connected, const QString& reason) {
  if (!_probe) return;
  if (connected)
    _probe->startStartupAudioProbe(reason);
  else
    _probe->stopStartupAudioProbe(reason);
  _syncRecoveryWatches(reason);
}

// False also means that there is no probe, so a caller that has to work without WebRTC should test
// `available()` first and use another source.
bool CallWebRtcPath::hasMediaReadyPeerForConnectedPhase() {
  return _probe && _probe->hasMediaReadyPeerForConnectedPhase();
}

// Does nothing without a probe: the phase stays as it was, and the caller has to set it.
void CallWebRtcPath::transitionToConnectedPhase(const QString& reason) {
  if (_probe) _probe->transitionToConnectedPhase(reason);
}

QString CallWebRtcPath::peerIceState(int64_t peer) const { return _peers ? _peers->getPeerIceState(peer) : QString(); }

void CallWebRtcPath::cancelIceTimers() {
  if (_peers) _peers->cancelIceTimers();
}

// Resets the parts for the next call. The tracks and the registry are always built, so they are
// used without a test, while the peers and the probe may be missing. `_turn` and `_ice` are not
// touched, so they carry over from one call to the next.
void CallWebRtcPath::clearCallStateCore() {
  // The report is sent before the resets below, while the participants, call id and phase can
  // still be read. With no participants there is nothing to report, so a repeated reset stays
  // silent.
  if (!_s.state.participants.empty()) {
    Json keys = Json::array();
    for (const auto& [id, map] : _s.state.participants) keys.push_back(id);
    _s.calls.log().remote(QStringLiteral("CALL_PARTICIPANTS_CLEARED"),
                          Json{{"call_id", toStd(_s.state.currentCallId())},
                               {"phase", toStd(QStringLiteral("CallPhase.") + callPhaseName(_s.state.phase))},
                               {"participants_keys_before", keys},
                               {"participants_count_before", _s.state.participants.size()}});
  }
  _tracks->clear();
  _registry->clearCallDirectories();
  if (_peers) _peers->clearCallState();
  if (_probe) _probe->clearCallState();
  _clearRecovery();
}

}  // namespace tamrix
