#pragma once

// One peer connection of `WebRTCService` and what its parts keep of it; for the WebRTC path's own
// sources, which see GStreamer's headers.

#include "calls/webrtc/connection_restore_watch.h"
#include "calls/webrtc/cryptor_slot.h"
#include "calls/webrtc/webrtc_media_types.h"
#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

// Which peer connection a bin of the call pipeline belongs to, set on the peer's bin so that a
// message of the pipeline's bus finds its peer.
struct WebRtcPeerTag {
  int peer = 0;
  quint64 generation = 0;
};
inline constexpr const char* kWebRtcPeerTagKey = "tamrix-peer";

// Milliseconds of the steady clock, which GStreamer's streams follow.
inline qint64 steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct WebRtcPeer {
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

}  // namespace tamrix
