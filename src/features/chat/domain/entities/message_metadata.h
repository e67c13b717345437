#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// The entries of a message's metadata the client acts on, read once where the message is mapped.
// The JSON itself stays on the message for what goes back to the server and the cache.
//
// Ids (`client_message_id`, `reply_to`, `sender_slot_id`) come as text or as integers: both give
// the trimmed text, and blank text, other kinds, null or a missing key give nullopt.
struct MessageMetadata {
  std::optional<QString> clientMessageId;
  std::optional<QString> replyTo;
  std::optional<QString> senderSlotId;
  // The task a note links to: a lenient integer (`safeInt`); nullopt when missing or no integer.
  std::optional<int64_t> linkedTaskId;
  // Whether the key is there at all (null included): task cards keep their per-row state by it.
  bool hasLinkedTask = false;
  // `decryption_pending` or `decryptionPending` set to JSON true.
  bool decryptionPending = false;

  // The reading of `metadata`; a null pointer or a value that is no object reads as empty.
  static MessageMetadata parse(const Json* metadata);

  bool operator==(const MessageMetadata&) const = default;
};

}  // namespace tamrix
