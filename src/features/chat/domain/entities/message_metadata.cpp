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
  return out;
}

}  // namespace tamrix
