#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <memory>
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

  // The `file` and `audio` maps, when they are maps (empty ones included); shared, so copying a
  // reading copies no JSON.
  std::shared_ptr<const Json> file;
  std::shared_ptr<const Json> audio;
  // The flat file entries older rows carry beside or instead of the `file` map: the trimmed text
  // form of `file_id`, `file_url` (else `fileUrl`), `file_download_url`, `file_name`, `file_mime`
  // and `local_path`; blank text and null are none.
  std::optional<QString> fileId;
  std::optional<QString> fileUrl;
  std::optional<QString> fileDownloadUrl;
  std::optional<QString> fileName;
  std::optional<QString> fileMime;
  std::optional<QString> localPath;
  // `file_size`, a lenient integer.
  std::optional<int64_t> fileSize;
  // `encrypted_payload`, a lenient flag (`safeBool`).
  bool encryptedPayload = false;
  // A bot's `reply_markup`, any value but null.
  std::shared_ptr<const Json> replyMarkup;
  // `message_subtype` as its text form, untrimmed; null is none.
  std::optional<QString> messageSubtype;
  // The server of the linked task: the text form of the first of `linked_task_owner_host`,
  // `task_owner_host` and `owner_host` that is there and not null, even a blank one (it still wins).
  std::optional<QString> linkedTaskOwnerHost;
  // `pending_server_reconcile` or `pending_server_reconcile_error` is there (null included): the
  // row waits for the server's copy after an ambiguous send.
  bool awaitsServerReconcile = false;

  // The reading of `metadata`; a null pointer or a value that is no object reads as empty.
  static MessageMetadata parse(const Json* metadata);

  // The maps compare by content.
  bool operator==(const MessageMetadata& other) const;
};

}  // namespace tamrix
