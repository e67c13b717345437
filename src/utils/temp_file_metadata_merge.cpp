/*
 * Fills gaps in incoming metadata from the existing entry: a key is carried over only when the
 * incoming value fails that key's test and the existing one passes it. Work happens on a copy of
 * the incoming map, so its other keys stay as they came. A result is returned only if at least one
 * key was copied; two arguments that are not both maps give none.
 */
#include "utils/temp_file_metadata_merge.h"

namespace tamrix {
namespace {

// A missing key answers a shared null, so callers treat absent and null alike. Otherwise the
// reference points into the map and lives no longer than that entry.
const Json& valueOf(const Json& map, const char* key) {
  static const Json none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

bool positiveNumber(const Json& value) { return value.is_number() && value.get<double>() > 0; }

bool nonBlankText(const Json& value) {
  return value.is_string() && !toQString(value.get<std::string>()).trimmed().isEmpty();
}

}  // namespace

bool _missingValue(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return toQString(value.get<std::string>()).trimmed().isEmpty();
  if (value.is_number()) return value.get<double>() <= 0;
  // Booleans, lists and maps count as present, so an incoming processed_size of false would not be
  // replaced.
  return false;
}

bool _missingString(const Json& value) { return !nonBlankText(value); }

std::optional<Json> mergeOutgoingFileMetadataForReconcile(const Json& existingFile, const Json& incomingFile) {
  if (!existingFile.is_object() || !incomingFile.is_object()) return std::nullopt;
  Json result = incomingFile;
  const Json& base = existingFile;
  bool changed = false;
  for (const char* key : {"width", "height"}) {
    if (!positiveNumber(valueOf(result, key)) && positiveNumber(valueOf(base, key))) {
      // The test above has proved that the key exists in base, which the const operator[] requires
      // since it cannot insert. An incoming width of 0 with an existing 640 becomes 640.
      result[key] = base[key];
      changed = true;
    }
  }
  for (const char* key :
       {"local_path", "localPath", "processed_path", "processed_mime", "local_thumbnail_path", "thumbnail_path"}) {
    if (!nonBlankText(valueOf(result, key)) && nonBlankText(valueOf(base, key))) {
      result[key] = base[key];
      changed = true;
    }
  }
  if (_missingValue(valueOf(result, "processed_size")) && !_missingValue(valueOf(base, "processed_size"))) {
    result["processed_size"] = base["processed_size"];
    // This is the last key, so changed need not be set; keys copied earlier are already in result.
    return result;
  }
  if (changed) return result;
  return std::nullopt;
}

std::optional<Json> mergeOutgoingAudioMetadataForReconcile(const Json& existingAudio, const Json& incomingAudio) {
  if (!existingAudio.is_object() || !incomingAudio.is_object()) return std::nullopt;
  Json result = incomingAudio;
  const Json& base = existingAudio;
  bool changed = false;
  for (const char* key : {"local_path", "localPath"}) {
    if (!nonBlankText(valueOf(result, key)) && nonBlankText(valueOf(base, key))) {
      result[key] = base[key];
      changed = true;
    }
  }
  for (const char* key : {"duration_ms", "sample_rate"}) {
    if (_missingValue(valueOf(result, key)) && !_missingValue(valueOf(base, key))) {
      result[key] = base[key];
      changed = true;
    }
  }
  if (_missingString(valueOf(result, "codec")) && !_missingString(valueOf(base, "codec"))) {
    result["codec"] = base["codec"];
    changed = true;
  }
  // An absent, null or empty list gives way to a non-empty existing list. A waveform of another
  // kind, such as a text, is kept.
  const Json& waveform = valueOf(result, "waveform");
  const Json& baseWaveform = valueOf(base, "waveform");
  if ((waveform.is_null() || (waveform.is_array() && waveform.empty())) && baseWaveform.is_array() &&
      !baseWaveform.empty()) {
    result["waveform"] = baseWaveform;
    return result;
  }
  if (changed) return result;
  return std::nullopt;
}

}  // namespace tamrix
