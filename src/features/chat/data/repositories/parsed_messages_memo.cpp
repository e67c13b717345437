/*
 * Turns a page of raw message maps into Message values plus the maps to cache, and remembers the
 * result under a digest of its input. A lookup builds the key first, returns the stored entry on a
 * hit, and otherwise maps the page and stores the outcome. Both uncached overloads run one
 * template, told apart by whether it may consume the maps. The key has to cover what mapping
 * reads: an input that shapes a message but is missing from the key would let an old result be
 * served after that input changed.
 */
#include "features/chat/data/repositories/parsed_messages_memo.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/data/repositories/message_map_rules.h"
#include "logging/logger.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tamrix {
namespace {

// The message keys whose change must give a new page key, besides the nested values below.
constexpr const char* kFingerprintKeys[] = {"id",
                                            "uuid",
                                            "client_message_id",
                                            "updated_at",
                                            "edited_at",
                                            "deleted_at",
                                            "created_at",
                                            "timestamp",
                                            "text",
                                            "content",
                                            "encrypted",
                                            "decrypted",
                                            "encrypted_text",
                                            "sender_id",
                                            "senderId",
                                            "user_id",
                                            "sender_name",
                                            "senderName",
                                            "sender_avatar_url",
                                            "senderAvatarUrl",
                                            "sender_slot_id",
                                            "senderSlotId",
                                            "is_mine",
                                            "isMine",
                                            "is_sent_by_me",
                                            "message_type",
                                            "type",
                                            "message_subtype",
                                            "status",
                                            "is_read",
                                            "is_delivered",
                                            "read_at",
                                            "delivered_at",
                                            "reply_to_message_id",
                                            "file_id",
                                            "file_name",
                                            "file_mime",
                                            "decryption_pending",
                                            "decryption_error",
                                            "linked_task_id",
                                            "linked_task_comment_id",
                                            "file",
                                            "audio",
                                            "reply_to_message",
                                            "reactions",
                                            "metadata",
                                            "sender"};

// The keys above by length: a key of a page's maps is told in a compare or two, where hashing
// each key of each map cost more than the digest of its value.
class FingerprintKeys {
public:
  // The views point at string literals, which live as long as the program. A key is filed under
  // its own length, so "id" lands in slot 2, and the outer vector grows until the longest key has
  // a slot.
  FingerprintKeys() {
    for (const char* key : kFingerprintKeys) {
      const std::string_view k(key);
      if (k.size() >= _byLength.size()) _byLength.resize(k.size() + 1);
      _byLength[k.size()].push_back(k);
    }
  }
  bool contains(const std::string& key) const {
    // A key longer than the listed ones has no slot, so this check must come before the indexing
    // below.
    if (key.size() >= _byLength.size()) return false;
    for (const std::string_view k : _byLength[key.size()]) {
      // Lengths already agree within a slot, so comparing the first letter rules out most
      // candidates before memcmp runs over the whole key.
      if (k[0] == key[0] && std::memcmp(k.data(), key.data(), k.size()) == 0) return true;
    }
    return false;
  }

private:
  std::vector<std::vector<std::string_view>> _byLength;
};

bool isFingerprintKey(const std::string& key) {
  // Built on the first call and reused afterwards; the language makes this initialisation
  // thread-safe.
  static const FingerprintKeys keys;
  return keys.contains(key);
}

// Two independent 64-bit lanes over 8-byte words: a page key of 128 bits. Re-showing a page must
// cost far less than mapping it, so the key is hashed from the values instead of written out.
class PageHasher {
public:
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      word(w);
      p += 8;
      size -= 8;
    }
    // The last 0 to 7 bytes go in zero-padded, with their count in the top byte, so trailing zero
    // bytes still change the result. Eleven bytes give one full word and then a tail of 3 bytes
    // marked with 3.
    uint64_t tail = 0;
    std::memcpy(&tail, p, size);
    word(tail ^ (uint64_t(size) << 56));
  }
  // The state carries over from word to word, so the order of the input matters. The
  // multiplications spread bits upwards only; the rotation in one lane and the shift in the other
  // bring high bits back down for the next word.
  void word(uint64_t w) {
    _a = std::rotl((_a ^ w) * 0x9E3779B97F4A7C15ull, 31);
    _b = (_b + w) * 0xC2B2AE3D27D4EB4Full;
    _b ^= _b >> 29;
  }
  void tag(char t) { word(static_cast<unsigned char>(t)); }
  // The length goes in ahead of the bytes so that neighbouring strings cannot run together: "ab"
  // then "c" differs from "a" then "bc".
  void text(const std::string& s) {
    tag('s');
    word(s.size());
    bytes(s.data(), s.size());
  }
  // Hashes a value recursively, marking its kind first, so an integer 1, a float 1.0 and the
  // string "1" give different input. Containers also put in their size, which keeps [[1],2] apart
  // from [[1,2]].
  void value(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        tag('n');
        break;
      case Json::value_t::boolean:
        // Needs no separate tag: both numbers lie above the ASCII range that the tag letters come
        // from.
        word(v.get<bool>() ? 0xB1 : 0xB0);
        break;
      case Json::value_t::number_integer:
        tag('i');
        word(static_cast<uint64_t>(v.get<int64_t>()));
        break;
      case Json::value_t::number_unsigned:
        tag('u');
        word(v.get<uint64_t>());
        break;
      case Json::value_t::number_float:
        tag('f');
        // The bit pattern is hashed, so 0.0 and -0.0 count as different values.
        word(std::bit_cast<uint64_t>(v.get<double>()));
        break;
      case Json::value_t::string:
        text(v.get_ref<const std::string&>());
        break;
      case Json::value_t::array:
        tag('a');
        word(v.size());
        for (const Json& item : v.get_ref<const Json::array_t&>()) value(item);
        break;
      case Json::value_t::object:
        tag('o');
        word(v.size());
        // Inside a nested object every entry takes part, nulls included, unlike the top level of a
        // message map in buildKey.
        for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
          text(key);
          value(item);
        }
        break;
      default:
        // Kinds without a case of their own are hashed as their dumped text; the replace handler
        // keeps invalid UTF-8 from throwing.
        text(v.dump(-1, ' ', false, Json::error_handler_t::replace));
        break;
    }
  }
  std::string hex() const {
    // Two lanes of 16 hex digits and the terminating zero.
    char out[33];
    std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(_a),
                  static_cast<unsigned long long>(_b));
    return out;
  }

private:
  uint64_t _a = 0x243F6A8885A308D3ull;
  uint64_t _b = 0x13198A2E03707344ull;
};

// Gives a null value for an absent key or a non-object, so callers need no check. The reference
// points into the map or at the shared static null, so it must not outlive the map.
const Json& field(const Json& map, const char* key) {
  static const Json kNull = nullptr;
  if (!map.is_object()) return kNull;
  auto it = map.find(key);
  return it == map.end() ? kNull : *it;
}

const Json& messagesMemoFirstOf(const Json& map, const char* a, const char* b) {
  const Json& v = field(map, a);
  return v.is_null() ? field(map, b) : v;
}

}  // namespace

// Uses a fresh hasher, so the digest depends on this value alone. It has a fixed 32 characters,
// which lets several be appended to one buffer without separators.
void ParsedMessagesMemo::appendFingerprint(std::string& buffer, const Json& value) {
  PageHasher h;
  h.value(value);
  buffer += h.hex();
}

// Feeds the context first and the maps after it into one hasher, so the order of these steps is
// part of the key. Reordering members or maps gives a different key even when their contents are
// the same.
std::string ParsedMessagesMemo::buildKey(const std::vector<Json>& maps, const MessageParseContext& c) {
  PageHasher h;
  h.word(static_cast<uint64_t>(c.chatId));
  h.word(static_cast<uint64_t>(c.currentUserId.value_or(-1)));
  h.text(toStd(c.baseUrl));
  h.value(c.currentUser);
  if (c.members.is_array()) {
    h.tag('m');
    for (const Json& m : c.members) {
      // An absent field is hashed as null instead of being skipped, so a member takes four values
      // in fixed positions and a missing name cannot be mistaken for a missing avatar.
      h.value(messagesMemoFirstOf(m, "id", "user_id"));
      h.value(messagesMemoFirstOf(m, "slot_id", "sender_slot_id"));
      h.value(messagesMemoFirstOf(m, "name", "display_name"));
      h.value(field(m, "avatar_url"));
    }
  }
  // Ends the member list, whose length is not hashed, before the page begins.
  h.tag('|');
  h.word(maps.size());
  for (const Json& map : maps) {
    h.tag('{');
    if (!map.is_object()) {
      // A map that is not an object has no keys to choose from, so it is hashed whole.
      h.value(map);
      continue;
    }
    // Only the values that mapping depends on take part; a null counts as absent.
    // The entries themselves, in their order, without the general iterator's checks on each step.
    for (const auto& [key, value] : map.get_ref<const Json::object_t&>()) {
      // A key that mapping starts to read must be added to kFingerprintKeys, or a change in it
      // would go unnoticed here.
      if (value.is_null() || !isFingerprintKey(key)) continue;
      h.text(key);
      h.value(value);
    }
  }
  return h.hex();
}

namespace {

// Maps every map of `maps`. A page the caller hands over (`Owned`) gives its maps to the result:
// each is normalised in place and moved, where a borrowed page is copied map by map.
template <bool Owned, typename Maps>
ParsedMessages mapPage(Maps& maps, const MessageParseContext& c) {
  ParsedMessages result;
  auto normalized = std::make_shared<std::vector<Json>>();
  normalized->reserve(maps.size());
  result.messages.reserve(static_cast<qsizetype>(maps.size()));
  for (auto& map : maps) {
    try {
      // Mapping comes first because normalising takes the finished message and, for an owned page,
      // alters the map that is read here.
      Message message = MessageMapper::fromMap(map, c.baseUrl, c.currentUser, c.currentUserId, c.members);
      if constexpr (Owned) {
        if (MessageMapRules::normalizeMessageForCacheInPlace(map, message)) ++result.normalizedCount;
        normalized->push_back(std::move(map));
      } else {
        auto n = MessageMapRules::normalizeMessageForCache(map, message);
        if (n.changed) ++result.normalizedCount;
        normalized->push_back(std::move(n.map));
      }
      // Skipped maps leave no gap in the messages, so after a failure an index into them no longer
      // matches the same index in the maps.
      result.messages.push_back(std::move(message));
    } catch (const std::exception& error) {
      // One malformed map must not cost the whole page: it is left out of the messages and kept
      // as it came in the maps, so writing the page back loses nothing.
      AppLogger::instance().w(
          QStringLiteral("⚠️ MessageMapper: сообщение пропущено (неверный формат)"),
          Json{{"chat_id", c.chatId}, {"message_key", toStd(MessageMapRules::messageKey(map).value_or(QString()))}},
          QString::fromUtf8(error.what()));
      if constexpr (Owned)
        normalized->push_back(std::move(map));
      else
        normalized->push_back(map);
    }
  }
  // From here on the maps are reachable through a pointer to const, which lets the memo and its
  // callers share one vector.
  result.normalizedMaps = std::move(normalized);
  return result;
}

}  // namespace

ParsedMessages ParsedMessagesMemo::parseUncached(const std::vector<Json>& maps, const MessageParseContext& c) {
  return mapPage<false>(maps, c);
}

ParsedMessages ParsedMessagesMemo::parseUncached(std::vector<Json>&& maps, const MessageParseContext& c) {
  // The named parameter is an lvalue, so the template binds to the caller's vector and moves its
  // elements out one by one.
  return mapPage<true>(maps, c);
}

ParsedMessages ParsedMessagesMemo::parse(const std::vector<Json>& maps, const MessageParseContext& context) {
  const std::string key = buildKey(maps, context);
  if (auto it = _entries.find(key); it != _entries.end()) return it->second;
  ParsedMessages result = parseUncached(maps, context);
  _store(key, result);
  return result;
}

ParsedMessages ParsedMessagesMemo::parse(std::vector<Json>&& maps, const MessageParseContext& context) {
  // The key must be built before the maps are moved from. On a hit nothing is moved and the
  // caller's page stays as it was.
  const std::string key = buildKey(maps, context);
  if (auto it = _entries.find(key); it != _entries.end()) return it->second;
  ParsedMessages result = parseUncached(std::move(maps), context);
  _store(key, result);
  return result;
}

// Keeps one place in the order list for each stored key. A hit in parse does not move a key, so
// age since first storing decides what goes, not recent use.
void ParsedMessagesMemo::_store(const std::string& key, const ParsedMessages& result) {
  if (auto it = _entries.find(key); it != _entries.end()) {
    it->second = result;  // keeps its place
    return;
  }
  // Room is made before inserting, so the 65th distinct page pushes out the first. The map entry
  // is erased while the front of the list still holds its key.
  if (_entries.size() >= kCapacity) {
    _entries.erase(_order.front());
    _order.pop_front();
  }
  _entries.emplace(key, result);
  _order.push_back(key);
}

}  // namespace tamrix
