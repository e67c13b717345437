/*
 * Carries out the in-call controls for microphone, speaker, audio route, camera and video. A
 * public control wraps its work in an action and passes it to `_runSerializedControlAction`, which
 * queues it on its lane, counts the outcome and rethrows a failure. The private action then sets
 * the shared flags reached through `_p.flags`, switches the media services and, when something
 * changed, calls `_notify`. Video has two transports: an owned QUIC video service, tried first
 * when QUIC is negotiated and running, and WebRTC. After a wait the object is tested through a
 * `QPointer` before its members are used again.
 */
#include "calls/controls/call_controls.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_video/native_video_bridge.h"
#include "calls/quic_video/quic_video_media_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"

namespace tamrix {

namespace {

QString onOff(bool on) { return on ? QStringLiteral("ВКЛ") : QStringLiteral("ВЫКЛ"); }

QString controlsErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown"));
}

// False when the service, its local stream or the video track is missing, which decides between
// switching a track on and adding one.
bool hasVideoTrack(const WebRTCService* webrtc) {
  return webrtc && webrtc->localStream() && webrtc->localStream()->hasVideo();
}

}  // namespace

CallControls::CallControls(Ports ports, Clock& clock, QObject* parent)
    : QObject(parent),
      _p(std::move(ports)),
      _clock(clock),
      _controlActionQueue(std::make_unique<CallControlActionQueue>(clock)) {}

CallControls::~CallControls() = default;

// Replaces the earlier pointers, null included, except that a null `quicAudio` leaves the present
// bridge provider in place. The pointers are kept raw, without taking ownership.
void CallControls::attachMedia(WebRTCService* webrtc, CallAudioManager* audio, NativeAudioBridge* quicAudio,
                               platform::HostChannel* host, RemoteLoggerService* remoteLogger) {
  _p.webrtc = webrtc;
  _p.audio = audio;
  if (quicAudio) _p.quicAudioBridge = [quicAudio] { return quicAudio; };
  _p.host = host;
  _p.remoteLogger = remoteLogger;
}

// --- the serialiser and its counters ---

QCoro::Task<void> CallControls::_runSerializedControlAction(CallControlActionQueue::Action action, QString actionKey,
                                                            QString laneKey) {
  QPointer<CallControls> self(this);
  // Started before the queueing, so the latency includes the wait for the lane: 300 ms behind
  // another action plus 200 ms of its own counts as 500.
  const int64_t started = _clock.monotonicMs();
  QueuedControlActionResult result;
  std::exception_ptr failure;
  try {
    auto queued = _controlActionQueue->enqueue(std::move(action), actionKey, laneKey);
    result = co_await queued;
  } catch (...) {
    // Held instead of handled here, so that the object's survival is checked before its members
    // are used.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _recordControlActionMetric(actionKey, false, true, 0);
    _log(QStringLiteral("❌ Control action failed [") + actionKey + QStringLiteral("]: ") + controlsErrorText(failure));
    std::rethrow_exception(failure);
  }
  _recordControlActionMetric(actionKey, result.executed, false, _clock.monotonicMs() - started);
  if (!result.executed) _log(QStringLiteral("⏭️ Control action dropped (busy): ") + actionKey);
}

// Exactly one counter goes up per request, and a failure outranks the rest. Latency is summed for
// successes only, so the mean is `latencyTotalMs / success`.
void CallControls::_recordControlActionMetric(const QString& actionKey, bool executed, bool failed, int64_t latencyMs) {
  Metric& metric = _metrics[actionKey];
  if (failed) {
    ++metric.failed;
  } else if (executed) {
    ++metric.success;
    metric.latencyTotalMs += latencyMs;
  } else {
    ++metric.dropped;
  }
}

// --- the controls ---

QCoro::Task<void> CallControls::toggleAudio() {
  QPointer<CallControls> self(this);
  // The target is worked out when the action runs, not at the click, so it follows a change queued
  // ahead on the lane. The lambda is no coroutine itself: it returns the member's task, so its
  // captures are not needed after it returns. If the object is gone it returns an empty task.
  CallControlActionQueue::Action action = [self]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->_applyMicrophoneEnabled(!self->_microphoneEnabled(), QStringLiteral("toggle_audio"));
  };
  auto running = _runSerializedControlAction(std::move(action), QStringLiteral("toggle_audio"), kLaneAudioInput);
  co_await running;
}

QCoro::Task<void> CallControls::setMicrophoneMuted(bool muted) {
  QPointer<CallControls> self(this);
  CallControlActionQueue::Action action = [self, muted]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->_applyMicrophoneEnabled(!muted, QStringLiteral("set_microphone_muted"));
  };
  // Two keys, so an unmute asked for while a mute is still queued or running gets its turn, while
  // a repeated mute is dropped.
  const QString key = muted ? QStringLiteral("set_microphone_muted") : QStringLiteral("set_microphone_unmuted");
  auto running = _runSerializedControlAction(std::move(action), key, kLaneAudioInput);
  co_await running;
}

QCoro::Task<void> CallControls::toggleSpeaker() {
  QPointer<CallControls> self(this);
  CallControlActionQueue::Action action = [self]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    const bool on = self->_p.audio ? !self->_p.audio->isSpeakerOn() : true;
    return self->_applySpeakerphoneDirect(on);
  };
  auto running = _runSerializedControlAction(std::move(action), QStringLiteral("toggle_speaker"), kLaneAudioRoute);
  co_await running;
}

QCoro::Task<void> CallControls::setSpeakerphoneOn(bool on) {
  QPointer<CallControls> self(this);
  CallControlActionQueue::Action action = [self, on]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->_applySpeakerphoneDirect(on);
  };
  auto running = _runSerializedControlAction(std::move(action), QStringLiteral("set_speakerphone"), kLaneAudioRoute);
  co_await running;
}

QCoro::Task<void> CallControls::setAudioRouteOption(CallAudioDevice device) {
  QPointer<CallControls> self(this);
  CallControlActionQueue::Action action = [self, device]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->_applyAudioRouteOption(device);
  };
  // Same lane as the speaker controls, so a route pick and a speaker switch run in request order.
  auto running = _runSerializedControlAction(std::move(action), QStringLiteral("audio_route"), kLaneAudioRoute);
  co_await running;
}

QCoro::Task<void> CallControls::toggleAudioOutput() {
  QPointer<CallControls> self(this);
  CallControlActionQueue::Action action = [self]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    // Which output comes next is decided inside the action, from the selection as the actions
    // ahead have left it.
    return self->_cycleAudioOutput();
  };
  auto running = _runSerializedControlAction(std::move(action), QStringLiteral("toggle_audio_output"), kLaneAudioRoute);
  co_await running;
}

QCoro::Task<void> CallControls::switchCamera() {
  QPointer<CallControls> self(this);
  CallControlActionQueue::Action action = [self]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->_switchCameraAction();
  };
  // Shares the video lane with `toggleVideo`, so the camera is not switched while an earlier
  // toggle holds the lane.
  auto running = _runSerializedControlAction(std::move(action), QStringLiteral("switch_camera"), kLaneVideo);
  co_await running;
}

QCoro::Task<void> CallControls::toggleVideo() {
  QPointer<CallControls> self(this);
  CallControlActionQueue::Action action = [self]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->_toggleVideoAction();
  };
  auto running = _runSerializedControlAction(std::move(action), QStringLiteral("toggle_video"), kLaneVideo);
  co_await running;
}

// --- microphone ---

QCoro::Task<void> CallControls::_applyMicrophoneEnabled(bool enabled, QString reason) {
  // A repeated request stops here, without touching capture or notifying. An unset flag pointer
  // reads as off.
  if (enabled == _microphoneEnabled()) {
    _log(QStringLiteral("🎙️ Микрофон уже %1 (%2)").arg(onOff(enabled), reason));
    co_return;
  }
  // Set before the first wait, so readers see the new value while the media is still switching.
  if (_p.flags.microphoneEnabled) *_p.flags.microphoneEnabled = enabled;
  QPointer<CallControls> self(this);
  QuicMediaService* quic = _quicMedia();
  NativeAudioBridge* bridge = quic && _p.quicAudioBridge ? _p.quicAudioBridge() : nullptr;
  if (bridge) {
    // The quota is reset on mute and unmute alike; the restart below is for an unmute whose
    // capture is not running.
    bridge->resetMicRecoveryQuota();
    if (enabled && !bridge->captureActive()) {
      // Not awaited: the microphone flag does not wait for the host's capture.
      QPointer<NativeAudioBridge> guard(bridge);
      // The values go in as parameters, which the coroutine frame copies. Captures would live in
      // the temporary lambda and be gone after the first suspension.
      [](QPointer<CallControls> self, QPointer<NativeAudioBridge> bridge) -> QCoro::Task<void> {
        try {
          auto restarting = bridge->forceRestartCapture();
          co_await restarting;
          if (self) self->_log(QStringLiteral("🎙️ Capture force-restart успешен после mute toggle"));
        } catch (...) {
          // The global logger is used because `self` may be gone by now.
          AppLogger::instance().w(QStringLiteral("Capture force-restart failed: ") +
                                  controlsErrorText(std::current_exception()));
        }
      }(self, guard);
    }
  }
  // Both transports get the state, whichever of them is carrying the call's audio.
  if (_p.webrtc) _p.webrtc->setAudioEnabled(enabled);
  if (quic) {
    auto switching = quic->setMicrophoneEnabled(enabled);
    co_await switching;
    if (!self) co_return;
  }
  _syncLocalParticipantMediaState();
  _log(QStringLiteral("🎙️ Микрофон: ") + onOff(enabled));
  if (_p.webrtc) _p.webrtc->logTrackStates();
  _notify();
}

// --- speaker and output ---

QCoro::Task<void> CallControls::_applySpeakerphoneDirect(bool on) {
  QPointer<CallControls> self(this);
  if (_p.audio) {
    auto switching = _p.audio->setSpeakerphoneOn(on);
    co_await switching;
    if (!self) co_return;
  }
  _notify();
}

QCoro::Task<void> CallControls::_applyAudioRouteOption(CallAudioDevice device) {
  QPointer<CallControls> self(this);
  if (_p.audio) {
    auto switching = _p.audio->setAudioRouteOption(std::move(device));
    co_await switching;
    if (!self) co_return;
  }
  _notify();
}

// With no route list it falls back to toggling the speaker, and a single route is applied again.
// With more, it moves to the one after the selected: index 2 of 3 gives (2 + 1) % 3 = 0. No
// selection, or one missing from the list, gives index 0.
QCoro::Task<void> CallControls::_cycleAudioOutput() {
  const std::vector<CallAudioDevice> options =
      _p.audio ? _p.audio->audioRouteOptions() : std::vector<CallAudioDevice>{};
  if (options.empty()) {
    auto toggling = _applySpeakerphoneDirect(_p.audio ? !_p.audio->isSpeakerOn() : true);
    co_await toggling;
    co_return;
  }
  if (options.size() == 1) {
    auto applying = _applyAudioRouteOption(options.front());
    co_await applying;
    co_return;
  }
  // `_p.audio` is set here, since without it the list would have been empty.
  const std::optional<CallAudioDevice>& selected = _p.audio->selectedDevice();
  size_t next = 0;
  if (selected) {
    for (size_t i = 0; i < options.size(); ++i) {
      if (options[i].id == selected->id) {
        next = (i + 1) % options.size();
        break;
      }
    }
  }
  auto applying = _applyAudioRouteOption(options[next]);
  co_await applying;
}

// --- camera and video ---

QCoro::Task<void> CallControls::_switchCameraAction() {
  _log(QStringLiteral("📷 Переключение камеры..."));
  QPointer<CallControls> self(this);
  bool switched = false;
  if (isQuicVideoActive()) {
    auto switching = _quicVideo->switchCamera();
    switched = co_await switching;
    if (!self) co_return;
  } else if (_p.webrtc) {
    switched = _p.webrtc->switchCamera();
  }
  // No switch means no flip and no notification, so `_isFrontCamera` changes only on reported
  // success. A WebRTC track added later is opened with that value.
  if (!switched) {
    _log(QStringLiteral("📷 Переключение камеры пропущено (нет активного видео или камера выключена)"));
    co_return;
  }
  _isFrontCamera = !_isFrontCamera;
  _log(QStringLiteral("📷 Камера: ") + (_isFrontCamera ? QStringLiteral("фронтальная") : QStringLiteral("задняя")));
  _notify();
}

QCoro::Task<void> CallControls::_toggleVideoAction() {
  QPointer<CallControls> self(this);
  const bool target = !_videoEnabled();
  const bool quicVideo = isQuicVideoActive();
  // Switching on with a running QUIC pipeline but no QUIC video needs the full start, with its
  // fallback to WebRTC.
  if (target && !quicVideo && _quicNegotiated() && _quicPipelineActive()) {
    auto enabling = enableVideoInCall();
    co_await enabling;
    co_return;
  }
  // The WebRTC path, taken unless QUIC video runs or the call is negotiated as QUIC and already
  // marked as video. Switching on without a track has to add one and bring in the peers; otherwise
  // the existing track is just enabled or disabled.
  if (!quicVideo && !(_quicNegotiated() && (_p.flags.withVideo && *_p.flags.withVideo))) {
    if (target && !hasVideoTrack(_p.webrtc)) {
      auto enabling = enableVideoInCall();
      co_await enabling;
      co_return;
    }
    _setVideoEnabled(target);
    if (_p.webrtc) _p.webrtc->setVideoEnabled(target);
    _syncLocalParticipantMediaState();
    _log(QStringLiteral("📹 Камера: ") + onOff(target));
    if (_p.webrtc) _p.webrtc->logTrackStates();
    _afterVideoChange(QStringLiteral("toggle_video"));
    co_return;
  }
  // QUIC video.
  _setVideoEnabled(target);
  // Only set here: switching the camera off leaves the call marked as a video call.
  if (target) _setWithVideo(true);
  if (_quicVideo) {
    auto switching = _quicVideo->setCameraEnabled(target);
    co_await switching;
    if (!self) co_return;
  } else if (target && _quicPipelineActive()) {
    try {
      auto pinging = _pingNativeVideo();
      const bool ping = co_await pinging;
      if (!self) co_return;
      const QString answer = ping ? QStringLiteral("true") : QStringLiteral("false");
      _log(QStringLiteral("📹 toggleVideo: QUIC video ping=") + answer);
      _remote(QStringLiteral("TOGGLE_VIDEO_QUIC ping=") + answer, Json::object(), false);
      if (ping) {
        auto starting = _startQuicVideo();
        co_await starting;
        if (!self) co_return;
        _log(QStringLiteral("📹 QUIC video pipeline started (H.264, fragmented datagrams)"));
      } else {
        _log(QStringLiteral("⚠️ QUIC video native plugin not available"));
        _setVideoEnabled(false);
      }
    } catch (...) {
      if (!self) co_return;
      const QString error = controlsErrorText(std::current_exception());
      _log(QStringLiteral("⚠️ QUIC video start failed: ") + error);
      _remote(QStringLiteral("QUIC_VIDEO_TOGGLE_FAILED"), Json{{"error", error.toStdString()}}, true);
      _dropQuicVideo();
      _setVideoEnabled(false);
    }
  }
  _syncLocalParticipantMediaState();
  _log(QStringLiteral("📹 Камера: ") + onOff(_videoEnabled()));
  _afterVideoChange(QStringLiteral("toggle_video"));
}

// Tries QUIC video first and falls through to WebRTC if the ping gives false or the start throws.
// It returns true only once video is on; a missing call id gives false, and so does a missing user
// id, service or track on the WebRTC path. It does not queue itself: `_toggleVideoAction` calls it
// while holding the video lane, and waiting there for the same lane would block until the
// time-out.
QCoro::Task<bool> CallControls::enableVideoInCall() {
  const QString callId = _p.currentCallId ? _p.currentCallId() : QString();
  if (callId.trimmed().isEmpty()) co_return false;
  QPointer<CallControls> self(this);
  _log(QStringLiteral("📹 Включение видео в аудио звонке..."));
  if (_quicNegotiated() && _quicPipelineActive()) {
    try {
      auto pinging = _pingNativeVideo();
      const bool ping = co_await pinging;
      if (!self) co_return false;
      const QString answer = ping ? QStringLiteral("true") : QStringLiteral("false");
      _log(QStringLiteral("📹 enableVideoInCall: QUIC video ping=") + answer);
      _remote(QStringLiteral("ENABLE_VIDEO_QUIC ping=") + answer, Json::object(), false);
      if (ping) {
        _setWithVideo(true);
        _setVideoEnabled(true);
        auto starting = _startQuicVideo();
        co_await starting;
        if (!self) co_return false;
        _log(QStringLiteral("📹 QUIC video pipeline started (H.264, fragmented datagrams)"));
        _syncLocalParticipantMediaState();
        _afterVideoChange(QStringLiteral("enable_video_quic"));
        co_return true;
      }
      _log(QStringLiteral("⚠️ QUIC video native plugin not available, fallback to WebRTC"));
    } catch (...) {
      if (!self) co_return false;
      const QString error = controlsErrorText(std::current_exception());
      _log(QStringLiteral("⚠️ QUIC video start failed: ") + error);
      _remote(QStringLiteral("QUIC_VIDEO_ENABLE_FAILED"), Json{{"error", error.toStdString()}}, true);
      // Dropped so that a half-started service is not taken for running video and the next attempt
      // builds a new one.
      _dropQuicVideo();
      _log(QStringLiteral("📹 Falling back to WebRTC video"));
    }
  }
  try {
    const std::optional<int64_t> own = _p.currentUserId ? _p.currentUserId() : std::nullopt;
    if (!own) co_return false;
    // An existing track only needs enabling; the peers still on QUIC are moved, and no offers are
    // sent from here.
    if (hasVideoTrack(_p.webrtc)) {
      _setWithVideo(true);
      _setVideoEnabled(true);
      _p.webrtc->setVideoEnabled(true);
      if (_p.migrateQuicPeersToWebRtc) {
        auto migrating = _p.migrateQuicPeersToWebRtc(QStringLiteral("video_enabled_existing_track"));
        co_await migrating;
        if (!self) co_return false;
      }
      _log(QStringLiteral("📹 Видео уже доступно локально — включаем отправку"));
      _syncLocalParticipantMediaState();
      _afterVideoChange(QStringLiteral("enable_video_existing_track"));
      co_return true;
    }
    if (!_p.webrtc) co_return false;
    const std::optional<WebRtcLocalStream::Track> track =
        _p.webrtc->addVideoTrack(QString::number(*own), _isFrontCamera);
    if (!track) co_return false;
    _setWithVideo(true);
    _setVideoEnabled(true);
    std::vector<int64_t> moved;
    if (_p.migrateQuicPeersToWebRtc) {
      auto migrating = _p.migrateQuicPeersToWebRtc(QStringLiteral("video_enabled"));
      moved = co_await migrating;
      if (!self) co_return false;
    }
    // A copy, because the loop waits and the participants may change meanwhile.
    const std::vector<int64_t> peers = _p.participantIds ? _p.participantIds() : std::vector<int64_t>{};
    for (const int64_t peer : peers) {
      // Skips this user and the peers the migration has already handled. With own id 7, peers 7,
      // 8, 9 and moved 8, only 9 is left to connect.
      if (peer == *own || std::find(moved.begin(), moved.end(), peer) != moved.end()) continue;
      if (_p.ensurePeerConnection) {
        auto ensuring = _p.ensurePeerConnection(peer);
        co_await ensuring;
        if (!self) co_return false;
      }
      // Sent only when this side is the offerer for the peer; if both ends offered, their offers
      // could collide.
      if (_p.isOffererForPeer && _p.isOffererForPeer(peer) && _p.createAndSendOffer) {
        auto offering = _p.createAndSendOffer(peer, Json{{"videoAdded", true}});
        co_await offering;
        if (!self) co_return false;
      }
    }
    _syncLocalParticipantMediaState();
    _afterVideoChange(QStringLiteral("enable_video_in_call"));
    _log(QStringLiteral("✅ Видео включено"));
    co_return true;
  } catch (...) {
    // The error ends here as a false result; the log line needs the object alive.
    if (self) _log(QStringLiteral("❌ Ошибка включения видео: ") + controlsErrorText(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> CallControls::_pingNativeVideo() {
  if (!_p.host || !_p.remoteLogger) co_return false;
  // A local of the coroutine, so the bridge lives in its frame until the ping is answered.
  NativeVideoBridge bridge(*_p.host, _clock, *_p.remoteLogger);
  const bool answered = co_await bridge.ping();
  co_return answered;
}

QCoro::Task<void> CallControls::_startQuicVideo() {
  QuicMediaService* media = _quicMedia();
  // Thrown rather than returned, so the callers' catch blocks take their failure path.
  if (!media || !_p.host || !_p.remoteLogger) throw AppException(QStringLiteral("QUIC media unavailable"));
  // Kept between calls until dropped; a service that is already active is left alone, so a
  // repeated call does nothing.
  if (!_quicVideo)
    _quicVideo = std::make_unique<QuicVideoMediaService>(
        QuicVideoMediaService::Services{*_p.host, _clock, *_p.remoteLogger}, *media);
  if (_quicVideo->isActive()) co_return;
  auto starting = _quicVideo->start();
  co_await starting;
}

void CallControls::_dropQuicVideo() {
  if (!_quicVideo) return;
  // Its native side is stopped in the background; the service itself goes now.
  QuicVideoMediaService* video = _quicVideo.release();
  // The pointer is a parameter because the coroutine can outlive both this call and the lambda.
  [](QuicVideoMediaService* video) -> QCoro::Task<void> {
    try {
      auto disposing = video->dispose();
      co_await disposing;
    } catch (...) {
    }
    // Reached after a failed disposal too, since the error is swallowed above; otherwise the
    // service would leak.
    video->deleteLater();
  }(video);
}

// --- local mute of a peer ---

void CallControls::setPeerLocallyMuted(int64_t userId, bool muted) {
  if ((_p.disposed && _p.disposed()) || userId <= 0) return;
  if (muted)
    _locallyMutedPeerIds.insert(userId);
  else
    _locallyMutedPeerIds.erase(userId);
  // The mute is given to both transports, so it holds whichever one carries the peer.
  if (_p.setPeerRemoteAudioEnabled) _p.setPeerRemoteAudioEnabled(userId, !muted);
  if (QuicMediaService* quic = _quicMedia()) {
    // A failure here is dropped: the set and the WebRTC side are already updated, and the screen
    // must still be told.
    try {
      // The media service matches the participant's sender by its key, else by the low 16 bits
      // of the user id that the datagram header carries.
      quic->setRemoteSenderMuted(userId, muted);
    } catch (...) {
    }
  }
  _notify();
}

// --- readouts ---

bool CallControls::isQuicVideoActive() const { return _quicVideo && _quicVideo->isActive(); }
int CallControls::quicVideoWidth() const { return _quicVideo ? _quicVideo->videoWidth() : 0; }
int CallControls::quicVideoHeight() const { return _quicVideo ? _quicVideo->videoHeight() : 0; }
int CallControls::quicSensorRotation() const { return _quicVideo ? _quicVideo->sensorRotation() : 0; }
std::optional<int> CallControls::quicLocalVideoTextureId() const {
  return _quicVideo ? _quicVideo->localTextureId() : std::nullopt;
}
std::optional<int> CallControls::quicRemoteVideoTextureId() const {
  return _quicVideo ? _quicVideo->remoteTextureId() : std::nullopt;
}
bool CallControls::canSwitchCamera() const { return hasVideoTrack(_p.webrtc); }
bool CallControls::isOpusCodecActive() const {
  QuicMediaService* quic = _quicMedia();
  return quic && quic->opusEnabled();
}

// Ends what belongs to one call. The metrics and the camera side are not reset here.
void CallControls::resetCall() {
  _locallyMutedPeerIds.clear();
  _dropQuicVideo();
}

// --- helpers ---

void CallControls::_syncLocalParticipantMediaState() {
  if (_p.syncLocalParticipantMediaState) _p.syncLocalParticipantMediaState();
}

void CallControls::_afterVideoChange(const QString& reason) {
  _notify();
  if (_p.syncProximityAndWakeLock) _p.syncProximityAndWakeLock(reason);
}

void CallControls::_log(const QString& line) const {
  if (_p.log) _p.log(line);
}

void CallControls::_remote(const QString& tag, const Json& extra, bool error) const {
  if (_p.remote) _p.remote(tag, extra, error);
}

void CallControls::_notify() {
  Q_EMIT changed();
  if (_p.notify) _p.notify();
}

// An unset flag pointer reads as off, and the setters below then do nothing.
bool CallControls::_microphoneEnabled() const { return _p.flags.microphoneEnabled && *_p.flags.microphoneEnabled; }
bool CallControls::_videoEnabled() const { return _p.flags.localVideoEnabled && *_p.flags.localVideoEnabled; }
void CallControls::_setVideoEnabled(bool enabled) {
  if (_p.flags.localVideoEnabled) *_p.flags.localVideoEnabled = enabled;
}
void CallControls::_setWithVideo(bool withVideo) {
  if (_p.flags.withVideo) *_p.flags.withVideo = withVideo;
}
QuicMediaService* CallControls::_quicMedia() const { return _p.quicMedia ? _p.quicMedia() : nullptr; }
bool CallControls::_quicPipelineActive() const {
  // The port's answer is final when it is set; the media service is asked only without it.
  if (_p.quicMediaActive) return _p.quicMediaActive();
  QuicMediaService* quic = _quicMedia();
  return quic && quic->isActive();
}
// Without the port, QUIC counts as not negotiated and new video goes through WebRTC.
bool CallControls::_quicNegotiated() const { return _p.quicNegotiationEnabled && _p.quicNegotiationEnabled(); }

}  // namespace tamrix
