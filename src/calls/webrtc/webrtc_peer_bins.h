#pragma once

#include "calls/webrtc/webrtc_media_types.h"
#include "core/json.h"

#include <QString>

namespace tamrix {

class OpusFmtpTuner;
class WebRtcCallPipeline;
class WebRtcFrameEncryption;
class WebRtcLocalCapture;
class WebRtcPeerRegistry;
struct WebRtcPeer;

// Each peer's bin in the call pipeline and its pads: the peer's webrtcbin as the configuration
// asks (bundle, relay only, ICE servers), and per local track one branch from the track's capture
// tee: a leaky queue, the on/off gate, the encoder, the frame cryptor's probe, the payloader, into
// a sink pad of webrtcbin. Taking a bin out unlinks it from the tees and the playback mixer first,
// so that the call's other peers go on.
class WebRtcPeerBins {
public:
  // How a local track came into a connection: attached with the call's stream (sender encodings
  // capped, cryptor failures logged) or added later by `addVideoTrack` (no caps on the encodings;
  // a cryptor failure fails the addition).
  enum class TrackOrigin { attached, added };

  WebRtcPeerBins(WebRtcPeerRegistry& peers, WebRtcCallPipeline& pipeline, WebRtcLocalCapture& capture,
                 const OpusFmtpTuner& tuner, WebRtcFrameEncryption& encryption);

  // The peer's bin (a reference held, tagged with the peer) with its webrtcbin; throws when
  // webrtcbin is not installed.
  void build(WebRtcPeer& peer, const Json& configuration);
  // The bin into the call pipeline and started; false when it did not start.
  bool start(WebRtcPeer& peer);
  // The track's branch from its capture into the peer's webrtcbin, with its sender cryptor; throws
  // when the track has no capture or webrtcbin refuses it.
  void addTrack(WebRtcPeer& peer, const WebRtcLocalStream::Track& track, const QString& ownParticipantId,
                TrackOrigin origin = TrackOrigin::attached);
  // Every connection's branches of `kind` on or off: audio muted, video black.
  void setSendEnabled(const QString& kind, bool enabled);
  // The bin unlinked, stopped, out of the pipeline and let go.
  void release(WebRtcPeer& peer);

private:
  void _unlink(WebRtcPeer& peer);

  WebRtcPeerRegistry& _peers;
  WebRtcCallPipeline& _pipeline;
  WebRtcLocalCapture& _capture;
  const OpusFmtpTuner& _tuner;
  WebRtcFrameEncryption& _encryption;
};

}  // namespace tamrix
