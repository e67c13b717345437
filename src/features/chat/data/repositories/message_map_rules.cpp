/*
 * Holds the rules for message rows kept as JSON maps: how a row is identified, ordered, compared,
 * merged and prepared for the cache. The merge rests on the others: it finds a row by its message
 * key or else by its client message id, uses the deep comparison to decide whether anything
 * changed, and ends by sorting. Preparing for the cache fills in sender fields from the mapped
 * message and strips the ownership flags. No state is kept between calls, and only the in-place
 * normalisation alters a caller's map.
 */
#include "features/chat/data/repositories/message_map_rules.h"

#include "utils/map_readers.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace tamrix {

using namespace mapread;

namespace {

std::optional<QString> uuidText(const Json& map) { return textForm(present(map, "uuid")); }

// The sender's slot from the message's metadata: from the reading it was mapped with when that is
// still its metadata's, with no copy of the whole reading made for one field.
std::optional<QString> senderSlotOf(const Message& message) {
  if (message.metadataReading && message.metadataReading->source == message.metadata)
    return message.metadataReading->fields.senderSlotId;
  return message.meta().senderSlotId;
}

}  // namespace

// The order of the names matters: a row with both an id and a uuid is known by its id. An empty
// text counts as no key, otherwise unrelated rows would all meet under "".
std::optional<QString> MessageMapRules::messageKey(const Json& map) {
  auto key = textForm(firstPresent(map, {"id", "message_id", "uuid"}));
  if (!key || key->isEmpty()) return std::nullopt;
  return key;
}

// The metadata is searched only when neither top-level spelling is found. A top-level value that
// is blank after trimming gives no id and does not fall back to the metadata.
std::optional<QString> MessageMapRules::normalizedClientMessageId(const Json& map) {
  const Json* v = firstPresent(map, {"client_message_id", "clientMessageId"});
  if (!v) {
    if (const Json* meta = present(map, "metadata"); meta && meta->is_object()) v = present(*meta, "client_message_id");
  }
  auto text = textForm(v);
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Rows without a time come before those with one, then the earlier time comes first. Equal times
// are settled by comparing keys as text, so "10" comes before "9". sortedMessageMaps repeats this
// order in its own comparison, and the two must be changed together.
int MessageMapRules::compareMessageMaps(const Json& a, const Json& b) {
  const auto ta = shownMessageTimeMs(a);
  const auto tb = shownMessageTimeMs(b);
  if (ta && !tb) return 1;
  if (!ta && tb) return -1;
  if (ta && tb && *ta != *tb) return *ta < *tb ? -1 : 1;
  return messageKey(a).value_or(QString()).compare(messageKey(b).value_or(QString()));
}

std::vector<Json> MessageMapRules::sortedMessageMaps(std::vector<Json> maps) {
  // Times are read once per map, not once per comparison; keys only for maps whose times meet,
  // which in a page read in time order is hardly any.
  struct Keyed {
    std::optional<int64_t> time;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(maps.size());
  for (size_t i = 0; i < maps.size(); ++i) keyed.push_back({shownMessageTimeMs(maps[i]), i});
  // Sized once and not grown afterwards, so the references keyOf returns stay valid while two of
  // them are compared. Each key is worked out on first use and then kept.
  std::vector<std::optional<QString>> keys(maps.size());
  const auto keyOf = [&](size_t i) -> const QString& {
    if (!keys[i]) keys[i] = messageKey(maps[i]).value_or(QString());
    return *keys[i];
  };
  const auto before = [&](const Keyed& x, const Keyed& y) {
    if (x.time.has_value() != y.time.has_value()) return !x.time.has_value();
    if (x.time && *x.time != *y.time) return *x.time < *y.time;
    return keyOf(x.index) < keyOf(y.index);
  };
  // Input already in order is returned without moving a single map.
  if (std::is_sorted(keyed.begin(), keyed.end(), before)) return maps;
  // Only the small time and index pairs are shuffled during the sort; each map is then moved once.
  // Rows equal in both time and key keep their given order.
  std::stable_sort(keyed.begin(), keyed.end(), before);
  std::vector<Json> out;
  out.reserve(maps.size());
  for (const Keyed& k : keyed) out.push_back(std::move(maps[k.index]));
  return out;
}

bool MessageMapRules::deepCollectionEquals(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    // Two integers are compared as integers, because a double cannot tell large ids apart beyond
    // 2^53. A mixed pair is compared as doubles, so 1 equals 1.0 at any depth.
    if (a.is_number_integer() && b.is_number_integer()) return a == b;
    return a.get<double>() == b.get<double>();
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal sizes, finding each key of one object in the other is enough; no second pass is
    // needed.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !deepCollectionEquals(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!deepCollectionEquals(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Incoming fields are laid over the stored row, and fields the incoming copy lacks are kept. Rows
// without a key are skipped on both sides, so they are missing from the result. "changed" lists
// the rows added or updated, in the order they were handled.
MessageMapRules::MergeResult MessageMapRules::mergeMessageMaps(const std::vector<Json>& existing,
                                                               const std::vector<Json>& incoming) {
  // Rows keep their first-seen order in `order`; a key that leaves the index leaves a hole.
  std::unordered_map<QString, size_t> keyIndex;
  // Leads from a client message id to the key its row is stored under, so that a sent message
  // coming back with a new key still finds its local row.
  std::unordered_map<QString, QString> clientIndex;
  std::vector<std::optional<Json>> rows;
  rows.reserve(existing.size() + incoming.size());
  auto setRow = [&](const QString& key, Json row) {
    if (auto it = keyIndex.find(key); it != keyIndex.end()) {
      rows[it->second] = std::move(row);
    } else {
      keyIndex.emplace(key, rows.size());
      rows.emplace_back(std::move(row));
    }
  };
  auto dropKey = [&](const QString& key) {
    if (auto it = keyIndex.find(key); it != keyIndex.end()) {
      // The slot is emptied and the key erased together, so a key found in keyIndex points at a
      // filled slot, which the lookups below dereference without checking.
      rows[it->second].reset();
      keyIndex.erase(it);
    }
  };
  for (const Json& map : existing) {
    auto key = messageKey(map);
    if (!key) continue;
    setRow(*key, map);
    if (auto cmid = normalizedClientMessageId(map)) clientIndex[*cmid] = *key;
  }

  MergeResult result;
  static const Json kNull = nullptr;
  for (const Json& in : incoming) {
    auto key = messageKey(in);
    if (!key) continue;
    auto cmid = normalizedClientMessageId(in);
    const Json* match = nullptr;
    QString matchedKey = *key;
    if (auto it = keyIndex.find(*key); it != keyIndex.end()) {
      match = &*rows[it->second];
    } else if (cmid) {
      if (auto c = clientIndex.find(*cmid); c != clientIndex.end()) {
        matchedKey = c->second;
        // The client index can still name a key that was dropped; then there is no match and the
        // incoming row is added as new.
        if (auto it = keyIndex.find(matchedKey); it != keyIndex.end()) match = &*rows[it->second];
      }
    }
    if (!match) {
      setRow(*key, in);
      if (cmid) clientIndex[*cmid] = *key;
      result.changed.push_back(in);
      ++result.added;
      continue;
    }
    bool differs = false;
    for (auto it = in.begin(); it != in.end() && !differs; ++it) {
      auto old = match->find(it.key());
      // A field missing from the stored row is compared as null, so an incoming null for it is no
      // change. Fields only the stored row has are not looked at.
      differs = !deepCollectionEquals(it.value(), old == match->end() ? kNull : *old);
    }
    if (differs) {
      Json row = *match;
      for (auto it = in.begin(); it != in.end(); ++it) row[it.key()] = it.value();
      // Read and delivered marks do not go back: once the stored row has one under either
      // spelling, both spellings are set to true, whatever the incoming copy says.
      auto sticky = [&](const char* a, const char* b) {
        if (isTrue(*match, a) || isTrue(*match, b)) {
          row[a] = true;
          row[b] = true;
        }
      };
      sticky("is_read", "isRead");
      sticky("is_delivered", "isDelivered");
      const auto oldUuid = uuidText(*match);
      const auto newUuid = uuidText(row);
      // True when a locally made row is being replaced by the server's copy. The local time is
      // carried over so that the message does not jump to another place in the list when it is
      // confirmed.
      if (oldUuid && oldUuid->startsWith(QLatin1String("temp-")) && newUuid &&
          !newUuid->startsWith(QLatin1String("temp-"))) {
        if (const Json* t = firstPresent(*match, {"timestamp", "created_at", "createdAt"})) {
          const Json carried = *t;
          row["timestamp"] = carried;
          if (!present(row, "created_at")) row["created_at"] = carried;
        }
        // The server's copy confirms what the temporary row was still drawing as in flight.
        for (const char* key : {"file", "audio"}) {
          // A file or audio object that came with the incoming copy is taken as sent; only one
          // carried over from the local row is touched up.
          if (!row.contains(key) || !row[key].is_object() || present(in, key)) continue;
          Json& upload = row[key];
          if (upload.contains("uploading")) upload["uploading"] = false;
          if (upload.contains("upload_progress")) upload["upload_progress"] = 1.0;
          if (upload.contains("pipeline_stage")) upload["pipeline_stage"] = "sent";
          upload.erase("upload_error");
        }
        if (!present(in, "send_status") && present(row, "send_status")) row["send_status"] = "sent";
        for (const char* key : {"is_sent", "isSent"}) {
          if (!present(in, key) && present(row, key)) row[key] = true;
        }
      }
      // The old key goes before the row is stored under the new one, otherwise the message would
      // appear twice.
      if (matchedKey != *key) dropKey(matchedKey);
      result.changed.push_back(row);
      if (auto rowCmid = normalizedClientMessageId(row))
        clientIndex[*rowCmid] = *key;
      else if (cmid)
        clientIndex[*cmid] = *key;
      setRow(*key, std::move(row));
      // Nothing differs but the key. For example, a row stored under id "7" is matched through its
      // client id by a copy that has only uuid "u1": the content stays and the row is filed under
      // "u1".
      ++result.updated;
    } else if (matchedKey != *key) {
      Json moved = *match;
      dropKey(matchedKey);
      result.changed.push_back(moved);
      if (cmid) clientIndex[*cmid] = *key;
      setRow(*key, std::move(moved));
      ++result.updated;
    }
  }
  std::vector<Json> merged;
  merged.reserve(keyIndex.size());
  for (auto& row : rows) {
    // Skips the slots emptied by dropKey.
    if (row) merged.push_back(std::move(*row));
  }
  result.merged = sortedMessageMaps(std::move(merged));
  return result;
}

MessageMapRules::NormalizedMessage MessageMapRules::normalizeMessageForCache(const Json& map, const Message& message) {
  Json copy = map;
  const bool changed = normalizeMessageForCacheInPlace(copy, message);
  return {std::move(copy), changed};
}

// Returns whether the map was altered, so a caller can tell if it needs writing back. Sender
// fields are only filled in where missing; a value already in the map is not overwritten.
bool MessageMapRules::normalizeMessageForCacheInPlace(Json& map, const Message& message) {
  // Nearly every map read back from the cache is already as the cache keeps it: it is looked at
  // first and changed only when something is to change.
  const bool senderId = !firstPresent(map, {"sender_id", "senderId"}) && message.senderId >= 1;
  const bool senderName =
      !firstPresent(map, {"sender_name", "senderName"}) && message.senderName && !message.senderName->isEmpty();
  const bool senderAvatar = !firstPresent(map, {"sender_avatar_url", "senderAvatarUrl"}) && message.senderAvatarUrl &&
                            !message.senderAvatarUrl->isEmpty();
  std::optional<QString> senderSlot;
  if (!firstPresent(map, {"sender_slot_id", "senderSlotId"})) senderSlot = senderSlotOf(message);
  // Ownership is decided again each time a map is read, never cached.
  bool ownership = false;
  for (const char* key : {"is_mine", "isMine"}) {
    auto it = map.find(key);
    // A null ownership flag alone is no reason to change the map, but it is erased along with the
    // rest once something else is.
    if (it != map.end() && !it->is_null()) ownership = true;
  }
  if (!senderId && !senderName && !senderAvatar && !senderSlot && !ownership) return false;
  if (senderId) map["sender_id"] = message.senderId;
  if (senderName) map["sender_name"] = toStd(*message.senderName);
  if (senderAvatar) map["sender_avatar_url"] = toStd(*message.senderAvatarUrl);
  if (senderSlot) map["sender_slot_id"] = toStd(*senderSlot);
  for (const char* key : {"is_mine", "isMine"}) {
    if (auto it = map.find(key); it != map.end()) map.erase(it);
  }
  return true;
}

// Swaps whole rows by key and keeps the order of maps. A replacement matching no row is ignored,
// not added, and of several with one key the last wins.
std::vector<Json> MessageMapRules::replaceNormalizedMessages(const std::vector<Json>& maps,
                                                             const std::vector<Json>& replacements) {
  if (replacements.empty()) return maps;
  // Holds pointers into replacements, which stays unchanged for the length of the call, so rows
  // are copied only into the result.
  std::unordered_map<QString, const Json*> index;
  for (const Json& r : replacements) {
    if (auto key = messageKey(r)) index[*key] = &r;
  }
  if (index.empty()) return maps;
  std::vector<Json> out;
  out.reserve(maps.size());
  for (const Json& map : maps) {
    auto key = messageKey(map);
    auto it = key ? index.find(*key) : index.end();
    out.push_back(it != index.end() ? *it->second : map);
  }
  return out;
}

}  // namespace tamrix
