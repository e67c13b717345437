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
    // Most keys asked for are not in the map: a key whose length and end characters match none
    // of the map's is known missing before it is hashed.
    return _filter & filterBit(key) ? _find(key) : nullptr;
  }

private:
  struct Slot {
    const std::string* key;
    const Json* value;
    uint64_t hash;
  };
  // Message maps hold a few dozen keys: their table lives inside the index (only the part in use
  // is cleared).
  static constexpr size_t kInlineSlots = 128;

  const Json* _find(std::string_view key) const;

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
  // One of 64 bits, by the key's length and its first and last characters.
  static uint64_t filterBit(std::string_view key) {
    const size_t size = key.size();
    const uint32_t x = size ? uint32_t(size & 0xff) | uint32_t(static_cast<unsigned char>(key[0])) << 8 |
                                  uint32_t(static_cast<unsigned char>(key[size - 1])) << 16
                            : 0;
    return uint64_t(1) << ((x * 0x9E3779B1u) >> 26);
  }
  // Every byte of a key shorter than eight, in loads of fixed sizes: a copy of a length known only
  // at run time is a call into the C library, which cost more than the rest of the lookup.
  static uint64_t loadUpTo8(const char* data, size_t size) {
    if (size >= 8) {
      uint64_t value;
      std::memcpy(&value, data, 8);
      return value;
    }
    if (size >= 4) {
      uint32_t low, high;
      std::memcpy(&low, data, 4);
      std::memcpy(&high, data + size - 4, 4);
      return low | (uint64_t(high) << 32);
    }
    if (size == 0) return 0;
    const auto byte = [data](size_t i) { return uint64_t(static_cast<unsigned char>(data[i])); };
    return byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16);
  }

  const Json* _map;
  uint64_t _filter = 0;
  Slot* _slots = nullptr;
  size_t _mask = 0;
  std::array<Slot, kInlineSlots> _inline;
  std::vector<Slot> _spill;
};

}  // namespace tamrix::mapread
