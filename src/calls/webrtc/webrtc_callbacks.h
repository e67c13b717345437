#pragma once

#include "calls/webrtc/webrtc_media_types.h"

#include <QString>

#include <functional>

namespace tamrix {

// What `WebRTCService` reports to its owner, each installed by the owner and each optional (absent:
// not called). All but the last two name the remote user first.
struct WebRtcCallbacks {
  std::function<void(int peer, const WebRtcIceCandidate&)> onIceCandidate;
  std::function<void(int peer, const QString& streamId, const QString& trackId)> onRemoteStream;
  std::function<void(int peer, const QString& state)> onIceConnectionState;
  std::function<void(int peer, const QString& state)> onConnectionState;
  std::function<void(int peer, const QString& state)> onIceGatheringState;
  std::function<void(int peer, const QString& state)> onSignalingState;
  std::function<void(int peer)> onConnectionFailed;
  std::function<void(int peer)> onConnectionRestored;
  std::function<void(const QString& participantId)> onParticipantKeyReady;
  std::function<void(const QString& participantId, const QString& reason)> onSecurityWarning;
};

}  // namespace tamrix
