/*
 * Turns realtime event JSON into chat messages and presences, and lays a presence over a chat's
 * member array. Nothing is kept between calls. A presence is first tested with `mayName` against
 * the mask `presenceMask` made from the members; only a hit is worth the exact comparison in
 * `membersWithPresence`. Mask and comparison read a member through the same two helpers, so a key
 * or normalisation changed in one place alone would let the mask rule out members that do match.
 */
#include "features/chat_list/controllers/chat_list_event_reader.h"

#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QHash>

#include <initializer_list>

namespace tamrix {
namespace {

// The first key present decides: when its value gives no integer, the later keys are not tried.
std::optional<int64_t> intOf(const Json& map, std::initializer_list<const char*> keys) {
  const Json* v = mapread::firstPresent(map, keys);
  return v ? safeInt(*v) : std::nullopt;
}

std::optional<QString> text(const Json& map, std::initializer_list<const char*> keys) {
  return mapread::textForm(mapread::firstPresent(map, keys));
}

// Two of 64 bits, from a mixed hash: ids next to each other land far apart.
uint64_t bitsOf(uint64_t hash) {
  hash += 0x9E3779B97F4A7C15ULL;
  hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ULL;
  hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBULL;
  hash ^= hash >> 31;
  // The low six bits pick one bit and the next six another: a mixed hash ending in 0x0C5 sets bits
  // 5 and 3, which is 0x28. When both picks agree a single bit is set, so the result is never 0.
  return (uint64_t{1} << (hash & 63)) | (uint64_t{1} << ((hash >> 6) & 63));
}

uint64_t idBits(int64_t userId) { return bitsOf(static_cast<uint64_t>(userId)); }

// A slot's bits are apart from an id's of the same hash.
uint64_t slotBits(const QString& slot) { return bitsOf(~static_cast<uint64_t>(qHash(slot))); }

std::optional<int64_t> memberIdOf(const Json& member) { return intOf(member, {"user_id", "id", "userId"}); }

// Trimmed and upper-cased exactly as `presenceOf` does it, because slots are then compared and
// hashed as plain text.
QString memberSlotOf(const Json& member) {
  return text(member, {"slot_id", "slotId"}).value_or(QString()).trimmed().toUpper();
}

}  // namespace

// The result refers into `event` and must not outlive it.
const Json& ChatListEventReader::payloadOf(const Json& event) {
  return mapread::present(event, "data") && event["data"].is_object() ? event["data"] : event;
}

Json ChatListEventReader::fieldsOf(const Json& event) {
  Json fields = payloadOf(event);
  if (const Json* inner = mapread::present(fields, "data"); inner && inner->is_object()) {
    // Copied first, since the loop writes into the very object `inner` points into. A payload
    // {"a":1,"data":{"a":2}} comes out with "a" as 2.
    const Json nested = *inner;
    for (const auto& [key, value] : nested.items()) fields[key] = value;
  }
  return fields;
}

std::optional<int64_t> ChatListEventReader::chatIdOf(const Json& event, const Json& fields) {
  if (std::optional<int64_t> chatId = mapread::intAt(event, {"chatId", "chat_id"})) return chatId;
  return mapread::intAt(fields, {"chatId", "chat_id"});
}

std::optional<ChatListEventReader::NewMessage> ChatListEventReader::newMessageOf(const Json& event) {
  const Json& payload = payloadOf(event);
  // An event without a type counts as a chat message.
  if (text(payload, {"type"}).value_or(QStringLiteral("chat_message")) != QLatin1String("chat_message"))
    return std::nullopt;
  const std::optional<int64_t> chatId = intOf(payload, {"chatId", "chat_id"});
  if (!chatId) return std::nullopt;
  const Json* nested = mapread::present(payload, "message");
  return NewMessage{*chatId, nested && nested->is_object() ? *nested : payload};
}

std::optional<ChatListEventReader::Presence> ChatListEventReader::presenceOf(const Json& event) {
  Presence out;
  out.userId = intOf(event, {"user_id", "userId", "linked_user_id"});
  out.slot = text(event, {"slot_id", "slotId"}).value_or(QString()).trimmed().toUpper();
  // `online` stays empty when the event has neither key, which leaves the members' flags alone;
  // with both keys, one being true is enough.
  if (mapread::has(event, "is_online") || mapread::has(event, "isOnline"))
    out.online = mapread::isTrue(event, "is_online") || mapread::isTrue(event, "isOnline");
  if (const Json* lastSeen = mapread::firstPresent(event, {"last_seen_at", "lastSeenAt"})) out.lastSeen = *lastSeen;
  if (!out.userId && out.slot.isEmpty()) return std::nullopt;
  return out;
}

std::optional<Json> ChatListEventReader::membersWithPresence(const Json& members, const Presence& presence) {
  if (!members.is_array() || members.empty()) return std::nullopt;
  Json rebuilt = Json::array();
  bool changed = false;
  for (const Json& member : members) {
    if (!member.is_object()) {
      // Kept as it stands, so the array keeps its length and order.
      rebuilt.push_back(member);
      continue;
    }
    Json m = member;
    const std::optional<int64_t> memberId = memberIdOf(m);
    const QString memberSlot = memberSlotOf(m);
    // The check that `presence.userId` is set matters: two empty optionals compare equal, and a
    // member without an id would match a presence that names only a slot.
    const bool matches =
        (presence.userId && memberId == presence.userId) || (!presence.slot.isEmpty() && memberSlot == presence.slot);
    if (matches) {
      if (presence.online) {
        // A missing `is_online` differs from any known value; a missing `isOnline` does not.
        const Json* a = mapread::present(m, "is_online");
        const Json* b = mapread::present(m, "isOnline");
        const bool aDiffers = !a || !a->is_boolean() || a->get<bool>() != *presence.online;
        const bool bDiffers = b && (!b->is_boolean() || b->get<bool>() != *presence.online);
        if (aDiffers || bDiffers) {
          m["is_online"] = *presence.online;
          changed = true;
        }
      }
      const Json* lastSeen = presence.lastSeen ? &*presence.lastSeen : nullptr;
      const std::optional<QString> seen = mapread::textForm(lastSeen);
      // A last-seen value that is missing or has no text never replaces the stored one, and an
      // equal one does not count as a change.
      if (lastSeen && seen && !seen->isEmpty() && m.value("last_seen_at", Json()) != *lastSeen) {
        m["last_seen_at"] = *lastSeen;
        changed = true;
      }
      // A member matched by user id learns its slot here, so a later presence that names only the
      // slot finds it too.
      if (!mapread::present(m, "slot_id") && !mapread::present(m, "slotId") && !presence.slot.isEmpty()) {
        m["slot_id"] = toStd(presence.slot);
        changed = true;
      }
    }
    rebuilt.push_back(std::move(m));
  }
  if (!changed) return std::nullopt;
  return rebuilt;
}

uint64_t ChatListEventReader::presenceMask(const Json& members) {
  if (!members.is_array()) return 0;
  uint64_t mask = 0;
  for (const Json& member : members) {
    if (!member.is_object()) continue;
    if (const std::optional<int64_t> memberId = memberIdOf(member)) mask |= idBits(*memberId);
    if (const QString slot = memberSlotOf(member); !slot.isEmpty()) mask |= slotBits(slot);
  }
  return mask;
}

// True means only "perhaps", as the bits may come from different members. With the mask 0x28, an
// id with bits 3 and 9 (0x208) shares just bit 3 and is ruled out. A mask of 0 rules out
// everybody.
bool ChatListEventReader::mayName(uint64_t mask, const Presence& presence) {
  if (presence.userId && (mask & idBits(*presence.userId)) == idBits(*presence.userId)) return true;
  return !presence.slot.isEmpty() && (mask & slotBits(presence.slot)) == slotBits(presence.slot);
}

}  // namespace tamrix
