#include "features/chat/domain/entities/message_metadata.h"

#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {
namespace {

std::optional<QString> idText(const Json& map, std::string_view key) {
  std::optional<QString> text = mapread::idTextAt(map, key);
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

std::optional<QString> trimmedMetadataText(const Json* value) {
  std::optional<QString> text = mapread::textForm(value);
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

std::shared_ptr<const Json> mapAt(const Json& map, std::string_view key) {
  const Json* value = mapread::present(map, key);
  if (!value || !value->is_object()) return nullptr;
  return std::make_shared<const Json>(*value);
}

bool sameJson(const std::shared_ptr<const Json>& a, const std::shared_ptr<const Json>& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

}  // namespace

MessageMetadata MessageMetadata::parse(const Json* metadata) {
  MessageMetadata out;
  if (!metadata || !metadata->is_object()) return out;
  const Json& map = *metadata;
  out.clientMessageId = idText(map, "client_message_id");
  out.replyTo = idText(map, "reply_to");
  out.senderSlotId = idText(map, "sender_slot_id");
  out.hasLinkedTask = map.contains("linked_task_id");
  if (const Json* task = mapread::present(map, "linked_task_id")) out.linkedTaskId = safeInt(*task);
  out.decryptionPending = mapread::isTrue(map, "decryption_pending") || mapread::isTrue(map, "decryptionPending");

  out.file = mapAt(map, "file");
  out.audio = mapAt(map, "audio");
  out.fileId = trimmedMetadataText(mapread::present(map, "file_id"));
  out.fileUrl = trimmedMetadataText(mapread::present(map, "file_url"));
  if (!out.fileUrl) out.fileUrl = trimmedMetadataText(mapread::present(map, "fileUrl"));
  out.fileDownloadUrl = trimmedMetadataText(mapread::present(map, "file_download_url"));
  out.fileName = trimmedMetadataText(mapread::present(map, "file_name"));
  out.fileMime = trimmedMetadataText(mapread::present(map, "file_mime"));
  out.localPath = trimmedMetadataText(mapread::present(map, "local_path"));
  if (const Json* size = mapread::present(map, "file_size")) out.fileSize = safeInt(*size);
  if (const Json* flag = mapread::present(map, "encrypted_payload")) out.encryptedPayload = safeBool(*flag);
  if (const Json* markup = mapread::present(map, "reply_markup")) out.replyMarkup = std::make_shared<const Json>(*markup);
  out.messageSubtype = mapread::textForm(mapread::present(map, "message_subtype"));
  out.linkedTaskOwnerHost =
      mapread::textForm(mapread::firstPresent(map, {"linked_task_owner_host", "task_owner_host", "owner_host"}));
  out.awaitsServerReconcile = map.contains("pending_server_reconcile") || map.contains("pending_server_reconcile_error");
  return out;
}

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
