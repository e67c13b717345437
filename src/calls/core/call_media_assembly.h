#pragma once

#include "calls/audio/call_tone_player.h"
#include "calls/core/state/call_media_ports.h"
#include "calls/models/call_media_sources.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace tamrix {

class VoicePersonaService;

namespace platform {
class HostChannel;
}
class CallAudioManager;
class CallAudioSession;
class CallService;
class Clock;
class NativeAudioBridge;
class NativeAudioRouteService;
class RemoteLoggerService;
class TonePathFsm;
class WebRTCService;
class WebRtcCallAudioMediaPort;

// The media side of the window's one call service, built once with it: the WebRTC service, the
// call audio manager with its session and the WebRTC audio path, the tone machine on that
// manager, and the native audio bridge the QUIC media pipeline plays and records through. It
// fills the call's media ports with them; what this desktop has no counterpart for (proximity,
// the overlay, a background service) stays empty.
class CallMediaAssembly : public QObject {
  Q_OBJECT
public:
  struct Services {
    platform::HostChannel& host;
    NativeAudioRouteService& routes;
    RemoteLoggerService& remote;
    Clock& clock;
    CallMediaSources sources;
    // Makes the players of the call's sounds (the system output by default).
    CallTonePlayerFactory players;
    // The process's voice persona selection, which a call's clean-up resets.
    VoicePersonaService& personas;
  };

  explicit CallMediaAssembly(Services services, QObject* parent = nullptr);
  ~CallMediaAssembly() override;

  // The call service the audio manager asks whether a call runs, and logs into.
  void bindCall(CallService* calls);
  CallMediaPorts ports();
  void dispose();

  CallAudioManager& audioManager() const { return *_manager; }
  TonePathFsm& tones() const { return *_tones; }
  WebRTCService& webrtc() const { return *_webrtc; }
  NativeAudioBridge& quicAudioBridge() const { return *_quicAudio; }

private:
  void _syncRingtone(CallPhase to);

  Services _s;
  QPointer<CallService> _calls;
  std::unique_ptr<WebRTCService> _webrtc;
  std::unique_ptr<WebRtcCallAudioMediaPort> _webrtcAudio;
  std::unique_ptr<CallAudioSession> _session;
  std::unique_ptr<CallAudioManager> _manager;
  std::unique_ptr<TonePathFsm> _tones;
  std::unique_ptr<NativeAudioBridge> _quicAudio;
  std::optional<CallPhase> _ringtonePhase;
};

}  // namespace tamrix
