/*
 * Turns one snapshot of media counters and settings into two JSON maps, one for on-demand reads
 * and one for the periodic tick. Both conversions copy the struct field by field under literal key
 * names, so a new field reaches a reader only once a line is added to the conversion that reader
 * uses. The two overlap almost completely: the tick adds capture, enqueue, encryption and jitter
 * values among others, while the audio profile mode is in the on-demand map alone. Neither
 * conversion changes or resets a counter, so both can run repeatedly and in any order.
 */
#include "calls/quic_call/quic_media_stats.h"

#include "core/json.h"

namespace tamrix {

Json QuicMediaStats::toJson() const {
  Json m = Json::object();
  m["txBytes"] = txBytes;
  m["rxBytes"] = rxBytes;
  m["sendErrors"] = sendErrors;
  m["txCount"] = txCount;
  m["rxCount"] = rxCount;
  m["rxDatagrams"] = rxDatagrams;
  m["playbackWrites"] = playbackWrites;
  m["invalidDatagrams"] = invalidDatagrams;
  m["pingFrames"] = pingFrames;
  m["sendAttempts"] = sendAttempts;
  m["queuedFrames"] = queuedFrames;
  // This and sendBufferSpace start at -1 and are written even then, so a reader has to take -1 as
  // "no value set" and not as a size.
  m["maxDatagramSize"] = maxDatagramSize;
  m["sendBufferSpace"] = sendBufferSpace;
  m["capabilityErrors"] = capabilityErrors;
  m["conferenceMixedFrames"] = conferenceMixedFrames;
  m["conferenceMixedContributorFrames"] = conferenceMixedContributorFrames;
  m["conferencePlcFrames"] = conferencePlcFrames;
  m["conferenceActiveSenders"] = conferenceActiveSenders;
  m["conferenceSenderPlayedFrames"] = conferenceSenderPlayedFrames;
  m["senderCount"] = senderCount;
  m["adaptiveBitrateBps"] = adaptiveBitrateBps;
  m["adaptiveComplexity"] = adaptiveComplexity;
  m["adaptiveExpectedLossPct"] = adaptiveExpectedLossPct;
  m["adaptiveFecEnabled"] = adaptiveFecEnabled;
  m["adaptiveJitterTargetFrames"] = adaptiveJitterTargetFrames;
  m["audioProcessEwmaMs"] = audioProcessEwmaMs;
  m["txSeq"] = txSeq;
  m["fecRecoveredFrames"] = fecRecoveredFrames;
  m["rxLossPct"] = rxLossPct;
  m["rxJitterMs"] = rxJitterMs;
  m["rxMaxBurstLoss"] = rxMaxBurstLoss;
  m["rxReorderedPackets"] = rxReorderedPackets;
  m["opusEnabled"] = opusEnabled;
  m["opusTxFrames"] = opusTxFrames;
  m["pcmFallbackFrames"] = pcmFallbackFrames;
  m["initOpusMs"] = initOpusMs;
  m["initQuicMediaMs"] = initQuicMediaMs;
  m["audioSentTotal"] = audioSentTotal;
  m["videoSentTotal"] = videoSentTotal;
  m["audioStarvationGapMaxMs"] = audioStarvationGapMaxMs;
  m["audioQueuePeakDepth"] = audioQueuePeakDepth;
  m["audioQueueCurrentDepth"] = audioQueueCurrentDepth;
  m["videoQueuePeakDepth"] = videoQueuePeakDepth;
  m["videoQueueCurrentDepth"] = videoQueueCurrentDepth;
  m["videoTxFrames"] = videoTxFrames;
  m["videoRxFrames"] = videoRxFrames;
  m["fragmentsDropped"] = fragmentsDropped;
  // The mode is a QString and has to become a std::string before Json can hold it; an unset mode
  // gives an empty string, not a missing key.
  m["audioProfileMode"] = toStd(audioProfileMode);
  // Readers of this map have to allow for the key being absent, unlike readers of the tick.
  if (!senderStats.empty()) m["senderStats"] = senderStats;
  return m;
}

Json QuicMediaStats::toTickJson() const {
  Json m = Json::object();
  m["captureCount"] = captureCount;
  m["captureBytes"] = captureBytes;
  m["txCount"] = txCount;
  m["rxCount"] = rxCount;
  m["txBytes"] = txBytes;
  m["rxBytes"] = rxBytes;
  m["rxDatagrams"] = rxDatagrams;
  m["playbackWrites"] = playbackWrites;
  m["invalidDatagrams"] = invalidDatagrams;
  m["pingFrames"] = pingFrames;
  m["sendAttempts"] = sendAttempts;
  m["sendErrors"] = sendErrors;
  m["queuedFrames"] = queuedFrames;
  m["maxDatagramSize"] = maxDatagramSize;
  m["sendBufferSpace"] = sendBufferSpace;
  m["capabilityErrors"] = capabilityErrors;
  m["videoTxFrames"] = videoTxFrames;
  m["videoRxFrames"] = videoRxFrames;
  m["audioSendEnqueueCount"] = audioSendEnqueueCount;
  m["videoSendEnqueueCount"] = videoSendEnqueueCount;
  m["audioSentTotal"] = audioSentTotal;
  m["videoSentTotal"] = videoSentTotal;
  m["audioQueuePeakDepth"] = audioQueuePeakDepth;
  m["videoQueuePeakDepth"] = videoQueuePeakDepth;
  m["audioQueueCurrentDepth"] = audioQueueCurrentDepth;
  m["videoQueueCurrentDepth"] = videoQueueCurrentDepth;
  m["audioStarvationGapMaxMs"] = audioStarvationGapMaxMs;
  m["initOpusMs"] = initOpusMs;
  m["initQuicMediaMs"] = initQuicMediaMs;
  m["fragmentsCompleted"] = fragmentsCompleted;
  m["fragmentsDropped"] = fragmentsDropped;
  // True only when both directions are encrypted: outbound true with inbound false gives false
  // here, and the two keys that follow tell which direction is lacking.
  m["e2eEncryption"] = outboundE2EE && inboundE2EE;
  m["outboundE2EE"] = outboundE2EE;
  m["inboundE2EE"] = inboundE2EE;
  m["opusEnabled"] = opusEnabled;
  m["opusTxFrames"] = opusTxFrames;
  m["pcmFallbackFrames"] = pcmFallbackFrames;
  m["fecRecoveredFrames"] = fecRecoveredFrames;
  m["jitterEnabled"] = jitterEnabled;
  m["conferenceAudioEngineEnabled"] = conferenceAudioEngineEnabled;
  m["conferenceMixedFrames"] = conferenceMixedFrames;
  m["conferenceMixedContributorFrames"] = conferenceMixedContributorFrames;
  m["conferencePlcFrames"] = conferencePlcFrames;
  m["conferenceActiveSenders"] = conferenceActiveSenders;
  m["conferenceSenderPlayedFrames"] = conferenceSenderPlayedFrames;
  m["senderCount"] = senderCount;
  m["adaptiveBitrateBps"] = adaptiveBitrateBps;
  m["adaptiveComplexity"] = adaptiveComplexity;
  m["adaptiveExpectedLossPct"] = adaptiveExpectedLossPct;
  m["adaptiveFecEnabled"] = adaptiveFecEnabled;
  m["adaptiveJitterTargetFrames"] = adaptiveJitterTargetFrames;
  m["audioProcessEwmaMs"] = audioProcessEwmaMs;
  // An empty array is written as it is, so a consumer of the tick can loop over it without first
  // testing for the key.
  m["senderStats"] = senderStats;
  m["txSeq"] = txSeq;
  m["rxLossPct"] = rxLossPct;
  m["rxJitterMs"] = rxJitterMs;
  m["rxMaxBurstLoss"] = rxMaxBurstLoss;
  m["rxReorderedPackets"] = rxReorderedPackets;
  // Only null, the field's default, suppresses the key; an empty object would still be written.
  if (!jitter.is_null()) m["jitter"] = jitter;
  return m;
}

}  // namespace tamrix
