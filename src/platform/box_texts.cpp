#include "platform/box_texts.h"

#include <algorithm>
#include <limits>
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
  if (at == _slots.size() || _slots[at].erased() || _keyOf(_slots[at]).compare(key) != 0) return std::nullopt;
  return at;
}

std::optional<std::string_view> BoxTexts::find(QStringView key) const {
  const std::optional<size_t> at = _slotOf(key);
  if (!at) return std::nullopt;
  return _textOf(_slots[*at]);
}

BoxTexts::Slot BoxTexts::_append(QStringView key, std::string_view text) {
  const bool wide = !isLatin1(key);
  const size_t keyAt = wide ? _wideKeys.size() : _keys.size();
  constexpr size_t kLimit = Slot::kFlag - 1;
  if (keyAt + size_t(key.size()) > kLimit || _texts.size() + text.size() > kLimit)
    throw std::length_error("box texts beyond 2 GB");
  Slot slot;
  slot.keyAt = uint32_t(keyAt);
  slot.keyLength = uint32_t(key.size()) | (wide ? Slot::kFlag : 0);
  slot.textAt = uint32_t(_texts.size());
  slot.textLength = uint32_t(text.size());
  if (wide) {
    _wideKeys.append(key.utf16(), size_t(key.size()));
  } else {
    for (QChar c : key) _keys.push_back(char(c.unicode()));
  }
  _texts.append(text);
  return slot;
}

void BoxTexts::put(QStringView key, std::string_view text) {
  // The common case, a load in key order: no search.
  const bool atEnd = _slots.empty() || _keyOf(_slots.back()).compare(key) < 0;
  const size_t at = atEnd ? _slots.size() : _lowerBound(key);
  const bool same = at < _slots.size() && _keyOf(_slots[at]).compare(key) == 0;
  const Slot slot = _append(key, text);
  _liveBytes += text.size();
  if (same) {
    if (_slots[at].erased())
      ++_live;
    else
      _liveBytes -= _slots[at].bytes();
    _slots[at] = slot;
  } else {
    _slots.insert(_slots.begin() + ptrdiff_t(at), slot);
    ++_live;
  }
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
  // Written again only when the dead bytes or entries outweigh the live ones: each rewrite is then
  // paid for by as many removals or replacements as it keeps.
  // Replacements leave dead text behind without a removed slot, so both are told.
  const size_t dead = _slots.size() - _live;
  const bool manyDead = dead > _live && _slots.size() >= 32;
  const bool muchDeadText = _texts.size() >= 4096 && _texts.size() > 2 * _liveBytes;
  if (!manyDead && !muchDeadText) return;
  BoxTexts kept;
  kept._slots.reserve(_live);
  kept._texts.reserve(_liveBytes);
  for (const Slot& slot : _slots) {
    if (slot.erased()) continue;
    kept._slots.push_back(kept._append(_keyOf(slot).toString(), _textOf(slot)));
  }
  kept._live = kept._slots.size();
  kept._liveBytes = _liveBytes;
  kept._keys.shrink_to_fit();
  kept._wideKeys.shrink_to_fit();
  *this = std::move(kept);
}

}  // namespace tamrix::platform
