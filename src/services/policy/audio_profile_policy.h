#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The call audio profile the server may push with its network policy: Opus bitrate bounds,
// encoder settings and jitter-buffer depths. Either one of the named presets or custom values.
struct AudioProfilePolicy {
  QString mode;
  int bitrateDefault = 0;
  int bitrateMin = 0;
  int bitrateMax = 0;
  int complexity = 0;
  bool fecEnabled = false;
  int expectedPacketLossPerc = 0;
  bool dtxEnabled = false;
  int jitterBufferTarget = 0;
  int jitterBufferMax = 0;

  static constexpr const char* kPrefKey = "calls_audio_profile_policy_v1";

  // The preset of that name ("classic", "optimal", "quality", "balanced", "resilient", "special",
  // "clear_voice"); nullopt for any other name.
  static std::optional<AudioProfilePolicy> preset(const QString& mode);
  // "clear_voice": used wherever no profile can be read.
  static AudioProfilePolicy defaultProfile();

  static AudioProfilePolicy fromJson(const std::optional<Json>& object);
  Json toJson() const;

  static AudioProfilePolicy loadFromPrefs(const platform::Preferences& prefs);
  static bool saveToPrefs(platform::Preferences& prefs, const AudioProfilePolicy& policy);

  bool operator==(const AudioProfilePolicy&) const = default;
};

}  // namespace tamrix
