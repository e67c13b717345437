/*
 * Builds the audio and WebRTC objects a call runs on and exposes them to the call side as a set of
 * callbacks. The constructor makes them before a call service is bound, so its callbacks check
 * _calls and answer as if there were no call until bindCall sets it. ports() routes phase changes
 * to the audio manager, the tones and the route service, while _syncRingtone derives ringtone
 * starts and stops from them. Ringtone and device steps are started without waiting, and their
 * failures become call log lines.
 */
#include "calls/core/call_media_assembly.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/audio/call_audio_session.h"
#include "calls/audio/native_audio_bridge.h"
#include "calls/audio/tone_path_fsm.h"
#include "calls/audio/voice_persona_service.h"
#include "calls/core/call_service.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/webrtc_call_audio_media_port.h"
#include "calls/webrtc/webrtc_service.h"
#include "services/host/native_audio_route_service.h"

#include <exception>

namespace tamrix {

namespace {

// ringingIn falls to the default along with the ended phases, so call audio routing stays closed
// while an incoming call rings and opens once the call moves on to a phase such as connecting.
bool gateOpen(CallPhase phase) {
  switch (phase) {
    case CallPhase::preparing:
    case CallPhase::ringingOut:
    case CallPhase::connecting:
    case CallPhase::connected:
    case CallPhase::reconnecting:
      return true;
    default:
      return false;
  }
}

// idle counts as terminal too, so a move from ended to idle is not taken for a second ending.
bool isTerminal(CallPhase phase) {
  return phase == CallPhase::ended || phase == CallPhase::idle || phase == CallPhase::failed;
}

// A step started without waiting for it; a failure becomes a line of the call's log.
QCoro::Task<void> startLogged(std::function<QCoro::Task<void>()> step, QPointer<CallService> calls, QString prefix) {
  // The parameters are taken by value so that the coroutine keeps its own step and prefix after
  // the caller's temporaries are gone.
  QString failure;
  try {
    co_await step();
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
  }
  // The call service can be destroyed while the step runs; the QPointer is then null and the
  // failure is dropped.
  if (!failure.isEmpty() && calls) calls->addUiLog(prefix + failure);
}

}  // namespace

CallMediaAssembly::CallMediaAssembly(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
  _webrtc = std::make_unique<WebRTCService>(_s.sources, _s.clock, _s.remote);
  // Order matters from here on: the port needs _webrtc, and the manager below needs both the port
  // and the session.
  _webrtcAudio = std::make_unique<WebRtcCallAudioMediaPort>(*_webrtc);
  _session = std::make_unique<CallAudioSession>();
  CallAudioManager::Callbacks callbacks;
  callbacks.hasActiveCall = [this] { return _calls && _calls->hasActiveCall(); };
  callbacks.isVideoCall = [this] { return _calls && _calls->isVideoCall(); };
  // A committed route changes nothing of the call itself.
  callbacks.onAudioRouteCommitted = [](CallAudioDevice, QString) -> QCoro::Task<void> { co_return; };
  callbacks.log = [this](const QString& line) {
    if (_calls) _calls->addUiLog(line);
  };
  _manager = std::make_unique<CallAudioManager>(
      CallAudioManager::Services{_s.routes, *_webrtcAudio, *_session, _s.remote, _s.clock, _s.players},
      std::move(callbacks));
  // The tone callbacks hold this bare pointer, so they may run only while _manager lives.
  CallAudioManager* manager = _manager.get();
  TonePathFsm::Tones tones;
  tones.playRingback = [manager] { return manager->playRingback(); };
  tones.stopRingback = [manager] { return manager->stopRingback(); };
  tones.playConnectingChirp = [manager] { return manager->playConnectingChirp(); };
  tones.callId = [this] { return _calls ? _calls->state().currentCallId() : QString(); };
  _tones = std::make_unique<TonePathFsm>(std::move(tones), _s.remote, _s.clock);
  _quicAudio = std::make_unique<NativeAudioBridge>(_s.host, _s.clock);
  _manager->wireNativeQuicStateListener(*_quicAudio);
}

CallMediaAssembly::~CallMediaAssembly() = default;

void CallMediaAssembly::bindCall(CallService* calls) {
  _calls = calls;
  // Null unbinds the assembly: the constructor's callbacks again report no active call and an
  // empty call id.
  if (!calls) return;
  // A change of the audio side is a change of the call for its listeners and the wake lock.
  connect(_manager.get(), &CallAudioManager::changed, calls, [calls] { calls->handleAudioManagerChanged(); });
  // The controls act on this media.
  calls->controls().attachMedia(_webrtc.get(), _manager.get(), _quicAudio.get(), &_s.host, &_s.remote);
}

void CallMediaAssembly::_syncRingtone(CallPhase to) {
  // Before the first sync the phase counts as idle, so a first ringingIn starts the ringtone while
  // a first ended does nothing.
  const CallPhase from = _ringtonePhase.value_or(CallPhase::idle);
  _ringtonePhase = to;
  if (from == to) return;
  CallAudioManager* manager = _manager.get();
  if (to == CallPhase::ringingIn) {
    startLogged([manager] { return manager->playIncomingRingtone(); }, _calls, QStringLiteral("⚠️ Ringtone: "));
  }
  if (from == CallPhase::ringingIn) {
    const QString reason = QStringLiteral("phase_") + callPhaseName(to);
    startLogged([manager, reason] { return manager->stopIncomingRingtone(reason); }, _calls,
                QStringLiteral("⚠️ Ringtone: "));
  }
  // This can follow the stop above: ringingIn to ended asks twice, first with a "phase_" reason
  // and then with a "terminal_" one, so stopping must bear repetition. Connected to ended asks
  // only here.
  if (isTerminal(to) && !isTerminal(from)) {
    const QString reason = QStringLiteral("terminal_") + callPhaseName(to);
    startLogged([manager, reason] { return manager->stopIncomingRingtone(reason); }, _calls,
                QStringLiteral("⚠️ Ringtone: "));
  }
}

// The callbacks hold bare pointers to the assembly's objects and services, so they may be called
// only while those live; syncRingtone alone checks first.
CallMediaPorts CallMediaAssembly::ports() {
  CallMediaPorts ports;
  CallAudioManager* manager = _manager.get();
  TonePathFsm* tones = _tones.get();
  WebRTCService* webrtc = _webrtc.get();
  NativeAudioRouteService* routes = &_s.routes;
  QPointer<CallMediaAssembly> self(this);

  ports.syncAudioRoutingGate = [manager, routes](CallPhase phase) {
    // One decision feeds both the manager and the route service, which keeps their gates in step.
    const bool open = gateOpen(phase);
    manager->setCallAudioRoutingAllowed(open, callPhaseName(phase));
    routes->setCallAudioRoutingEnabled(open, callPhaseName(phase));
  };
  ports.readyAudioDevices = [this, manager] {
    startLogged([manager] { return manager->refreshAudioDevices(); }, _calls,
                QStringLiteral("⚠️ Audio devices init failed: "));
  };
  ports.applyTones = [tones](CallPhase from, CallPhase to) { tones->applyPhase(from, to); };
  ports.tellAudioManagerPhase = [manager](CallPhase phase) { manager->setCurrentCallPhase(phase); };
  ports.stopReconnectingTone = [manager](QString reason) { manager->stopReconnectingTone(reason); };
  ports.syncRingtone = [self](CallPhase to) {
    if (self) self->_syncRingtone(to);
  };

  VoicePersonaService* personas = &_s.personas;
  ports.voicePersonaReset = [personas] { personas->resetForCallEnd(); };
  ports.speakerphoneOff = [manager] { return manager->setSpeakerphoneOn(false); };
  ports.resetAudioManager = [manager] { manager->resetState(); };
  ports.resetTones = [tones] { tones->reset(); };
  // QUIC media exists only while a call runs it; nothing to stop before that pipeline is made.
  ports.stopQuicMedia = {};
  ports.stopWebRtcStats = [webrtc] { webrtc->enableStatsLogging(false); };
  // The port expects a task although dispose() is a plain call; the coroutine never suspends, so
  // the work is already done when the caller receives the task.
  ports.disposeWebRtc = [webrtc]() -> QCoro::Task<void> {
    webrtc->dispose();
    co_return;
  };

  ports.audioRoute = [manager] { return manager->route(); };
  ports.audioRouteOptions = [manager] { return manager->audioRouteOptions(); };
  ports.selectedAudioOutput = [manager] { return manager->selectedDevice(); };
  ports.collectAudioRouteSnapshot = [manager](bool refresh) { return manager->collectDebugSnapshot(refresh); };
  // Goes by whether the peer has a connection, not by a received track.
  ports.hasRemoteStream = [webrtc](int64_t userId) {
    return webrtc->hasPeerConnectionForPeer(static_cast<int>(userId));
  };
  ports.peerIceState = [webrtc](int64_t userId) {
    // A peer without a known ICE state yields an empty string.
    return webrtc->getIceConnectionStateForPeer(static_cast<int>(userId)).value_or(QString());
  };
  return ports;
}

void CallMediaAssembly::dispose() {
  // The manager goes first, while the WebRTC service beneath its media port is still usable.
  _manager->dispose();
  _webrtc->dispose();
}

}  // namespace tamrix
