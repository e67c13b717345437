/*
 * Packs a chat map into bytes and derives the facts that can then be read without unpacking. `set`
 * replaces the bytes, the source digest, the facts, the call flag and the presence mask in one go,
 * so none is left over from an earlier map. The facts come from the map as given, before any field
 * is dropped. Depth is measured before packing, because packing recurses.
 */
#include "features/chat_list/controllers/held_chat.h"

#include "features/chat_list/controllers/chat_list_event_reader.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QCryptographicHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace tamrix {

namespace {

// Whether `value` nests deeper than `limit` levels (a scalar is one level), found without
// recursion: no nesting a server sends exhausts the stack here.
bool nestsDeeperThan(const Json& value, int limit) {
  // The nodes still to visit wait here with their depths, so deep nesting grows this vector and
  // not the call stack.
  std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    // A map holding a list of numbers reaches depth 3: it is deeper than a limit of 2, but not of
    // 3.
    if (depth > limit) return true;
    if (node->is_object()) {
      for (const auto& field : node->get_ref<const Json::object_t&>()) pending.emplace_back(&field.second, depth + 1);
    } else if (node->is_array()) {
      for (const Json& item : node->get_ref<const Json::array_t&>()) pending.emplace_back(&item, depth + 1);
    }
  }
  return false;
}

}  // namespace

std::optional<int64_t> HeldChat::idOf(const Json& chat) {
  const Json* id = mapread::present(chat, "id");
  return id ? safeInt(*id) : std::nullopt;
}

bool HeldChat::nestsTooDeep(const Json& value) { return nestsDeeperThan(value, kMaxDepth); }

bool HeldChat::isDropped(const Json::object_t& fields, const std::string& key) {
  if (key == "encryption_policy") return true;
  if (key != "preferences") return false;
  // The key alone decides, whatever its value.
  return std::any_of(fields.begin(), fields.end(), [](const auto& field) { return field.first == "manual_unread"; });
}

std::string HeldChat::sourceDigest(const Json& serverChat) {
  const std::string packed = packJson(serverChat);
  const QByteArray digest =
      QCryptographicHash::hash(QByteArrayView(packed.data(), qsizetype(packed.size())), QCryptographicHash::Sha256);
  // Twelve bytes make exactly 16 base64 characters, with no padding.
  return digest.left(12).toBase64().toStdString();
}

void HeldChat::set(const Json& chat, bool keepSource) {
  _source.clear();
  if (chat.is_object()) {
    const Json::object_t& fields = chat.get_ref<const Json::object_t&>();
    // Measured once for the whole map, so the fields of an ordinary chat are not each walked
    // again.
    const bool deep = nestsDeeperThan(chat, kMaxDepth);
    _packed = packJsonFields(fields, [&fields, deep, keepSource](const std::string& key, const Json& value) {
      // A field's value sits one level below the map, so it may use 63 of the 64 levels.
      return isDropped(fields, key) || (!keepSource && key == kSourceKey) ||
             (deep && nestsDeeperThan(value, kMaxDepth - 1));
    });
    if (keepSource) {
      const auto source = chat.find(kSourceKey);
      if (source != chat.end() && source->is_string()) _source = source->get<std::string>();
    }
  } else {
    _packed = packJson(nestsDeeperThan(chat, kMaxDepth) ? Json() : chat);
  }
  _facts = Facts{};
  _facts.id = idOf(chat);
  _facts.archived = ChatListStore::parsedInstant(mapread::present(chat, "archived_at")).has_value();
  if (const Json* folder = mapread::present(chat, "folder_id")) _facts.folderId = safeInt(*folder);
  const Json* listed = mapread::present(chat, "members");
  // A missing list, a value that is not a list, and a list of none or one all count as few.
  _facts.fewMembers = !(listed && listed->is_array() && listed->size() > 1);
  if (_facts.fewMembers) _facts.ownTitle = mapread::textForm(mapread::present(chat, "title"));
  _callEntry = chat.is_object() && (chat.contains("active_call") || chat.contains("activeCall"));
  const Json* members = mapread::present(chat, "members");
  _presenceMask = members ? ChatListEventReader::presenceMask(*members) : 0;
}

Json HeldChat::map() const {
  // The bytes were made by `set`, so they always read back.
  std::optional<Json> chat = unpackJson(_packed);
  return chat ? std::move(*chat) : Json();
}

}  // namespace tamrix
