/*
 * Turns a JSON audio profile, pushed or stored, into a complete set of encoder and jitter-buffer
 * values. The mode decides the path: a preset name picks a row of the built-in table, "custom"
 * reads each value with its own fallback and range, and anything else ends at the default profile.
 * Saving writes the same JSON shape that loading reads, so stored text passes through the same
 * checks as a pushed profile.
 */
#include "services/policy/audio_profile_policy.h"

#include "platform/preferences.h"

#include <algorithm>

namespace tamrix {
namespace {

// Integer parse of a member's text form: optional sign and decimal digits, white space around
// ignored. Numbers written with a fraction ("7.5", "7.0") and other kinds do not parse.
std::optional<int64_t> parseIntText(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  std::string text;
  if (value->is_string())
    text = value->get<std::string>();
  else if (value->is_number_integer())
    return value->get<int64_t>();
  else
    return std::nullopt;
  const auto begin = text.find_first_not_of(" \t\r\n");
  const auto end = text.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::nullopt;
  text = text.substr(begin, end - begin + 1);
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  try {
    // The digits are already checked, so what can still throw is a number too large for 64 bits.
    // It counts as unreadable and gets the caller's fallback, not the upper bound: for
    // "bitrateDefault", "200000" becomes 128000 but "99999999999999999999" becomes 32000.
    return std::stoll(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int clampInt(const Json& custom, const char* key, int fallback, int lo, int hi) {
  // The key is looked up first because indexing a const Json with a missing key is undefined.
  const Json* v = custom.contains(key) ? &custom[key] : nullptr;
  const int64_t parsed = parseIntText(v).value_or(fallback);
  // Clamped while still 64 bits wide, so a huge value is bounded before it is narrowed to int.
  return static_cast<int>(std::clamp<int64_t>(parsed, lo, hi));
}

bool strictTrue(const Json& custom, const char* key) {
  // Only a JSON true counts; the text "true" or the number 1 leaves the setting off.
  return custom.contains(key) && custom[key].is_boolean() && custom[key].get<bool>();
}

AudioProfilePolicy make(const char* mode, int def, int min, int max, int complexity, bool fec, int loss, bool dtx,
                        int target, int jbMax) {
  return AudioProfilePolicy{mode, def, min, max, complexity, fec, loss, dtx, target, jbMax};
}

}  // namespace

std::optional<AudioProfilePolicy> AudioProfilePolicy::preset(const QString& mode) {
  static const AudioProfilePolicy presets[] = {
      make("classic", 64000, 12000, 80000, 10, true, 10, false, 4, 16),
      make("optimal", 40000, 12000, 64000, 6, true, 3, false, 2, 10),
      make("quality", 48000, 32000, 48000, 5, true, 3, false, 2, 7),
      make("balanced", 32000, 24000, 48000, 6, true, 5, true, 2, 12),
      make("resilient", 16000, 12000, 32000, 4, true, 15, true, 5, 10),
      make("special", 48000, 12000, 80000, 8, true, 5, false, 6, 24),
      make("clear_voice", 32000, 16000, 64000, 4, true, 5, false, 3, 14),
  };
  for (const auto& p : presets) {
    // Names match exactly, including case.
    if (p.mode == mode) return p;
  }
  return std::nullopt;
}

// Dereferenced without a check, so the "clear_voice" row must stay in the table.
AudioProfilePolicy AudioProfilePolicy::defaultProfile() { return *preset("clear_voice"); }

AudioProfilePolicy AudioProfilePolicy::fromJson(const std::optional<Json>& object) {
  if (!object || !object->is_object()) return defaultProfile();
  // "auto" is not a preset, so an object without a mode gets the default profile.
  QString mode = "auto";
  if (auto it = object->find("mode"); it != object->end()) {
    mode = it->is_string() ? toQString(it->get<std::string>()) : QString::fromUtf8(dumpJson(*it));
  }
  if (mode != "custom") return preset(mode).value_or(defaultProfile());
  const Json empty = Json::object();
  // A missing or malformed "custom" still gives a custom profile, made of fallbacks alone. Its
  // numbers equal those of "balanced", but FEC and DTX are off.
  const Json& custom = object->contains("custom") && (*object)["custom"].is_object() ? (*object)["custom"] : empty;
  AudioProfilePolicy p;
  p.mode = "custom";
  p.bitrateDefault = clampInt(custom, "bitrateDefault", 32000, 6000, 128000);
  p.bitrateMin = clampInt(custom, "bitrateMin", 24000, 6000, 128000);
  p.bitrateMax = clampInt(custom, "bitrateMax", 48000, 8000, 128000);
  p.complexity = clampInt(custom, "complexity", 6, 0, 10);
  p.fecEnabled = strictTrue(custom, "fecEnabled");
  p.expectedPacketLossPerc = clampInt(custom, "expectedPacketLossPerc", 5, 0, 100);
  p.dtxEnabled = strictTrue(custom, "dtxEnabled");
  p.jitterBufferTarget = clampInt(custom, "jitterBufferTarget", 2, 1, 20);
  p.jitterBufferMax = clampInt(custom, "jitterBufferMax", 12, 2, 30);
  return p;
}

Json AudioProfilePolicy::toJson() const {
  // The values are written for presets too, yet `fromJson` ignores them unless the mode is
  // "custom". A stored "optimal" therefore takes its numbers from the current table, not from the
  // saved text.
  Json custom = Json::object();
  custom["bitrateDefault"] = bitrateDefault;
  custom["bitrateMin"] = bitrateMin;
  custom["bitrateMax"] = bitrateMax;
  custom["complexity"] = complexity;
  custom["fecEnabled"] = fecEnabled;
  custom["expectedPacketLossPerc"] = expectedPacketLossPerc;
  custom["dtxEnabled"] = dtxEnabled;
  custom["jitterBufferTarget"] = jitterBufferTarget;
  custom["jitterBufferMax"] = jitterBufferMax;
  Json out = Json::object();
  out["mode"] = mode.toStdString();
  out["custom"] = std::move(custom);
  return out;
}

AudioProfilePolicy AudioProfilePolicy::loadFromPrefs(const platform::Preferences& prefs) {
  const auto text = prefs.getString(kPrefKey);
  if (!text || text->isEmpty()) return defaultProfile();
  const auto json = parseJson(text->toUtf8());
  if (!json || !json->is_object()) return defaultProfile();
  return fromJson(*json);
}

bool AudioProfilePolicy::saveToPrefs(platform::Preferences& prefs, const AudioProfilePolicy& policy) {
  return prefs.setString(kPrefKey, QString::fromUtf8(dumpJson(policy.toJson())));
}

}  // namespace tamrix
