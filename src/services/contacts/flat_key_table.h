#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tamrix {

// An open-addressing map from 64-bit keys to small values, for the lookups of thousands of slot
// ids and user ids the contact lists make: its slots lie in one flat array, so that a lookup costs
// one cache line instead of the walk to a separately allocated node. Grows at half load. `kEmpty`
// marks a free slot and is never stored as a value.
template <typename V, V kEmpty>
class FlatKeyTable {
public:
  static constexpr V kNone = kEmpty;

  // The value under `key`, put there now as `value` when there was none.
  V& emplace(uint64_t key, V value) {
    if ((_count + 1) * 2 > _entries.size()) _grow();
    size_t at = _slot(key);
    while (_entries[at].value != kEmpty) {
      if (_entries[at].key == key) return _entries[at].value;
      at = (at + 1) & (_entries.size() - 1);
    }
    _entries[at] = {key, value};
    ++_count;
    return _entries[at].value;
  }
  // Room for `count` keys without growing.
  void reserve(size_t count) {
    if (count * 2 <= _entries.size()) return;
    std::vector<Entry> old = std::exchange(_entries, {});
    size_t size = 64;
    while (size < count * 2) size *= 2;
    _entries.assign(size, Entry{});
    _shift = 64 - std::countr_zero(size);
    _count = 0;
    for (const Entry& entry : old)
      if (entry.value != kEmpty) emplace(entry.key, entry.value);
  }
  V find(uint64_t key) const {
    if (_entries.empty()) return kEmpty;
    size_t at = _slot(key);
    while (_entries[at].value != kEmpty) {
      if (_entries[at].key == key) return _entries[at].value;
      at = (at + 1) & (_entries.size() - 1);
    }
    return kEmpty;
  }
  size_t size() const { return _count; }

private:
  // Key and value side by side: a probe reads one cache line.
  struct Entry {
    uint64_t key = 0;
    V value = kEmpty;
  };
  size_t _slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> _shift); }
  void _grow() { reserve(_entries.empty() ? 32 : _entries.size()); }
  std::vector<Entry> _entries;
  size_t _count = 0;
  int _shift = 64;
};

}  // namespace tamrix
