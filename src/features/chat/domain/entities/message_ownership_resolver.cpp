/*
 * Decides whether a message belongs to the signed-in user, for a mapped Message and for raw JSON.
 * Each try form returns at the first sign it can judge, so a later sign never overrules an earlier
 * one. The map form first gathers the sender's id and slot from several key spellings and a nested
 * sender object, then weighs them.
 */
#include "features/chat/domain/entities/message_ownership_resolver.h"

#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {
namespace {

using mapread::present;

QString normalizedSlot(const std::optional<QString>& slot) { return slot ? slot->trimmed().toUpper() : QString(); }

bool knownUser(std::optional<int64_t> id) { return id && *id >= 1; }

}  // namespace

std::optional<bool> MessageOwnershipResolver::tryIsMine(const Message& message,
                                                        const std::optional<QString>& currentSlotId,
                                                        std::optional<int64_t> currentUserId) {
  // With both ids known the answer is final: sender 7 against user 9 gives false even when isMine
  // is set.
  if (knownUser(currentUserId) && message.senderId >= 1) return message.senderId == *currentUserId;
  const QString current = normalizedSlot(currentSlotId);
  // MessageMetadata::parse has already trimmed this slot, so only its case is folded.
  const QString sender = message.meta().senderSlotId.value_or(QString()).toUpper();
  if (!current.isEmpty() && !sender.isEmpty()) return current == sender;
  // An id of 0 is enough here, while the map form also wants a client-side id.
  if (message.senderId == 0 && knownUser(currentUserId)) return true;
  return message.isMine;
}

bool MessageOwnershipResolver::isMine(const Message& message, const std::optional<QString>& currentSlotId,
                                      std::optional<int64_t> currentUserId) {
  return tryIsMine(message, currentSlotId, currentUserId).value_or(false);
}

std::optional<bool> MessageOwnershipResolver::tryIsMineMap(const Json& map, const std::optional<QString>& currentSlotId,
                                                           std::optional<int64_t> currentUserId) {
  if (!map.is_object()) return std::nullopt;
  const Json* senderValue = present(map, "sender");
  const Json* sender = senderValue && senderValue->is_object() ? senderValue : nullptr;

  std::optional<int64_t> senderId;
  for (const char* key : {"senderId", "sender_id", "user_id", "userId"}) {
    if (const Json* v = present(map, key)) {
      // The assignment is the condition: a value safeInt cannot read sends the loop on to the next
      // spelling, but a 0 ends the search, as the optional is tested and not the number.
      if ((senderId = safeInt(*v))) break;
    }
  }
  if (!senderId && sender) {
    for (const char* key : {"id", "user_id", "userId"}) {
      if (const Json* v = present(*sender, key)) {
        if ((senderId = safeInt(*v))) break;
      }
    }
  }
  const Json* slotValue = mapread::firstPresent(map, {"sender_slot_id", "senderSlotId"});
  // The nested sender is asked only when the top level yields no slot value.
  if (!slotValue && sender) slotValue = mapread::firstPresent(*sender, {"slot_id", "slotId"});
  const QString senderSlot = mapread::textOr(slotValue).trimmed().toUpper();

  if (knownUser(currentUserId) && senderId && *senderId >= 1) return *senderId == *currentUserId;
  const QString current = normalizedSlot(currentSlotId);
  if (!current.isEmpty() && !senderSlot.isEmpty()) return current == senderSlot;
  // The id must have been read as 0; a missing one skips this step and leaves the decision to the
  // flag.
  if (senderId && *senderId == 0 && knownUser(currentUserId)) {
    if (!mapread::textOr(mapread::firstPresent(map, {"client_message_id", "clientMessageId"})).trimmed().isEmpty())
      return true;
    if (mapread::textOr(mapread::firstPresent(map, {"uuid", "id"})).trimmed().startsWith(QStringLiteral("temp-")))
      return true;
  }
  const Json* flag = mapread::firstPresent(map, {"is_mine", "isMine", "is_sent_by_me"});
  if (!flag) return std::nullopt;
  if (flag->is_boolean()) return flag->get<bool>();
  // Text counts in any case and with outer blanks, so " True " gives true; other text, such as
  // "yes", stays undecided rather than false.
  if (flag->is_string()) {
    const QString text = toQString(flag->get<std::string>()).trimmed().toLower();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return std::nullopt;
}

bool MessageOwnershipResolver::isMineMap(const Json& map, const std::optional<QString>& currentSlotId,
                                         std::optional<int64_t> currentUserId) {
  return tryIsMineMap(map, currentSlotId, currentUserId).value_or(false);
}

}  // namespace tamrix
