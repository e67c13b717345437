#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

namespace tamrix {

// What the voice view reads of a message: the message flattened into the map the voice model is
// made from, and how far its upload has come.
struct VoiceMessageMap {
  // The metadata, then `id` (uuid, else the numeric id; always replacing the metadata's), the
  // message's own fields where the metadata has none, the first attachment as `audio.url` (or as
  // `file_url`), and the trimmed decryption error.
  static Json build(const Message& message);
  // `upload_progress` (else `uploadProgress`) of the metadata's `audio` map, clamped to 0..1.
  static double uploadProgress(const Message& message);
  // Sending, or its audio still uploading.
  static bool isSending(const Message& message);
};

}  // namespace tamrix
