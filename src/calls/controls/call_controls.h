#pragma once

#include "calls/controls/call_control_action_queue.h"
#include "calls/models/call_audio_device.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

namespace platform {
class HostChannel;
}
class CallAudioManager;
class Clock;
class NativeAudioBridge;
class QuicMediaService;
class QuicVideoMediaService;
class RemoteLoggerService;
class WebRTCService;

// The controls the user works during a call: the microphone, the speaker and the output, the
// camera and video (also video switched on in an audio call), and muting one remote participant
// for oneself. Every control that changes a device runs through the one `CallControlActionQueue`
// on its lane (`audio_input`, `audio_route`, `video_controls`) and is counted; each acts on both
// media paths the call may have, WebRTC and QUIC media, and whichever is not running ignores it.
// The call's flags live in the call's state; the controls hold only what outlives a call (the
// camera choice, the counters) and what one call gathers (the locally muted peers, QUIC video).
class CallControls : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kLaneAudioInput = "audio_input";
  static constexpr const char* kLaneAudioRoute = "audio_route";
  static constexpr const char* kLaneVideo = "video_controls";

  // Runs of one action key.
  struct Metric {
    int success = 0;
    int dropped = 0;
    int failed = 0;
    int64_t latencyTotalMs = 0;
  };

  // The call's own flags, in the call's state.
  struct Flags {
    bool* microphoneEnabled = nullptr;
    bool* localVideoEnabled = nullptr;
    bool* withVideo = nullptr;
  };

  struct Ports {
    Flags flags;
    std::function<void(const QString& line)> log;  // the call's UI log
    // A remote-log event: info, or error when `error`.
    std::function<void(const QString& tag, const Json& extra, bool error)> remote;
    std::function<void()> notify;
    std::function<void(const QString& reason)> syncProximityAndWakeLock;
    std::function<void()> syncLocalParticipantMediaState;
    std::function<QString()> currentCallId;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<bool()> disposed;
    // The media paths; empty or null: that path does not exist (now).
    WebRTCService* webrtc = nullptr;
    CallAudioManager* audio = nullptr;
    std::function<QuicMediaService*()> quicMedia;
    std::function<bool()> quicMediaActive;
    std::function<NativeAudioBridge*()> quicAudioBridge;
    // Whether QUIC media is negotiated for the current call.
    std::function<bool()> quicNegotiationEnabled;
    // The host the native video side answers on, and the remote log its bridges write to.
    platform::HostChannel* host = nullptr;
    RemoteLoggerService* remoteLogger = nullptr;
    // WebRTC renegotiation of a new camera track.
    std::function<QCoro::Task<std::vector<int64_t>>(QString reason)> migrateQuicPeersToWebRtc;
    std::function<std::vector<int64_t>()> participantIds;  // in insertion order
    std::function<QCoro::Task<void>(int64_t peer)> ensurePeerConnection;
    std::function<bool(int64_t peer)> isOffererForPeer;
    std::function<QCoro::Task<void>(int64_t peer, Json extra)> createAndSendOffer;
    // The audio tracks of a peer's received stream on or off; none while nobody holds them.
    std::function<void(int64_t peer, bool enabled)> setPeerRemoteAudioEnabled;
  };

  CallControls(Ports ports, Clock& clock, QObject* parent = nullptr);
  ~CallControls() override;

  // The media side built after the call service: the WebRTC service, the call audio manager, the
  // native audio bridge QUIC media records through, the host and remote log of QUIC video.
  void attachMedia(WebRTCService* webrtc, CallAudioManager* audio, NativeAudioBridge* quicAudio,
                   platform::HostChannel* host, RemoteLoggerService* remoteLogger);
  Ports& ports() { return _p; }

  // Serialised controls.
  QCoro::Task<void> toggleAudio();
  QCoro::Task<void> toggleMute() { return toggleAudio(); }
  QCoro::Task<void> setMicrophoneMuted(bool muted);
  QCoro::Task<void> toggleSpeaker();
  QCoro::Task<void> setSpeakerphoneOn(bool on);
  QCoro::Task<void> setAudioRouteOption(CallAudioDevice device);
  QCoro::Task<void> toggleAudioOutput();
  QCoro::Task<void> switchCamera();
  QCoro::Task<void> toggleVideo();
  // Not serialised; never raises.
  QCoro::Task<bool> enableVideoInCall();
  void setPeerLocallyMuted(int64_t userId, bool muted);
  bool isPeerLocallyMuted(int64_t userId) const { return _locallyMutedPeerIds.count(userId) > 0; }
  const std::set<int64_t>& locallyMutedPeerIds() const { return _locallyMutedPeerIds; }
  // A removed participant is no longer muted.
  void forgetPeer(int64_t userId) { _locallyMutedPeerIds.erase(userId); }

  bool isFrontCamera() const { return _isFrontCamera; }
  bool isQuicVideoActive() const;
  QuicVideoMediaService* quicVideo() const { return _quicVideo.get(); }
  int quicVideoWidth() const;
  int quicVideoHeight() const;
  int quicSensorRotation() const;
  std::optional<int> quicLocalVideoTextureId() const;
  std::optional<int> quicRemoteVideoTextureId() const;
  bool canSwitchCamera() const;
  bool isOpusCodecActive() const;

  const std::map<QString, Metric>& metrics() const { return _metrics; }
  CallControlActionQueue& queue() { return *_controlActionQueue; }

  // The call's end: the muted peers are forgotten and its QUIC video goes.
  void resetCall();
  // The QUIC media that QUIC video runs over is going: the video lets go of it now, its native
  // side stops in the background.
  void dropQuicVideo() { _dropQuicVideo(); }

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _runSerializedControlAction(CallControlActionQueue::Action action, QString actionKey,
                                                QString laneKey);
  void _recordControlActionMetric(const QString& actionKey, bool executed, bool failed, int64_t latencyMs);
  QCoro::Task<void> _applyMicrophoneEnabled(bool enabled, QString reason);
  QCoro::Task<void> _applySpeakerphoneDirect(bool on);
  QCoro::Task<void> _applyAudioRouteOption(CallAudioDevice device);
  QCoro::Task<void> _cycleAudioOutput();
  QCoro::Task<void> _switchCameraAction();
  QCoro::Task<void> _toggleVideoAction();
  QCoro::Task<bool> _pingNativeVideo();
  // Makes (when none) and starts (unless running) QUIC video over the call's QUIC media.
  QCoro::Task<void> _startQuicVideo();
  void _dropQuicVideo();
  void _syncLocalParticipantMediaState();
  void _afterVideoChange(const QString& reason);
  void _log(const QString& line) const;
  void _remote(const QString& tag, const Json& extra, bool error) const;
  void _notify();
  bool _microphoneEnabled() const;
  bool _videoEnabled() const;
  void _setVideoEnabled(bool enabled);
  void _setWithVideo(bool withVideo);
  QuicMediaService* _quicMedia() const;
  bool _quicPipelineActive() const;
  bool _quicNegotiated() const;

  Ports _p;
  Clock& _clock;
  std::unique_ptr<CallControlActionQueue> _controlActionQueue;
  std::map<QString, Metric> _metrics;
  std::set<int64_t> _locallyMutedPeerIds;
  bool _isFrontCamera = true;
  std::unique_ptr<QuicVideoMediaService> _quicVideo;
};

}  // namespace tamrix
