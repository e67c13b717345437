/*
 * Builds the parts that work inside a call (controls, membership, surfaces, chat summary and
 * floating panel) and joins them through callbacks. An action from the panel goes to the call
 * service or the surfaces, and the parts report back by notifying the service's listeners or
 * syncing the panel. They share one session state, which the callbacks read when they run, so a
 * change made through one part is seen by the others. The optional WebRTC and transport pieces
 * fill in further callbacks while the parts are being built, so the call service and its WebRTC
 * path must exist before this object does.
 */
#include "calls/core/call_service_in_call.h"

#include "calls/controls/call_controls.h"
#include "calls/core/call_membership.h"
#include "calls/core/call_service.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_service_transport.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_panel_sync.h"
#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/flows/call_status_poller.h"
#include "calls/core/state/call_log.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/history/call_summary_sender.h"
#include "calls/surfaces/call_surfaces.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "core/errors/app_exception.h"
#include "navigation/navigation_intent_layer.h"
#include "router/router.h"
#include "services/api/api_service.h"

namespace tamrix {

CallServiceInCall::CallServiceInCall(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
  // The panel comes last, since its callbacks use the controls and surfaces without a null check.
  // The callbacks that run the other way, from the surfaces and the summary sender to the panel,
  // do check, because they are created while _panel is still null.
  _buildControls();
  _buildMembership();
  _buildSurfacesAndSummaries();
  _buildPanel();
}

CallServiceInCall::~CallServiceInCall() = default;

// Both the controls and the surfaces end up here, so proximity, wake lock and display follow one
// path. The media port is tested on each call because it may be empty; the display wakelock is
// then synced in either case.
void CallServiceInCall::_syncDevices(const QString& reason) {
  if (_s.media.syncProximityAndWakeLock) _s.media.syncProximityAndWakeLock(_s.state.phase, reason);
  _s.calls.syncDisplayWakelock(reason);
}

void CallServiceInCall::_buildControls() {
  // This is a local reference, yet lambdas that capture it by reference stay valid after the
  // method returns, because they bind to the service itself and not to the local name. Local
  // pointers such as peers and api below have to be captured by value instead.
  CallService& calls = _s.calls;
  CallSessionState& state = _s.state;
  CallControls::Ports controls;
  // The controls get the addresses of the session's own flags, not copies. A toggle made there is
  // what offersVideo and _syncLocalParticipantMediaState read later, so the state must outlive the
  // controls.
  controls.flags = {&state.microphoneEnabled, &state.localVideoEnabled, &state.withVideo};
  controls.log = [this](const QString& line) { _s.log.add(line); };
  controls.remote = [this](const QString& tag, const Json& extra, bool error) {
    if (error)
      _s.log.remote(tag, extra, true);
    else
      _s.log.event(tag, extra);
  };
  controls.notify = [&calls] { calls.notifyListeners(); };
  controls.syncProximityAndWakeLock = [this](const QString& reason) { _syncDevices(reason); };
  controls.syncLocalParticipantMediaState = [this] { _syncLocalParticipantMediaState(); };
  controls.currentCallId = [&state] { return state.currentCallId(); };
  controls.currentUserId = [&calls] { return calls.currentUserId(); };
  controls.disposed = [this] { return _s.disposed; };
  // A peer muted on this device: its held tracks say so, and its audio leaves the playback.
  controls.setPeerRemoteAudioEnabled = [this, &calls](int64_t peer, bool enabled) {
    // The mute is applied in two places, the held tracks and the WebRTC playback, and the second
    // is skipped when there is no WebRTC service. dropPeerState below has to undo both.
    calls.webrtcPath().tracks().setAudioTracksEnabled(peer, enabled);
    if (_s.webrtc) _s.webrtc->setRemoteAudioEnabledForPeer(int(peer), enabled);
  };
  // Returns a snapshot of the ids, so the caller can loop over it while participants come and go
  // in the map.
  controls.participantIds = [&state] {
    std::vector<int64_t> ids;
    for (const auto& [id, map] : state.participants) ids.push_back(id);
    return ids;
  };
  // A peer's connection as the controls need it (video added mid-call) is the WebRTC path's.
  if (CallPeerConnections* peers = calls.webrtcPath().peers()) {
    // The peers pointer is fetched once, during construction, and kept by these lambdas, so the
    // peer connections must outlive the controls. Without them these three ports stay empty, and a
    // user of the ports has to test them first.
    controls.ensurePeerConnection = [peers](int64_t peer) { return peers->ensurePeerConnectionForPeer(peer); };
    controls.isOffererForPeer = [peers](int64_t peer) { return peers->isOffererForPeer(peer); };
    controls.createAndSendOffer = [peers](int64_t peer, Json extra) {
      return peers->createAndSendOfferToPeer(peer, std::move(extra));
    };
  }
  // The transport adds its ports to the same struct, so this has to run before the move on the
  // next line, and after the assignments above if its values are to win.
  _s.transport.fillControls(controls);
  _controls = std::make_unique<CallControls>(std::move(controls), _s.clock);
}

void CallServiceInCall::_buildMembership() {
  CallService& calls = _s.calls;
  CallMembership::Hooks members;
  members.disposed = [this] { return _s.disposed; };
  members.currentUserId = [&calls] { return calls.currentUserId(); };
  members.currentSlotId = [&calls] { return calls.currentSlotId(); };
  members.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  members.notify = [&calls] { calls.notifyListeners(); };
  members.hangup = [&calls] { return calls.hangup(); };
  members.cleanup = [&calls](CallPhase to) { return calls.cleanupInternal(to); };
  members.checkCallStatus = [&calls](QString callId) {
    return calls.statusPoller().checkCallStatus(std::move(callId));
  };
  members.syncDetailStatus = [this] { _s.syncDetailStatus(); };
  // A member's keys go out and theirs come in; its connection is prepared and offered to as the
  // WebRTC path's offerer rule says.
  CallServiceEncryption& keys = _s.keys;
  // The exchange is looked up on each call and is null on an account without a key manager; the
  // member is then handled without any key traffic. The own keys are published before the peers'
  // keys are requested.
  members.publishAndFetchCallKeys = [&keys] {
    CallKeyExchange* exchange = keys.keyExchange();
    if (!exchange) return;
    exchange->maybePublishCallKeys(true);
    exchange->fetchPeerCallKeys();
  };
  if (CallPeerConnections* peers = calls.webrtcPath().peers()) {
    // Unlike the two hooks after it, this one goes through the WebRTC path at each call, but it is
    // likewise set only when peer connections exist.
    members.preparePeerTransportForSignaling = [&calls](int64_t peer, QString reason) {
      return calls.webrtcPath().preparePeerTransportForSignaling(peer, std::move(reason));
    };
    members.isOffererForPeer = [peers](int64_t peer) { return peers->isOffererForPeer(peer); };
    members.createAndSendOfferToPeer = [peers](int64_t peer) { peers->createAndSendOfferToPeer(peer); };
  }
  // Clears what is kept per peer, so that someone who rejoins starts afresh. The controls forget
  // the peer first; the WebRTC side is then brought in line with them before the tracks and the
  // connection go.
  members.dropPeerState = [this, &calls](int64_t peer) {
    _controls->forgetPeer(peer);
    // A member who comes back is heard again, as the controls now say.
    if (_s.webrtc) _s.webrtc->setRemoteAudioEnabledForPeer(int(peer), true);
    calls.webrtcPath().tracks().forgetParticipant(peer);
    // The peer's connection closes and its frames are no longer decrypted.
    if (WebRTCService* webrtc = _controls->ports().webrtc) {
      webrtc->closePeerConnection(int(peer));
      // The same peer is named in two ways: peer 42 closes its connection as the integer 42 and
      // loses its encryption entry as the text "42". The text must match the name under which the
      // participant's encryption was enabled.
      webrtc->disableParticipantEncryption(QString::number(peer));
    }
  };
  _s.transport.fillMembership(members);
  _membership = std::make_unique<CallMembership>(_s.state, calls.rest(), _s.log, _s.clock, std::move(members));
}

void CallServiceInCall::_buildSurfacesAndSummaries() {
  CallService& calls = _s.calls;
  CallSessionState& state = _s.state;
  CallSurfaces::Ports surfaces;
  surfaces.log = [this](const QString& line) { _s.log.add(line); };
  surfaces.runVoiceActivityMonitor = [&calls](bool run) { calls.webrtcPath().runVoiceActivityMonitor(run); };
  surfaces.disposed = [this] { return _s.disposed; };
  surfaces.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  surfaces.clearMinimized = [&state] { state.userMinimised = false; };
  // _panel is null until _buildPanel has run, so a sync requested before that does nothing.
  surfaces.syncPanel = [this] {
    if (_panel) _panel->sync(_s.state.phase);
  };
  surfaces.notify = [&calls] { calls.notifyListeners(); };
  surfaces.syncProximityAndWakeLock = [this](const QString& reason) { _syncDevices(reason); };
  // One true source is enough. With an audio call whose camera is off and no QUIC video, the first
  // three are false, but a pending invite with withVideo set still gives true. The invite is
  // tested for presence before its flag is read.
  surfaces.offersVideo = [this, &state] {
    return state.withVideo || state.localVideoEnabled || _controls->isQuicVideoActive() ||
           (state.pendingInvite && state.pendingInvite->withVideo);
  };
  // There are two kinds of answer: nullopt means navigation was not possible, as there is no
  // provider or no router yet, while a value is the result of the navigation itself. The context
  // is fetched per call, so a router that appears later is picked up.
  surfaces.navigateToCall = [navigation = _s.navigation](Json extra) -> std::optional<bool> {
    if (!navigation) return std::nullopt;
    const NavigationContext context = navigation();
    if (!context.router) return std::nullopt;
    return NavigationIntentLayer::navigateToCall(context, extra, NavigationIntentMode::stack);
  };
  surfaces.host = _s.host;
  // This desktop has no overlay permission to grant: the window may always be shown.
  surfaces.overlayPermission = []() -> QCoro::Task<bool> { co_return true; };
  _surfaces = std::make_unique<CallSurfaces>(std::move(surfaces), _s.clock);

  // The summary goes out through the chat service the graph hands the panel.
  CallSummarySender::Send send = [this](int64_t chatId, QString text, ChatSendOptions options) -> QCoro::Task<Json> {
    // This is a plain lambda and not a coroutine, so the exception is thrown at the call itself,
    // before a task exists, and the caller must catch it around the call. It happens while the
    // panel is not built or its sendMessage is unset; _buildPanel leaves that control empty for
    // others to fill.
    if (!_panel || !_panel->controls().sendMessage) throw AppException(QStringLiteral("Отправка сообщений недоступна"));
    return _panel->controls().sendMessage(chatId, std::move(text), std::move(options));
  };
  _summaries =
      std::make_unique<CallSummarySender>(std::move(send), _s.clock, [this](const QString& line) { _s.log.add(line); });
}

void CallServiceInCall::_buildPanel() {
  CallService& calls = _s.calls;
  CallPanelSync::Ports panel;
  panel.host = _s.host;
  panel.state = &_s.state;
  panel.readout = &calls.readout();
  panel.log = &_s.log;
  panel.clock = &_s.clock;
  panel.outgoingStatusHint = [&calls] { return calls.phases().deriveOutgoingStatusHint(); };
  // Refers into the panel ports, so every control must be set before the ports are moved into
  // CallPanelSync at the end.
  CallPanelSync::Controls& controls = panel.controls;
  controls.hangup = [&calls] { return calls.hangup(); };
  controls.cancelCall = [&calls] { return calls.cancelCall(); };
  controls.declineInviteById = [&calls](QString callId) { return calls.declineInvite(std::move(callId)); };
  controls.acceptInvite = [&calls](CallInvite invite, bool withVideo) {
    return calls.acceptInvite(std::move(invite), withVideo);
  };
  ApiService* api = &_s.api;
  // The panel knows only an endpoint and a timeout; the timeout is repacked into the API's options
  // here, with the other options left at their defaults.
  controls.get = [api](QString endpoint, std::chrono::milliseconds timeout) {
    ApiService::GetOptions options;
    options.timeout = timeout;
    return api->get(std::move(endpoint), std::move(options));
  };
  controls.startCallFromChat = [&calls](int64_t chatId, QString title, Json members, bool withVideo, QString type) {
    calls.startCallFromChat(chatId, title, members, withVideo, type);
  };
  controls.setMicrophoneMuted = [&calls](bool muted) { return calls.setMicrophoneMuted(muted); };
  controls.toggleMute = [&calls] { return calls.toggleMute(); };
  controls.setSpeakerphoneOn = [&calls](bool on) { return calls.setSpeakerphoneOn(on); };
  controls.toggleSpeaker = [&calls] { return calls.toggleSpeaker(); };
  controls.setAudioRouteOption = [&calls](CallAudioDevice output) {
    return calls.setAudioRouteOption(std::move(output));
  };
  controls.toggleVideo = [&calls] { return calls.toggleVideo(); };
  controls.switchCamera = [&calls] { return calls.switchCamera(); };
  controls.openVideoSurface = [this](QString reason) { _surfaces->openVideoCallSurface(reason); };
  controls.inviteParticipants = [&calls](std::vector<int64_t> ids) {
    return calls.inviteParticipantsToCall(std::move(ids));
  };
  controls.showInviteSheet = [this] { _s.log.add(QStringLiteral("➕ Запрос: показать sheet добавления участников")); };
  controls.removeParticipant = [&calls](int64_t id) { return calls.removeParticipantFromCall(id); };
  // Builds a fresh map on each request, so the panel holds copies and never a reference into the
  // controls' metrics. The latency handed over is a running total, not an average.
  panel.controlCounters = [this] {
    std::map<QString, CallPanelSync::ControlCounts> counts;
    for (const auto& [key, metric] : _controls->metrics())
      counts[key] = CallPanelSync::ControlCounts{metric.success, metric.dropped, metric.failed, metric.latencyTotalMs};
    return counts;
  };
  _panel = std::make_unique<CallPanelSync>(std::move(panel));
  // While the window is up, every UI line reaches it.
  connect(&_s.log, &CallLog::lineAdded, this, [this] {
    // _panel needs no null check, since the connection is made after it was created. A hidden
    // panel is skipped, so log lines alone do not bring it up.
    if (_panel->shown()) _panel->sync(_s.state.phase);
  });
}

// Mirrors the local microphone and camera flags into the own participant entry: with the
// microphone on and the camera off it gets audio_on true and video_on false. It looks the entry up
// with find, so it never adds a participant, and it leaves everything unchanged when no user is
// known, the user is not in the list or the entry is not a JSON object.
void CallServiceInCall::_syncLocalParticipantMediaState() {
  const std::optional<int64_t> own = _s.calls.currentUserId();
  if (!own) return;
  CallSessionState& state = _s.state;
  auto it = state.participants.find(*own);
  if (it == state.participants.end() || !it->second.is_object()) return;
  it->second["audio_on"] = state.microphoneEnabled;
  it->second["video_on"] = state.localVideoEnabled;
}

}  // namespace tamrix
