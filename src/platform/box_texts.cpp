/*
 * Keeps entries as a vector of fixed-size slots sorted by key, with keys and texts held in
 * append-only buffers that the slots point into by offset. Lookups binary-search the slots; put()
 * and erase() change slots, keep the live counts in step and end in _compactIfSparse(), which may
 * rebuild everything. Erased slots stay in place as tombstones with their keys, so the order holds
 * and a later put() can revive them.
 */
#include "platform/box_texts.h"

#include <algorithm>
#include <stdexcept>

namespace tamrix::platform {

namespace {

bool isLatin1(QStringView key) {
  return std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0x100; });
}

}  // namespace

BoxTexts::Key::Key(const BoxTexts& texts, const Slot& slot) : _isWide(slot.wide()) {
  if (_isWide)
    _wide = QStringView(texts._wideKeys.data() + slot.keyAt, qsizetype(slot.characters()));
  else
    _latin1 = QLatin1StringView(texts._keys.data() + slot.keyAt, qsizetype(slot.characters()));
}

int BoxTexts::Key::compare(QStringView other) const {
  if (_isWide) return _wide.compare(other);
  // The given view is the left side of this comparison, so the sign is turned round: a kept "b"
  // against "a" gives a negative result here and 1 to the caller.
  const int reversed = other.compare(_latin1);
  return reversed < 0 ? 1 : reversed > 0 ? -1 : 0;
}

QString BoxTexts::Key::toString() const { return _isWide ? _wide.toString() : QString(_latin1); }

size_t BoxTexts::_lowerBound(QStringView key) const {
  size_t low = 0, high = _slots.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (_keyOf(_slots[middle]).compare(key) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

std::optional<size_t> BoxTexts::_slotOf(QStringView key) const {
  const size_t at = _lowerBound(key);
  // The bound may be past the end, at a greater key or at a tombstone; none of these is a match.
  if (at == _slots.size() || _slots[at].erased() || _keyOf(_slots[at]).compare(key) != 0) return std::nullopt;
  return at;
}

std::optional<std::string_view> BoxTexts::find(QStringView key) const {
  const std::optional<size_t> at = _slotOf(key);
  if (!at) return std::nullopt;
  return _textOf(_slots[*at]);
}

void BoxTexts::_appendKey(QStringView key, Slot& slot) {
  const bool wide = !isLatin1(key);
  const size_t keyAt = wide ? _wideKeys.size() : _keys.size();
  // kLimit is 0x7fffffff, so offsets and lengths fit 31 bits and leave the top bit for kFlag: a
  // five-character Cyrillic key stores 0x80000005 as its length.
  if (keyAt + size_t(key.size()) > kLimit) throw std::length_error("box keys beyond 2 GB");
  slot.keyAt = uint32_t(keyAt);
  slot.keyLength = uint32_t(key.size()) | (wide ? Slot::kFlag : 0);
  if (wide) {
    _wideKeys.append(key.utf16(), size_t(key.size()));
  } else {
    for (QChar c : key) _keys.push_back(char(c.unicode()));
  }
}

void BoxTexts::_appendText(std::string_view text, Slot& slot) {
  if (_texts.size() + text.size() > kLimit) throw std::length_error("box texts beyond 2 GB");
  slot.textAt = uint32_t(_texts.size());
  slot.textLength = uint32_t(text.size());
  _texts.append(text);
}

void BoxTexts::put(QStringView key, std::string_view text) {
  // The common case, a load in key order: no search.
  const bool atEnd = _slots.empty() || _keyOf(_slots.back()).compare(key) < 0;
  const size_t at = atEnd ? _slots.size() : _lowerBound(key);
  if (at < _slots.size() && _keyOf(_slots[at]).compare(key) == 0) {
    // The key stays where it is kept; only the text is new.
    Slot& slot = _slots[at];
    // A revived tombstone had its bytes taken off in erase(), so only the count rises;
    // _appendText() then overwrites the length and with it the erased flag.
    if (slot.erased())
      ++_live;
    else
      _liveBytes -= slot.bytes();
    _appendText(text, slot);
  } else {
    Slot slot;
    _appendKey(key, slot);
    _appendText(text, slot);
    _slots.insert(_slots.begin() + ptrdiff_t(at), slot);
    ++_live;
  }
  _liveBytes += text.size();
  _compactIfSparse();
}

bool BoxTexts::erase(QStringView key) {
  const std::optional<size_t> at = _slotOf(key);
  if (!at) return false;
  _liveBytes -= _slots[*at].bytes();
  _slots[*at].textLength |= Slot::kFlag;
  --_live;
  _compactIfSparse();
  return true;
}

void BoxTexts::clear() {
  _slots.clear();
  _keys.clear();
  _wideKeys.clear();
  _texts.clear();
  _live = 0;
  _liveBytes = 0;
}

void BoxTexts::squeeze() {
  _slots.shrink_to_fit();
  _keys.shrink_to_fit();
  _wideKeys.shrink_to_fit();
  _texts.shrink_to_fit();
}

std::vector<QString> BoxTexts::keys() const {
  std::vector<QString> out;
  out.reserve(_live);
  forEach([&out](const QString& key, std::string_view) { out.push_back(key); });
  return out;
}

void BoxTexts::_compactIfSparse() {
  // Written again only when dead entries outnumber the live ones or dead text (a replacement
  // leaves its old text behind) outweighs live text: each rewrite is paid for by as many removals
  // or replacements as it keeps.
  const size_t dead = _slots.size() - _live;
  // With 32 slots, 16 dead ones do not trigger a rewrite but 17 do; 5000 bytes of text trigger it
  // at 2400 live bytes, not at 2500. The minimum sizes keep small stores from being rewritten over
  // and over.
  const bool manyDead = dead > _live && _slots.size() >= 32;
  const bool muchDeadText = _texts.size() >= 4096 && _texts.size() > 2 * _liveBytes;
  if (!manyDead && !muchDeadText) return;
  BoxTexts kept;
  kept._slots.reserve(_live);
  kept._texts.reserve(_liveBytes);
  for (const Slot& slot : _slots) {
    if (slot.erased()) continue;
    Slot copy;
    // Going through the append functions gives fresh offsets, and walking in slot order keeps the
    // result sorted without a search.
    kept._appendKey(_keyOf(slot).toString(), copy);
    kept._appendText(_textOf(slot), copy);
    kept._slots.push_back(copy);
  }
  kept._live = kept._slots.size();
  kept._liveBytes = _liveBytes;
  kept._keys.shrink_to_fit();
  kept._wideKeys.shrink_to_fit();
  *this = std::move(kept);
}

}  // namespace tamrix::platform
