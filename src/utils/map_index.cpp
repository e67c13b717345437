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
    std::fill_n(_slots, capacity, Slot{nullptr, nullptr});
  } else {
    _spill.assign(capacity, Slot{nullptr, nullptr});
    _slots = _spill.data();
  }
  _mask = capacity - 1;
  if (!count) return;
  for (const auto& [key, value] : map.get_ref<const Json::object_t&>()) {
    size_t i = hashKey(key) & _mask;
    while (_slots[i].key) i = (i + 1) & _mask;
    _slots[i] = Slot{&key, &value};
  }
}

}  // namespace tamrix::mapread
