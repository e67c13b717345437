#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::platform {

// The stored texts of a box's values not read yet, by key, in the order of `QString`'s `<` (the
// order of the box's parsed values, which a box's key listing merges with these).
//
// A box holds one key per chat in several places (a sync time, a sync mark, an unread count), and
// most of those values are never read in a run. Held as a map of strings, each cost about 190
// bytes for a value of a dozen: a tree node, the key's own block and the text. Here the keys and
// the texts live in buffers of their own, and each entry is 16 bytes of offsets beside them. Keys
// in Latin-1 (all the store's own) are kept a byte a character, any other in UTF-16.
//
// Removing or replacing an entry leaves its bytes in the buffers until the dead entries outnumber
// the live ones, or dead text outweighs live text; the buffers are then written again without
// them.
class BoxTexts {
public:
  size_t size() const { return _live; }
  bool empty() const { return _live == 0; }
  bool contains(QStringView key) const { return _slotOf(key).has_value(); }
  // The text of `key`; none when it has none. Valid until the next change.
  std::optional<std::string_view> find(QStringView key) const;
  // Sets the text of `key`. Keys given in ascending order (as the store reads them) go at the end;
  // any other goes to its place.
  void put(QStringView key, std::string_view text);
  // Returns whether `key` had a text.
  bool erase(QStringView key);
  void clear();
  // Gives back the room the buffers grew by beyond what they hold (after a load).
  void squeeze();

  // Calls `visit(const QString& key, std::string_view text)` for every entry, in key order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (const Slot& slot : _slots) {
      if (!slot.erased()) visit(_keyOf(slot).toString(), _textOf(slot));
    }
  }
  // Every key, in order.
  std::vector<QString> keys() const;

private:
  struct Slot {
    uint32_t keyAt = 0;
    // The key's length in characters; the top bit tells a key kept in UTF-16 from one in Latin-1.
    uint32_t keyLength = 0;
    uint32_t textAt = 0;
    // The text's length in bytes; the top bit marks a removed entry.
    uint32_t textLength = 0;

    static constexpr uint32_t kFlag = 0x80000000u;
    bool wide() const { return keyLength & kFlag; }
    uint32_t characters() const { return keyLength & ~kFlag; }
    bool erased() const { return textLength & kFlag; }
    uint32_t bytes() const { return textLength & ~kFlag; }
  };

  // A key as kept: Latin-1 bytes or UTF-16 units, compared as `QString` compares.
  class Key {
  public:
    Key(const BoxTexts& texts, const Slot& slot);
    int compare(QStringView other) const;
    QString toString() const;

  private:
    QLatin1StringView _latin1;
    QStringView _wide;
    bool _isWide = false;
  };

  Key _keyOf(const Slot& slot) const { return Key(*this, slot); }
  std::string_view _textOf(const Slot& slot) const { return std::string_view(_texts).substr(slot.textAt, slot.bytes()); }
  // The index of the first slot whose key is not below `key`.
  size_t _lowerBound(QStringView key) const;
  std::optional<size_t> _slotOf(QStringView key) const;
  static constexpr size_t kLimit = Slot::kFlag - 1;
  void _appendKey(QStringView key, Slot& slot);
  void _appendText(std::string_view text, Slot& slot);
  void _compactIfSparse();

  std::vector<Slot> _slots;
  std::string _keys;
  std::u16string _wideKeys;
  std::string _texts;
  size_t _live = 0;
  // The bytes of the live entries' texts.
  size_t _liveBytes = 0;
};

}  // namespace tamrix::platform
