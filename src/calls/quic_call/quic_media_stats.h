#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>

namespace tamrix {

// One snapshot of a QUIC media pipeline: every counter and setting the call core, the video
// quality ladder and the logs read. Outside a running pipeline it holds the values last reached.
struct QuicMediaStats {
  int64_t txBytes = 0;
  int64_t rxBytes = 0;
  int sendErrors = 0;
  int txCount = 0;
  int rxCount = 0;
  int rxDatagrams = 0;
  int playbackWrites = 0;
  int invalidDatagrams = 0;
  int pingFrames = 0;
  int sendAttempts = 0;
  int queuedFrames = 0;
  int maxDatagramSize = -1;
  int sendBufferSpace = -1;
  int capabilityErrors = 0;
  int conferenceMixedFrames = 0;
  int conferenceMixedContributorFrames = 0;
  int conferencePlcFrames = 0;
  int conferenceActiveSenders = 0;
  int conferenceSenderPlayedFrames = 0;
  int senderCount = 0;
  int adaptiveBitrateBps = 0;
  int adaptiveComplexity = 0;
  int adaptiveExpectedLossPct = 0;
  bool adaptiveFecEnabled = false;
  int adaptiveJitterTargetFrames = 0;
  double audioProcessEwmaMs = 0;
  int64_t txSeq = 0;
  int fecRecoveredFrames = 0;
  double rxLossPct = 0;
  double rxJitterMs = 0;
  int rxMaxBurstLoss = 0;
  int rxReorderedPackets = 0;
  bool opusEnabled = false;
  int opusTxFrames = 0;
  int pcmFallbackFrames = 0;
  int64_t initOpusMs = 0;
  int64_t initQuicMediaMs = 0;
  int audioSentTotal = 0;
  int videoSentTotal = 0;
  int64_t audioStarvationGapMaxMs = 0;
  int audioQueuePeakDepth = 0;
  int audioQueueCurrentDepth = 0;
  int videoQueuePeakDepth = 0;
  int videoQueueCurrentDepth = 0;
  int videoTxFrames = 0;
  int videoRxFrames = 0;
  int64_t fragmentsDropped = 0;
  QString audioProfileMode;
  // The conference senders' maps in the order they first sent; empty outside conference mode.
  Json senderStats = Json::array();

  // Also in the 5 s tick's map, not in the snapshot map.
  int captureCount = 0;
  int64_t captureBytes = 0;
  int audioSendEnqueueCount = 0;
  int videoSendEnqueueCount = 0;
  int64_t fragmentsCompleted = 0;
  bool outboundE2EE = false;
  bool inboundE2EE = false;
  bool jitterEnabled = false;
  bool conferenceAudioEngineEnabled = false;
  // The one-to-one jitter buffer's statistics; null without one.
  Json jitter;

  // The snapshot map, keys in the order its readers rely on; "senderStats" only when not empty.
  Json toJson() const;
  // The map of the 5 s tick: "senderStats" always, "jitter" only with a one-to-one buffer.
  Json toTickJson() const;
};

}  // namespace tamrix
