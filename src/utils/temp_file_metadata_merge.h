#pragma once

#include "core/json.h"

#include <optional>

namespace tamrix {

// What only the sending device knows about a file or voice message it uploaded (local paths,
// dimensions, the processed copy, the waveform), carried into the server's description of it when
// the server's copy of an outgoing message replaces the temporary row. Each answers a new map, or
// none when there is nothing to carry over; neither argument is changed.
std::optional<Json> mergeOutgoingFileMetadataForReconcile(const Json& existingFile, const Json& incomingFile);
std::optional<Json> mergeOutgoingAudioMetadataForReconcile(const Json& existingAudio, const Json& incomingAudio);

// None, a blank text, or a number of 0 and below.
bool _missingValue(const Json& value);
// Anything but a text that is not blank.
bool _missingString(const Json& value);

}  // namespace tamrix
