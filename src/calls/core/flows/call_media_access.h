#pragma once

#include "calls/core/state/call_session_state.h"
#include "calls/models/call_media_sources.h"
#include "calls/webrtc/webrtc_service.h"
#include "services/host/permission_service.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class CallAudioManager;
class CallLog;

// What a call needs before its media can flow: a usable microphone (and camera, for a video
// call), probed first and asked of the host only when the probe fails, and the local stream,
// which falls back to audio only when the camera cannot be had. A missing camera never stops a
// call; a missing microphone does, with the text the user acts on. Nothing on this desktop refuses
// a device that is there: a probe that fails means the device was not found.
class CallMediaAccess {
public:
  // What the person reads when no microphone (camera) answered: the device the program looked for
  // (its capture source as configured) and where the desktop sets sound and camera.
  static QString microphoneMissingText(const QString& device);
  static QString cameraMissingText(const QString& device);

  // The device side, filled by the window's graph from the WebRTC service, the capture probe, the
  // permission service and the call audio manager. An empty port does nothing (a probe or a
  // capture without its port fails).
  struct Ports {
    std::function<void(bool audio, bool video)> openCapture;  // opens and releases; raises when it cannot
    std::function<QCoro::Task<PermissionStatuses>(bool withVideo)> requestPermissions;
    std::function<QCoro::Task<bool>(QString pane)> openPrivacySettings;  // true: the host opened it
    std::function<WebRtcLocalStream(bool withVideo, bool usingFrontCamera)> createLocalStream;  // raises
    std::function<std::optional<WebRtcLocalStream>()> currentStream;
    std::function<void()> logTrackStates;
    std::function<void()> forceEnableAudio;
    std::function<void(bool enabled)> setAudioEnabled;
    std::function<QCoro::Task<void>(bool videoCall)> enableSpeakerForRemoteAudio;
    std::function<CallMediaSources()> sources;  // what the call captures from; the defaults when empty
  };

  struct LocalStreamInitResult {
    WebRtcLocalStream stream;
    bool hasVideo = false;
  };

  // The ports over the call's WebRTC service (captures from its media sources), the host's
  // permissions and the call audio manager (may be null: no speaker choice).
  static Ports webRtcPorts(WebRTCService& webrtc, PermissionService& permissions, CallAudioManager* audio);

  CallMediaAccess(CallSessionState& state, CallLog& log, Ports ports);

  const Ports& ports() const { return _ports; }

  // Completes when the microphone is usable; raises `microphoneMissingText` otherwise.
  QCoro::Task<void> ensurePermissions(bool withVideo);
  bool probeMediaAccess(bool audio, bool video);
  // Raises when not even an audio-only stream can be made.
  LocalStreamInitResult createLocalStreamWithFallback(bool video, bool usingFrontCamera = true);
  // The call's running stream when it carries what is asked for, else a new one. A new stream
  // stops the running captures, and a peer connection made on them would never send.
  LocalStreamInitResult heldOrNewLocalStream(bool video, bool usingFrontCamera = true);
  // The stream the WebRTC service already holds, or a new one made and activated.
  QCoro::Task<LocalStreamInitResult> ensureWebRtcLocalStreamReady(QString reason, bool video, bool usingFrontCamera);
  QCoro::Task<void> activateWebRtcLocalStream(LocalStreamInitResult result, QString reason);

private:
  QCoro::Task<void> _openSettings(QString pane);
  [[noreturn]] void _raiseCaptureError(const QString& error);
  Json _remoteFields(const QString& error) const;
  CallMediaSources _sources() const;

  CallSessionState& _state;
  CallLog& _log;
  Ports _ports;
};

}  // namespace tamrix
