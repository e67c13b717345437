#pragma once

#include "core/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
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
  const Json* entry(std::string_view key) const;

private:
  struct Slot {
    const std::string* key;
    const Json* value;
  };
  // Message maps hold a few dozen keys: their table lives inside the index (only the part in use
  // is cleared).
  static constexpr size_t kInlineSlots = 128;

  static uint64_t hashKey(std::string_view key);

  const Json* _map;
  Slot* _slots = nullptr;
  size_t _mask = 0;
  std::array<Slot, kInlineSlots> _inline;
  std::vector<Slot> _spill;
};

}  // namespace tamrix::mapread
