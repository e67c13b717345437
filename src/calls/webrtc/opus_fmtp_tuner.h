#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// Rewrites the Opus a=fmtp parameters of every local description before it is set, so that each
// Opus payload carries the call's voice resilience profile: 10 ms minimum packet time, in-band
// FEC, DTX as the profile says, the profile's average bitrate and mono.
class OpusFmtpTuner {
public:
  struct Settings {
    bool inbandFec = true;
    bool dtx = true;
    int maxAverageBitrate = 24000;  // bps
    bool operator==(const Settings&) const = default;
  };
  using Params = std::vector<std::pair<QString, QString>>;

  const Settings& settings() const { return _settings; }

  // "critical": 24 kbps with DTX; "good": 64 kbps without; anything else 48 kbps without. A given
  // bitrate of at least 1 kbps wins over the profile's; the result stays within 12..128 kbps.
  void applyVoiceResilienceProfile(std::optional<int> maxBitrateKbps, const QString& profile);

  // The tuned SDP, or nullopt when tuning changes nothing (then nothing is logged either).
  std::optional<QString> tuneLocalDescription(const QString& sdp, const QString& label) const;
  QString tuneSdp(const QString& sdp) const;

  // "a;B=1; c = x" → [("a","1"), ("b","1"), ("c","x")]: names lower-cased, a bare flag reads "1",
  // a repeated name keeps its first place and its last value.
  static Params parseFmtpParams(const QString& text);

private:
  Params _wanted() const;
  Settings _settings;
};

}  // namespace tamrix
