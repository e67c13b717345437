#include "utils/map_index.h"

#include <algorithm>
#include <bit>

namespace tamrix::mapread {

MapIndex::MapIndex(const Json& map) : _map(&map) {
  const size_t count = map.is_object() ? map.size() : 0;
  // At most half full, so that a key the map lacks (most of those asked for) ends at an empty slot
  // within a probe or two.
  const size_t capacity = std::bit_ceil(std::max<size_t>(count * 2, 16));
  if (capacity <= kInlineSlots) {
    _slots = _inline.data();
    std::fill_n(_slots, capacity, Slot{nullptr, nullptr, 0});
  } else {
    _spill.assign(capacity, Slot{nullptr, nullptr, 0});
    _slots = _spill.data();
  }
  _mask = capacity - 1;
  if (!count) return;
  for (const auto& [key, value] : map.get_ref<const Json::object_t&>()) {
    const uint64_t hash = hashKey(key);
    size_t i = hash & _mask;
    while (_slots[i].key) i = (i + 1) & _mask;
    _slots[i] = Slot{&key, &value, hash};
    _filter |= filterBit(key);
  }
}

const Json* MapIndex::_find(std::string_view key) const {
  const uint64_t hash = hashKey(key);
  for (size_t i = hash & _mask;; i = (i + 1) & _mask) {
    const Slot& slot = _slots[i];
    if (!slot.key) return nullptr;
    // The whole hash first: a key the map lacks that meets another in the table is told apart
    // without comparing their bytes.
    if (slot.hash == hash && slot.key->size() == key.size() &&
        std::memcmp(slot.key->data(), key.data(), key.size()) == 0)
      return slot.value;
  }
}

}  // namespace tamrix::mapread
