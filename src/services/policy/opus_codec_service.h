#pragma once

namespace tamrix {

namespace platform {
class Preferences;
}

// The two codec choices of QUIC call audio, read when its pipeline is set up: Opus (else raw PCM)
// and the playback jitter buffer. Both are on when unset.
class OpusCodecService {
public:
  static constexpr const char* kOpusEnabledKey = "calls_opus_codec_enabled";
  static constexpr const char* kJitterBufferEnabledKey = "calls_jitter_buffer_enabled";

  static void setOpusEnabledInPrefs(platform::Preferences& preferences, bool enabled);
  static void setJitterBufferEnabledInPrefs(platform::Preferences& preferences, bool enabled);
  static bool opusEnabled(const platform::Preferences& preferences);
  static bool jitterBufferEnabled(const platform::Preferences& preferences);
};

}  // namespace tamrix
