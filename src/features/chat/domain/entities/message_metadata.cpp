/*
 * Reads a message's metadata object into typed fields in a single pass. Each entry's key is looked
 * up in a fixed table, and a pointer to its value goes into the slot of that key. The fields are
 * then filled from the slots through small helpers that differ in how they treat null, blank text
 * and kinds of value. The slots point into the caller's JSON and are used only during the call,
 * while the nested JSON a result keeps is its own copy.
 */
#include "features/chat/domain/entities/message_metadata.h"

#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <array>
#include <vector>

namespace tamrix {
namespace {

// A present value: there and not null.
const Json* presentValue(const Json* value) { return value && !value->is_null() ? value : nullptr; }

// Takes text and integers only: " 42 " and 42 both give "42", while 42.0 and true give none.
std::optional<QString> idText(const Json* value) {
  value = presentValue(value);
  if (!value) return std::nullopt;
  std::optional<QString> text;
  if (value->is_string())
    text = toQString(value->get_ref<const std::string&>());
  else if (value->is_number_integer())
    text = QString::number(value->get<int64_t>());
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Unlike idText, this leaves the choice of accepted kinds to mapread::textForm and only trims its
// result. Blank text becomes none, which lets a caller fall back on another key.
std::optional<QString> trimmedMetadataText(const Json* value) {
  std::optional<QString> text = mapread::textForm(presentValue(value));
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Copies the object into shared storage, so the result outlives the JSON it was read from. An
// empty object still gives a non-null pointer, which tells it from a missing one.
std::shared_ptr<const Json> mapAt(const Json* value) {
  value = presentValue(value);
  if (!value || !value->is_object()) return nullptr;
  return std::make_shared<const Json>(*value);
}

bool sameJson(const std::shared_ptr<const Json>& a, const std::shared_ptr<const Json>& b) {
  // Equal pointers settle the matter without a deep compare, two nulls included; after this line,
  // a null against a value is unequal.
  if (a == b) return true;
  return a && b && *a == *b;
}

// The keys the reading looks at, each the index of its entry below.
enum Key : uint8_t {
  // The values run from 0 without gaps because they index both kKeyNames and the slots in parse.
  // kKeyCount has to stay last to equal the number of keys.
  kClientMessageId,
  kReplyTo,
  kSenderSlotId,
  kLinkedTaskId,
  kDecryptionPending,
  kDecryptionPendingCamel,
  kFile,
  kAudio,
  kFileId,
  kFileUrl,
  kFileUrlCamel,
  kFileDownloadUrl,
  kFileName,
  kFileMime,
  kLocalPath,
  kFileSize,
  kEncryptedPayload,
  kReplyMarkup,
  kMessageSubtype,
  kLinkedTaskOwnerHost,
  kTaskOwnerHost,
  kOwnerHost,
  kPendingServerReconcile,
  kPendingServerReconcileError,
  kKeyCount
};

// The order must match the enum above, so a new key goes in the same place in both. The array
// takes its size from kKeyCount, so a forgotten name still compiles and leaves an empty entry at
// the end.
constexpr std::string_view kKeyNames[kKeyCount] = {"client_message_id",
                                                   "reply_to",
                                                   "sender_slot_id",
                                                   "linked_task_id",
                                                   "decryption_pending",
                                                   "decryptionPending",
                                                   "file",
                                                   "audio",
                                                   "file_id",
                                                   "file_url",
                                                   "fileUrl",
                                                   "file_download_url",
                                                   "file_name",
                                                   "file_mime",
                                                   "local_path",
                                                   "file_size",
                                                   "encrypted_payload",
                                                   "reply_markup",
                                                   "message_subtype",
                                                   "linked_task_owner_host",
                                                   "task_owner_host",
                                                   "owner_host",
                                                   "pending_server_reconcile",
                                                   "pending_server_reconcile_error"};

// The keys by length: an entry of the metadata is told in a compare or two. Most metadata holds
// one or two entries, and asking it for each of the keys above, one by one, cost more than
// reading what it holds.
class KeyTable {
public:
  // Puts each key in the bucket of its name's length: "file_id" and "fileUrl" share bucket 7, so a
  // seven-letter key is compared with those two names alone.
  KeyTable() {
    for (uint8_t k = 0; k < kKeyCount; ++k) {
      const size_t n = kKeyNames[k].size();
      if (n >= _byLength.size()) _byLength.resize(n + 1);
      _byLength[n].push_back(static_cast<Key>(k));
    }
  }
  std::optional<Key> find(const std::string& key) const {
    // A key longer than the longest known name has no bucket and must be turned away before the
    // indexing below.
    if (key.size() >= _byLength.size()) return std::nullopt;
    for (const Key k : _byLength[key.size()]) {
      if (kKeyNames[k] == key) return k;
    }
    return std::nullopt;
  }

private:
  std::vector<std::vector<Key>> _byLength;
};

}  // namespace

MessageMetadata MessageMetadata::parse(const Json* metadata) {
  MessageMetadata out;
  if (!metadata || !metadata->is_object()) return out;
  // One walk over the entries; each key the reading knows keeps its first entry, null values
  // included (some keys count when they are there at all).
  static const KeyTable table;
  // The braces set each slot to null, which stands for a missing key from here on.
  std::array<const Json*, kKeyCount> at{};
  for (const auto& [key, value] : metadata->get_ref<const Json::object_t&>()) {
    if (const std::optional<Key> k = table.find(key); k && !at[*k]) at[*k] = &value;
  }
  // An entry holding null has a non-null slot but is not present: at[k] asks whether the key is
  // there, present(k) whether it has a value.
  const auto present = [&at](Key k) { return presentValue(at[k]); };
  // Only a JSON boolean counts, so 1 or "true" gives false here, whereas encrypted_payload goes
  // through safeBool.
  const auto isTrue = [&present](Key k) {
    const Json* v = present(k);
    return v && v->is_boolean() && v->get<bool>();
  };

  // Only the keys that are there are read: each field starts as none.
  if (at[kClientMessageId]) out.clientMessageId = idText(at[kClientMessageId]);
  if (at[kReplyTo]) out.replyTo = idText(at[kReplyTo]);
  if (at[kSenderSlotId]) out.senderSlotId = idText(at[kSenderSlotId]);
  // The raw slot is tested here and present() on the next line, so a linked_task_id of null gives
  // hasLinkedTask true with no linkedTaskId.
  out.hasLinkedTask = at[kLinkedTaskId] != nullptr;
  if (const Json* task = present(kLinkedTaskId)) out.linkedTaskId = safeInt(*task);
  out.decryptionPending = isTrue(kDecryptionPending) || isTrue(kDecryptionPendingCamel);

  if (at[kFile]) out.file = mapAt(at[kFile]);
  if (at[kAudio]) out.audio = mapAt(at[kAudio]);
  if (at[kFileId]) out.fileId = trimmedMetadataText(at[kFileId]);
  if (at[kFileUrl]) out.fileUrl = trimmedMetadataText(at[kFileUrl]);
  // The fallback depends on the trimmed result, not on the key: a blank file_url still lets
  // fileUrl fill the field. The owner host chain below differs, stopping at the first non-null
  // value.
  if (!out.fileUrl && at[kFileUrlCamel]) out.fileUrl = trimmedMetadataText(at[kFileUrlCamel]);
  if (at[kFileDownloadUrl]) out.fileDownloadUrl = trimmedMetadataText(at[kFileDownloadUrl]);
  if (at[kFileName]) out.fileName = trimmedMetadataText(at[kFileName]);
  if (at[kFileMime]) out.fileMime = trimmedMetadataText(at[kFileMime]);
  if (at[kLocalPath]) out.localPath = trimmedMetadataText(at[kLocalPath]);
  if (const Json* size = present(kFileSize)) out.fileSize = safeInt(*size);
  if (const Json* flag = present(kEncryptedPayload)) out.encryptedPayload = safeBool(*flag);
  // Copied whatever its kind, unlike file and audio, which mapAt keeps only when they are objects.
  if (const Json* markup = present(kReplyMarkup)) out.replyMarkup = std::make_shared<const Json>(*markup);
  if (const Json* subtype = present(kMessageSubtype)) out.messageSubtype = mapread::textForm(subtype);
  const Json* host = present(kLinkedTaskOwnerHost);
  if (!host) host = present(kTaskOwnerHost);
  if (!host) host = present(kOwnerHost);
  if (host) out.linkedTaskOwnerHost = mapread::textForm(host);
  // These test the raw slots, so an entry holding false sets the flag as well.
  out.awaitsServerReconcile = at[kPendingServerReconcile] || at[kPendingServerReconcileError];
  return out;
}

// Written out because a defaulted comparison would compare the shared_ptr members by address. A
// field added to the struct must be added here too, or readings that differ only in it count as
// equal.
bool MessageMetadata::operator==(const MessageMetadata& other) const {
  return clientMessageId == other.clientMessageId && replyTo == other.replyTo &&
         senderSlotId == other.senderSlotId && linkedTaskId == other.linkedTaskId &&
         hasLinkedTask == other.hasLinkedTask && decryptionPending == other.decryptionPending &&
         sameJson(file, other.file) && sameJson(audio, other.audio) && fileId == other.fileId &&
         fileUrl == other.fileUrl && fileDownloadUrl == other.fileDownloadUrl && fileName == other.fileName &&
         fileMime == other.fileMime && localPath == other.localPath && fileSize == other.fileSize &&
         encryptedPayload == other.encryptedPayload && sameJson(replyMarkup, other.replyMarkup) &&
         messageSubtype == other.messageSubtype && linkedTaskOwnerHost == other.linkedTaskOwnerHost &&
         awaitsServerReconcile == other.awaitsServerReconcile;
}

}  // namespace tamrix
