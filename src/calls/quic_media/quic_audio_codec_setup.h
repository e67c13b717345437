#pragma once

#include "logging/leveled_logger.h"
#include "services/policy/audio_profile_policy.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace tamrix {

class AudioJitterBuffer;
class Clock;
class OpusCodecService;
class RemoteLoggerService;

namespace platform {
class Preferences;
}

// The Opus part of a QUIC media pipeline's start: which of Opus and the jitter buffer are used
// (local switches, overridden by the network policy), the audio profile pushed into the encoder,
// and the conference override (FEC on, expected loss at least 15 %, no DTX). The media service
// owns one for the life of the call; the values are also what its statistics report.
class QuicAudioCodecSetup {
public:
  struct Adaptive {
    bool jitterEnabled = true;
    int bitrateBps = 24000;
    int complexity = 8;
    int expectedLossPct = 5;
    bool fecEnabled = true;
    int jitterTargetFrames = 3;
    bool operator==(const Adaptive&) const = default;
  };

  struct Outcome {
    // Both codec instances are enabled and initialised.
    bool opusEnabled = false;
    // The one-to-one buffer: only with Opus ready, jitter on and outside conference mode.
    std::unique_ptr<AudioJitterBuffer> jitterBuffer;
  };

  QuicAudioCodecSetup(Clock& clock, RemoteLoggerService& remote);
  ~QuicAudioCodecSetup();

  // Copies the stored audio profile (or "clear_voice") into the adaptive values.
  void loadProfile(const platform::Preferences& preferences);
  // Resolves the switches, initialises both instances and applies the profile; times itself into
  // `initOpusMs`.
  Outcome initOpusAndJitter(OpusCodecService& encoding, OpusCodecService& decoding,
                            const platform::Preferences& preferences, bool conference);
  // Entering conference mode: FEC on and expected loss at least 15 %. Leaving it restores neither.
  void enterConferenceMode();
  // Pushes the adaptive values into the encoding instance, DTX only outside conference mode.
  void applyProfile(OpusCodecService& encoding, bool conference) const;

  static bool opusEnabled(const OpusCodecService& encoding, const OpusCodecService& decoding);

  const Adaptive& adaptive() const { return _adaptive; }
  const AudioProfilePolicy& profile() const { return _profile; }
  int64_t initOpusMs() const { return _initOpusMs; }

private:
  Clock& _clock;
  RemoteLoggerService& _remote;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};
  Adaptive _adaptive;
  AudioProfilePolicy _profile = AudioProfilePolicy::defaultProfile();
  int64_t _initOpusMs = 0;
};

}  // namespace tamrix
