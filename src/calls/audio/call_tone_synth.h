#pragma once

#include <QByteArray>

namespace tamrix {

// The call's sounds, made as PCM (48 kHz mono S16LE) instead of shipped as recordings: the
// ringback and ringtone cycle (425 Hz for 1 s, then 4 s of silence, looped by the player) and
// the connection cue (a 150 ms chirp rising from 600 to 1,200 Hz).
class CallToneSynth {
public:
  static constexpr int kSampleRate = 48000;
  static constexpr double kRingFrequency = 425.0;
  static constexpr int kRingOnMs = 1000;
  static constexpr int kRingOffMs = 4000;
  static constexpr int kCueMs = 150;
  static constexpr double kCueStartHz = 600.0;
  static constexpr double kCueEndHz = 1200.0;

  static QByteArray ringCycle();
  static QByteArray connectionCue();
};

}  // namespace tamrix
