#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace tamrix {

// One reading of one peer's inbound audio: cumulative bytes and packets, and the level the
// statistics report (0 silence, 1 full scale; none counts as 0).
struct InboundAudioProbeSample {
  int64_t bytesReceived = 0;
  int64_t packetsReceived = 0;
  std::optional<double> audioLevel;
};

// What one evaluation of a peer found; the one-time verdicts fire once per peer and guard run.
struct StartupAudioProbeDecision {
  bool hasRtp = false;
  bool hasAudio = false;
  bool firstRtp = false;
  bool firstAudio = false;
  bool oneWayAudioSuspected = false;
  bool playoutStallSuspected = false;
  bool softRecovery = false;
  bool fastSilentRtp = false;
  bool noInboundRtp = false;
  int64_t stagnantMs = 0;  // since the peer's first RTP while nothing audible came; 0 otherwise
  int64_t seenMs = 0;      // since this guard run first evaluated the peer
};

// The start-up judgement of each remote peer's inbound audio: whether RTP arrives, whether it is
// audible, and when silence or its absence has lasted long enough to suspect one-way audio, a
// stalled playout or no media at all. A flag is set before anything is reported, so passes that
// interleave still report each verdict once.
class CallStartupAudioGuard {
public:
  static constexpr std::chrono::milliseconds kStall{4000};
  static constexpr std::chrono::milliseconds kNoRtp{2000};
  static constexpr double kAudibleLevel = 0.02;
  static constexpr double kSilentLevel = 0.005;
  static constexpr int64_t kFastSilentMinBytes = 512;
  static constexpr int64_t kFastSilentMinPackets = 8;

  explicit CallStartupAudioGuard(std::chrono::milliseconds fastSilentWindow) : _fastSilentWindow(fastSilentWindow) {}

  // How long a peer first seen may send no RTP before it counts as sending none (`kNoRtp`).
  void setNoRtp(std::chrono::milliseconds noRtp) { _noRtp = noRtp; }

  StartupAudioProbeDecision evaluate(const QDateTime& now, int64_t peer, const InboundAudioProbeSample& sample);
  void reset() { _states.clear(); }
  bool hasAudibleFrameForPeer(int64_t peer) const;
  bool hasRtpProgressForPeer(int64_t peer) const;

private:
  struct PeerState {
    QDateTime firstSeenAt;
    int64_t lastBytesReceived = 0;
    int64_t lastPacketsReceived = 0;
    std::optional<QDateTime> firstRtpAt;
    bool rtpProgress = false;
    bool audibleFrame = false;
    bool oneWayReported = false;
    bool softRecoveryStarted = false;
    bool fastSilentReported = false;
    bool noRtpReported = false;
  };

  std::chrono::milliseconds _fastSilentWindow;
  std::chrono::milliseconds _noRtp = kNoRtp;
  std::map<int64_t, PeerState> _states;
};

}  // namespace tamrix
