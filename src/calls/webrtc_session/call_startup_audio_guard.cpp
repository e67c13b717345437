/*
 * Turns successive samples of a peer's inbound audio into start-up verdicts. Each call of evaluate
 * updates the state stored for that peer and builds its decision from it. Within a run rtpProgress
 * and audibleFrame go from false to true and never back, until reset drops the states. The two
 * queries read the same states, so they answer from the samples evaluated so far and give false
 * for a peer without any.
 */
#include "calls/webrtc_session/call_startup_audio_guard.h"

#include <cmath>

namespace tamrix {

StartupAudioProbeDecision CallStartupAudioGuard::evaluate(const QDateTime& now, int64_t peer,
                                                          const InboundAudioProbeSample& sample) {
  auto [it, created] = _states.try_emplace(peer);
  PeerState& state = it->second;
  if (created) {
    state.firstSeenAt = now;
    state.lastBytesReceived = sample.bytesReceived;
    state.lastPacketsReceived = sample.packetsReceived;
  }
  const bool hadRtp = state.rtpProgress;
  const bool hadAudio = state.audibleFrame;

  // Totals above 0 at the first sample are RTP already: the media may have started before the probe.
  const bool rtp = sample.bytesReceived > state.lastBytesReceived ||
                   sample.packetsReceived > state.lastPacketsReceived || sample.bytesReceived > 0 ||
                   sample.packetsReceived > 0;
  if (rtp) {
    if (!state.firstRtpAt) state.firstRtpAt = now;
    state.rtpProgress = true;
  }
  // A missing level reads as 0.0, which is silent. A level of 0.01 lies between kSilentLevel and
  // kAudibleLevel, so it can lead to the stall verdict but not to the fast silent one.
  const double level = sample.audioLevel.value_or(0.0);
  if (level >= kAudibleLevel) state.audibleFrame = true;
  state.lastBytesReceived = sample.bytesReceived;
  state.lastPacketsReceived = sample.packetsReceived;

  StartupAudioProbeDecision d;
  d.seenMs = state.firstSeenAt.msecsTo(now);
  // The count starts at the first RTP, not at the first sample: RTP first seen at 1000 ms and
  // still inaudible at 5000 ms gives 4000, which reaches kStall.
  if (rtp && !state.audibleFrame && state.firstRtpAt) d.stagnantMs = state.firstRtpAt->msecsTo(now);
  const bool stall = state.rtpProgress && !state.audibleFrame && d.stagnantMs >= kStall.count();
  // NaN compares false everywhere: a level that is not a number is never taken for silence.
  const bool fastSilentNow = state.rtpProgress && !state.audibleFrame && state.firstRtpAt &&
                             d.stagnantMs >= _fastSilentWindow.count() && !std::isnan(level) &&
                             level <= kSilentLevel && sample.bytesReceived >= kFastSilentMinBytes &&
                             sample.packetsReceived >= kFastSilentMinPackets;
  if (fastSilentNow && !state.fastSilentReported) {
    state.fastSilentReported = true;
    d.fastSilentRtp = true;
  }
  // Whichever of the two comes first asks for the recovery; the flag keeps the later one from
  // asking again.
  if (!state.softRecoveryStarted && (d.fastSilentRtp || stall)) {
    state.softRecoveryStarted = true;
    d.softRecovery = true;
  }
  if (!state.rtpProgress && state.firstSeenAt.msecsTo(now) >= _noRtp.count() && !state.noRtpReported) {
    state.noRtpReported = true;
    d.noInboundRtp = true;
  }
  if (stall && !state.oneWayReported) {
    state.oneWayReported = true;
    d.oneWayAudioSuspected = true;
  }
  d.hasRtp = state.rtpProgress;
  d.hasAudio = state.audibleFrame;
  d.firstRtp = state.rtpProgress && !hadRtp;
  d.firstAudio = state.audibleFrame && !hadAudio;
  d.playoutStallSuspected = d.oneWayAudioSuspected || d.fastSilentRtp;
  return d;
}

bool CallStartupAudioGuard::hasAudibleFrameForPeer(int64_t peer) const {
  const auto it = _states.find(peer);
  return it != _states.end() && it->second.audibleFrame;
}

bool CallStartupAudioGuard::hasRtpProgressForPeer(int64_t peer) const {
  const auto it = _states.find(peer);
  return it != _states.end() && it->second.rtpProgress;
}

}  // namespace tamrix
