#pragma once

#include "calls/audio/call_audio_media_port.h"

namespace tamrix {

class WebRTCService;

// The WebRTC path as the call audio manager sees it: the call's one microphone track, switched
// for every peer at once. Received audio plays through the call pipeline's own mixer, which has
// no per-track switch, so there are no remote tracks to turn back on; the playing pipeline keeps
// its sink when the output changes (the next call's pipeline takes the chosen one).
class WebRtcCallAudioMediaPort final : public CallAudioMediaPort {
public:
  explicit WebRtcCallAudioMediaPort(WebRTCService& webrtc) : _webrtc(webrtc) {}

  bool hasLocalStream() const override;
  std::vector<Track> localAudioTracks() const override;
  void setLocalAudioTrackEnabled(const QString& trackId, bool enabled) override;
  std::vector<Track> remoteAudioTracks() const override { return {}; }
  void setRemoteAudioTrackEnabled(const QString&, bool) override {}
  void setAudioOutput(const CallAudioDevice& output) override;

private:
  WebRTCService& _webrtc;
};

}  // namespace tamrix
