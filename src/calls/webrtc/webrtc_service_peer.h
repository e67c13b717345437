#pragma once

// The per-peer state of `WebRTCService`, shared by its source files; not for other includers.

#include "calls/webrtc/connection_restore_watch.h"
#include "calls/webrtc/frame_cryptor.h"
#include "calls/webrtc/webrtc_service.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gst/gst.h>

namespace tamrix {

// The cryptor a pad probe applies; the registry may swap it (a rebinding) while frames flow.
class CryptorSlot {
public:
  std::shared_ptr<FrameCryptor> get() const {
    std::lock_guard lock(_mutex);
    return _cryptor;
  }
  void set(std::shared_ptr<FrameCryptor> cryptor) {
    std::lock_guard lock(_mutex);
    _cryptor = std::move(cryptor);
  }
  std::atomic<quint64> framesIn{0};
  std::atomic<quint64> framesDropped{0};

private:
  mutable std::mutex _mutex;
  std::shared_ptr<FrameCryptor> _cryptor;
};

// Which peer connection a bin of the call pipeline belongs to, set on the peer's bin so that a
// message of the pipeline's bus finds its peer.
struct PeerTag {
  int peer = 0;
  quint64 generation = 0;
};
inline constexpr const char* kPeerTagKey = "tamrix-peer";

struct WebRTCService::Peer {
  struct Outbound {
    QString trackId;
    QString kind;
    QString cryptorId;
    std::shared_ptr<CryptorSlot> slot;
    GstElement* gate = nullptr;  // volume (audio), videobalance (video: black while off): the enabled switch
    GstPad* sinkPad = nullptr;   // webrtcbin's pad of the track (a reference held)
    // The branch of the track's capture that feeds this peer: the capture's tee and its pad
    // (references held), linked to a ghost pad of the peer's bin.
    GstElement* tee = nullptr;
    GstPad* teePad = nullptr;
    // Buffers into the branch (from the tee) and out of its payloader (to webrtcbin).
    std::shared_ptr<std::atomic<quint64>> buffersIn = std::make_shared<std::atomic<quint64>>(0);
    std::shared_ptr<std::atomic<quint64>> packetsOut = std::make_shared<std::atomic<quint64>>(0);
  };
  struct Inbound {
    QString trackId;
    QString kind;
    QString cryptorId;
    std::shared_ptr<CryptorSlot> slot;
  };

  int userId = 0;
  quint64 generation = 0;
  // The peer's bin in the call pipeline (a reference held): webrtcbin, one encoding branch per
  // local track fed from the call's captures, one decoding branch per received track; received
  // audio leaves it for the call's playback mixer.
  GstElement* bin = nullptr;
  GstElement* webrtc = nullptr;
  Json configuration;
  QString ownParticipantId;  // as the local tracks were attached
  QDateTime createdAt;
  ConnectionRestoreWatch restore;
  bool remoteApplied = false;
  std::vector<WebRtcIceCandidate> pending;
  std::optional<QString> iceState, signalingState, connectionState, gatheringState;
  QString localSdp;
  QString remoteSdp;
  std::vector<Outbound> outbound;
  std::vector<Inbound> inbound;
  std::vector<gulong> handlers;
  // The inbound audio level measured by `level` after decoding (0..1), none before the first.
  std::optional<double> inboundLevel;
  // When it was measured (steady clock, ms): a level older than a second is no current level,
  // since `level` says nothing while no audio decodes.
  qint64 inboundLevelAtMs = 0;
  // Every window `level` measured, summed as W3C's totalAudioEnergy (the squared level times the
  // window's seconds) and totalSamplesDuration: the level over any span of decoded audio, where the
  // one above is only the last tenth of a second.
  double inboundAudioEnergy = 0;
  double inboundAudioSeconds = 0;
  std::shared_ptr<std::atomic<quint64>> videoFramesDecoded = std::make_shared<std::atomic<quint64>>(0);
};

// "RTCIceConnectionState.RTCIceConnectionStateConnected" and the others, from webrtcbin's values.
QString iceConnectionStateText(int value);
QString peerConnectionStateText(int value);
QString signalingStateText(int value);
QString iceGatheringStateText(int value);
// Milliseconds of the steady clock, which GStreamer's streams follow.
qint64 steadyMs();

}  // namespace tamrix
