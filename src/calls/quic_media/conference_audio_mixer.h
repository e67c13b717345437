#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace tamrix {

// Mixes the frames the conference playback tick took from the remote senders (at most one per
// sender) into one frame: only frames loud enough to be speech pass (an RMS gate with hysteresis:
// -62 dBFS while idle, -68 dBFS while speech plays), the three loudest are summed and scaled by
// 1/sqrt(n) so voices do not clip, the first frame after silence fades in over 160 samples and the
// last frame is ramped down once when everyone falls silent, so speech starts and stops without a
// click. Frames are 16-bit little-endian mono PCM of any length.
class ConferenceAudioMixer {
public:
  static constexpr double kIdleGateDbfs = -62.0;
  static constexpr double kActiveGateDbfs = -68.0;
  static constexpr int kMaxContributors = 3;
  static constexpr int kFadeInSamples = 160;
  static constexpr int kDefaultFrameSamples = 960;

  // The frame to play this tick, or nothing when there is nothing to play.
  std::optional<QByteArray> mixFrames(const std::vector<QByteArray>& frames);
  void reset();

  bool active() const { return _active; }

  // The level of 16-bit samples in dBFS; minus infinity for none or all zero.
  static double rmsDbfs(const int16_t* samples, qsizetype count);

private:
  std::optional<QByteArray> _rampDownOrNull();

  bool _active = false;
  qsizetype _lastOutputSamples = kDefaultFrameSamples;
  QByteArray _lastOutput;  // the last frame a mix handed out; shared, not copied
};

}  // namespace tamrix
