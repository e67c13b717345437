/*
 * Obtains the microphone and camera for a call and settles for audio alone when video cannot be
 * had. Permissions are checked by opening the capture and asking the host only if that fails; a
 * stream is then created or reused, and activation brings the session state and the audio output
 * in line with it. Device work goes through Ports, a set of functions that webRtcPorts binds to
 * the real services. A port may be empty: capture ports then raise an error that is handled like a
 * device failure, and the others are skipped.
 */
#include "calls/core/flows/call_media_access.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "calls/webrtc/media_capture_probe.h"
#include "core/errors/app_exception.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix {

namespace {

// A permission missing from the map counts as not granted, so an empty map leaves the decision to
// the probe.
bool granted(const PermissionStatuses& statuses, const char* name) {
  const auto it = statuses.find(QLatin1String(name));
  return it != statuses.end() && PermissionService::isGrantedStatus(it->second);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

int tracksOf(const WebRtcLocalStream& stream, const QString& kind) {
  int count = 0;
  for (const auto& track : stream.tracks)
    if (track.kind == kind) ++count;
  return count;
}

}  // namespace

CallMediaAccess::Ports CallMediaAccess::webRtcPorts(WebRTCService& webrtc, PermissionService& permissions,
                                                    CallAudioManager* audio) {
  // The port functions keep plain pointers, so the services must live at least as long as the
  // ports.
  WebRTCService* rtc = &webrtc;
  PermissionService* host = &permissions;
  Ports ports;
  // The probe opens the very sources the call will capture from.
  ports.sources = [rtc] { return rtc->mediaSources(); };
  ports.openCapture = [rtc](bool withAudio, bool withVideo) {
    MediaCaptureProbe::open(rtc->mediaSources(), withAudio, withVideo);
  };
  ports.requestPermissions = [host](bool withVideo) { return host->requestMacOsMediaPermissionsNative(withVideo); };
  ports.openPrivacySettings = [host](QString pane) { return host->openMacOsPrivacySettings(pane); };
  // The argument order changes here: the port takes video first, the service takes the camera side
  // first.
  ports.createLocalStream = [rtc](bool withVideo, bool front) { return rtc->createLocalStream(front, withVideo); };
  ports.currentStream = [rtc] { return rtc->localStream(); };
  ports.logTrackStates = [rtc] { rtc->logTrackStates(); };
  ports.forceEnableAudio = [rtc] { rtc->forceEnableAudio(); };
  ports.setAudioEnabled = [rtc](bool enabled) { rtc->setAudioEnabled(enabled); };
  // Without an audio manager this port stays empty, and activation then skips the speaker step.
  if (audio)
    ports.enableSpeakerForRemoteAudio = [audio](bool video) { return audio->enableSpeakerForRemoteAudio(video); };
  return ports;
}

CallMediaAccess::CallMediaAccess(CallSessionState& state, CallLog& log, Ports ports)
    : _state(state), _log(log), _ports(std::move(ports)) {}

QString CallMediaAccess::microphoneMissingText(const QString& device) {
  return QStringLiteral(
             "Микрофон не найден: программа искала «%1». Подключите микрофон и выберите его в настройках "
             "звука рабочего стола (Настройки → Звук).")
      .arg(device.trimmed());
}

QString CallMediaAccess::cameraMissingText(const QString& device) {
  return QStringLiteral(
             "Камера не найдена: программа искала «%1». Звонок продолжится без видео. Подключите камеру и "
             "проверьте, что она включена в настройках рабочего стола (Настройки → Конфиденциальность → "
             "Камера).")
      .arg(device.trimmed());
}

CallMediaSources CallMediaAccess::_sources() const { return _ports.sources ? _ports.sources() : CallMediaSources{}; }

bool CallMediaAccess::probeMediaAccess(bool audio, bool video) {
  try {
    // Throwing inside the try sends a missing port down the same path as a device that fails to
    // open: a log line and false.
    if (!_ports.openCapture) throw AppException(QStringLiteral("no capture on this build"));
    _ports.openCapture(audio, video);
    return true;
  } catch (...) {
    _log.add(QStringLiteral("⚠️ getUserMedia probe failed (audio=%1, video=%2): %3")
                 .arg(boolText(audio), boolText(video), call_errors::errorText(std::current_exception())));
    return false;
  }
}

QCoro::Task<void> CallMediaAccess::_openSettings(QString pane) {
  bool opened = false;
  try {
    if (_ports.openPrivacySettings) opened = co_await _ports.openPrivacySettings(pane);
  } catch (...) {
  }
  if (opened) co_return;
  // This desktop has no privacy pane to send the user to: they are told where to look instead.
  _log.add(QStringLiteral("ℹ️ Настройки конфиденциальности (%1) не открылись: их здесь "
                          "нет")
               .arg(pane));
  AppNotificationService::warning(PermissionService::settingsUnavailableNotice(pane));
}

QCoro::Task<void> CallMediaAccess::ensurePermissions(bool withVideo) {
  // When the capture opens for everything asked, the host is not queried at all.
  if (probeMediaAccess(true, withVideo)) co_return;
  PermissionStatuses statuses;
  if (_ports.requestPermissions) statuses = co_await _ports.requestPermissions(withVideo);
  // The host's answer wins over a probe that failed for another reason (a device busy a moment).
  if (!granted(statuses, "microphone") && !probeMediaAccess(true, false)) {
    co_await _openSettings(QStringLiteral("Microphone"));
    throw AppException(microphoneMissingText(_sources().microphone));
  }
  // A missing camera is not raised as an error, unlike a missing microphone: it is logged, and the
  // call can go on with audio.
  if (withVideo && !granted(statuses, "camera") && !probeMediaAccess(false, true)) {
    co_await _openSettings(QStringLiteral("Camera"));
    _log.add(QStringLiteral("⚠️ ") + cameraMissingText(_sources().camera));
  }
}

Json CallMediaAccess::_remoteFields(const QString& error) const {
  const QString callId = _state.currentCallId();
  return Json{{"error", toStd(error)},
              {"call_id", callId.isEmpty() ? Json() : Json(toStd(callId))},
              {"phase", toStd(callPhaseName(_state.phase))},
              {"platform", "linux"}};
}

// Both paths throw, and createLocalStreamWithFallback relies on that: it ends with this call and
// has no value to return after it.
void CallMediaAccess::_raiseCaptureError(const QString& error) {
  if (call_errors::isLikelyMicPermissionError(error)) throw AppException(microphoneMissingText(_sources().microphone));
  throw AppException(call_errors::stripExceptionPrefix(error));
}

// With video asked, a failure leads to a second attempt with audio only, and the result then
// carries hasVideo false. Without video there is a single attempt. The flag tells which request
// succeeded; it is not counted from the tracks.
CallMediaAccess::LocalStreamInitResult CallMediaAccess::createLocalStreamWithFallback(bool video,
                                                                                      bool usingFrontCamera) {
  auto create = [this, usingFrontCamera](bool withVideo) {
    if (!_ports.createLocalStream) throw AppException(QStringLiteral("no capture on this build"));
    return _ports.createLocalStream(withVideo, usingFrontCamera);
  };
  QString failure;
  try {
    return LocalStreamInitResult{create(video), video};
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
  }
  if (video) {
    _log.add(
        QStringLiteral("⚠️ Не удалось включить видео (%1). Переключаемся на "
                       "аудиозвонок.")
            .arg(failure));
    _log.remote(QStringLiteral("Call: video init failed, fallback to audio-only"), _remoteFields(failure), true);
    try {
      return LocalStreamInitResult{create(false), false};
    } catch (...) {
      // The audio-only error replaces the video one, so the text raised at the end describes the
      // last attempt.
      failure = call_errors::errorText(std::current_exception());
    }
    _log.remote(QStringLiteral("Call: audio-only fallback failed"), _remoteFields(failure), true);
  }
  _raiseCaptureError(failure);
}

CallMediaAccess::LocalStreamInitResult CallMediaAccess::heldOrNewLocalStream(bool video, bool usingFrontCamera) {
  if (_ports.currentStream) {
    // A held stream with video also serves an audio-only request, and the result still says it has
    // video. A held stream without video is not enough when video is asked, so a new one is made.
    if (std::optional<WebRtcLocalStream> held = _ports.currentStream(); held && (held->hasVideo() || !video))
      return LocalStreamInitResult{*held, held->hasVideo()};
  }
  return createLocalStreamWithFallback(video, usingFrontCamera);
}

QCoro::Task<CallMediaAccess::LocalStreamInitResult> CallMediaAccess::ensureWebRtcLocalStreamReady(
    QString reason, bool video, bool usingFrontCamera) {
  if (_ports.currentStream) {
    // Here a held stream is returned whatever it contains, even without the video asked for, and
    // it is not activated again. Only a newly made stream goes through activation.
    if (std::optional<WebRtcLocalStream> held = _ports.currentStream()) {
      LocalStreamInitResult existing{*held, held->hasVideo()};
      co_return existing;
    }
  }
  LocalStreamInitResult made = createLocalStreamWithFallback(video, usingFrontCamera);
  co_await activateWebRtcLocalStream(made, reason);
  co_return made;
}

QCoro::Task<void> CallMediaAccess::activateWebRtcLocalStream(LocalStreamInitResult result, QString reason) {
  // The state is only lowered here: a stream with video does not switch on video that the user has
  // turned off.
  if (!result.hasVideo && _state.localVideoEnabled) {
    _state.localVideoEnabled = false;
    _state.withVideo = false;
    _log.add(QStringLiteral("📹 Видео недоступно на устройстве, продолжаем аудиозвонок"));
  }
  if (_ports.logTrackStates) _ports.logTrackStates();
  _log.add(QStringLiteral("🎙️ Local stream created (%1): audio=%2, video=%3")
               .arg(reason)
               .arg(tracksOf(result.stream, QStringLiteral("audio")))
               .arg(tracksOf(result.stream, QStringLiteral("video"))));
  // A muted user stays muted: the tracks are forced on only to be set to the user's choice.
  if (_state.microphoneEnabled && _ports.forceEnableAudio) _ports.forceEnableAudio();
  // This runs for a muted user too, passing false, so new tracks do not start out live against the
  // user's choice.
  if (_ports.setAudioEnabled) _ports.setAudioEnabled(_state.microphoneEnabled);
  // The speaker choice follows the video the stream really got, so a call that fell back to audio
  // is routed as an audio call.
  if (_ports.enableSpeakerForRemoteAudio) co_await _ports.enableSpeakerForRemoteAudio(result.hasVideo);
}

}  // namespace tamrix
