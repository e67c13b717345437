#pragma once

#include "core/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::mapread {

// The entries of one JSON map, found by key without a scan. `tamrix::Json` keeps its maps in
// insertion order, so every lookup in one is a walk over its entries; a reader that asks one map
// for a hundred keys (a message map read into a `Message`) walks it once here instead and then
// finds each key in a small hash table. The map must outlive the index and stay unchanged.
class MapIndex {
public:
  // Anything that is no map indexes as an empty map.
  explicit MapIndex(const Json& map);
  MapIndex(const MapIndex&) = delete;
  MapIndex& operator=(const MapIndex&) = delete;

  const Json& map() const { return *_map; }
  bool isMap() const { return _map->is_object(); }
  // The value under `key`, null values included; nullptr when the map holds no such key.
  const Json* entry(std::string_view key) const {
    for (size_t i = hashKey(key) & _mask;; i = (i + 1) & _mask) {
      const Slot& slot = _slots[i];
      if (!slot.key) return nullptr;
      if (slot.key->size() == key.size() && std::memcmp(slot.key->data(), key.data(), key.size()) == 0)
        return slot.value;
    }
  }

private:
  struct Slot {
    const std::string* key;
    const Json* value;
  };
  // Message maps hold a few dozen keys: their table lives inside the index (only the part in use
  // is cleared).
  static constexpr size_t kInlineSlots = 128;

  // The length and the first and last eight bytes, mixed: keys of one map differ there (the
  // "sender_…" and "reply_to_…" families by their ends), and a hash over every byte of every key
  // asked for costs more than the scan it replaces. Keys that still meet are told apart by their
  // bytes in `entry`. Inline, so that the hash of a key written in the code is worked out when it
  // is compiled.
  static uint64_t hashKey(std::string_view key) {
    const size_t size = key.size();
    const uint64_t head = loadUpTo8(key.data(), size);
    const uint64_t tail = size > 8 ? loadUpTo8(key.data() + size - 8, 8) : 0;
    const uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ size) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
  }
  static uint64_t loadUpTo8(const char* data, size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, data, size < 8 ? size : 8);
    return value;
  }

  const Json* _map;
  Slot* _slots = nullptr;
  size_t _mask = 0;
  std::array<Slot, kInlineSlots> _inline;
  std::vector<Slot> _spill;
};

}  // namespace tamrix::mapread
