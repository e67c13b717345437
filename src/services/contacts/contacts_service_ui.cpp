// The contact book as rows of the contact lists, in the order people look for them.
#include "services/contacts/contacts_service.h"

#include "services/bots/bot_registry.h"
#include "services/keys/key_service.h"
#include "services/logging/logger.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"

#include <QDate>

#include <algorithm>
#include <bit>
#include <cctype>
#include <unordered_map>
#include <unordered_set>
#include <numeric>
#include <stdexcept>

namespace tamrix {

namespace {

// The widest instant the stored and sent times can name, in milliseconds either way of the epoch.
constexpr int64_t kMaxRepresentableMs = 8'640'000'000'000'000;
constexpr int64_t kSecondsLimit = 100'000'000'000;

// Trimmed and upper-cased; ASCII texts (every slot id) without leaving std::string, others through
// QString's Unicode rules.
std::string normalizedText(const std::string& text) {
  size_t begin = 0, end = text.size();
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (!ascii) return toStd(toQString(text).trimmed().toUpper());
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out = text.substr(begin, end - begin);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string normalizedValue(const Json* value) {
  if (!value) return {};
  if (value->is_string()) return normalizedText(value->get_ref<const std::string&>());
  return normalizedText(value->dump());
}

// Days since 1970-01-01 of a proleptic Gregorian date and back (the calendar QDate uses), in
// integer arithmetic: the list reads and writes thousands of dates.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Milliseconds of "YYYY-MM-DDTHH:MM:SS[.fff…](Z|±HH:MM)", the form the service sends; nullopt for
// any other form, which the general reader then takes.
std::optional<int64_t> fastIsoUtcMs(const std::string& t) {
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  if (t.size() < 20 || !digits(0, 4, y) || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) ||
      (t[10] != 'T' && t[10] != ' ') || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' ||
      !digits(17, 2, sec))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  size_t i = 19;
  int64_t ms = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    int scale = 100, n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ms += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  int64_t offsetMin = 0;
  if (i < t.size() && t[i] == 'Z') {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(i + 4, 2, om)) return std::nullopt;
    offsetMin = (oh * 60 + om) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;  // a local time: the general reader applies the zone
  }
  if (i != t.size()) return std::nullopt;
  // Year 0 is no year of QDate's calendar; the four digits here never name it.
  if (y == 0 || d > daysInMonth(y, mo)) return std::nullopt;
  const int64_t days = daysFromCivil(y, mo, d);
  return ((days * 24 + h) * 60 + mi - offsetMin) * 60'000 + sec * 1000 + ms;
}

std::optional<QString> normalizedSlot(const Json& row) {
  const auto text = mapread::textForm(mapread::firstPresent(row, {"slot_id", "id"}));
  if (!text) return std::nullopt;
  QString slot = text->trimmed().toUpper();
  if (slot.isEmpty()) return std::nullopt;
  return slot;
}

QString sortName(const Json& row, const std::optional<QString>& slot) {
  QString name = mapread::textOr(mapread::firstPresent(row, {"display_name", "name"})).trimmed();
  if (name.isEmpty()) name = slot.value_or(QString());
  return name.toLower();
}

bool isOnline(const Json& row) { return mapread::isTrue(row, "is_online") || mapread::isTrue(row, "isOnline"); }

std::optional<int64_t> integerInstant(int64_t value) {
  const int64_t ms = value <= kSecondsLimit ? value * 1000 : value;
  if (ms > kMaxRepresentableMs || ms < -kMaxRepresentableMs) throw std::range_error("time out of range");
  return ms;
}

// Milliseconds since the epoch of a chat time: whole seconds up to 10^11, milliseconds above.
std::optional<int64_t> parsePriorityTime(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    const int64_t n =
        value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : value->get<int64_t>();
    if (n < 1) return std::nullopt;
    return integerInstant(n);
  }
  if (value->is_string()) {
    if (auto fast = fastIsoUtcMs(value->get_ref<const std::string&>())) return fast;
  }
  const QString text = mapread::textOr(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 n = text.toLongLong(&ok);
  if (ok) return integerInstant(n);
  const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toMSecsSinceEpoch();
}

// `lastMessage`: the chat's `last_message` when it is an object, else null.
std::optional<int64_t> chatActivityAt(const Json& chat, const Json* lastMessage) {
  const Json* found = nullptr;
  if (lastMessage) found = mapread::firstPresent(*lastMessage, {"created_at", "createdAt", "timestamp"});
  if (!found) found = mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"});
  return parsePriorityTime(found);
}

// ASCII letters lower-cased, other bytes as they are; nullopt for a text Qt must lower-case.
std::optional<std::string> asciiTrimmedLower(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return std::nullopt;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// The members a chat's order reads, found in one pass over its entries (null ones count as absent).
struct ChatFields {
  const Json* type = nullptr;
  const Json* members = nullptr;
  const Json* lastMessage = nullptr;
};

ChatFields chatFields(const Json& chat) {
  ChatFields fields;
  for (const auto& [key, value] : chat.get_ref<const Json::object_t&>()) {
    if (value.is_null()) continue;
    if (!fields.type && key == "type")
      fields.type = &value;
    else if (!fields.members && key == "members")
      fields.members = &value;
    else if (!fields.lastMessage && key == "last_message")
      fields.lastMessage = &value;
  }
  return fields;
}

bool isDirectChat(const ChatFields& chat) {
  const Json* members = chat.members;
  // The type is nearly always a short ASCII word: read it without a trip through QString.
  if (chat.type && chat.type->is_string()) {
    if (auto lower = asciiTrimmedLower(chat.type->get_ref<const std::string&>())) {
      if (!lower->empty()) return *lower == "direct";
      return members && members->is_array() && members->size() < 3;
    }
  }
  const QString type = mapread::textOr(chat.type).trimmed().toLower();
  if (!type.isEmpty()) return type == QStringLiteral("direct");
  return members && members->is_array() && members->size() < 3;
}

std::optional<int64_t> integerOf(const Json* value) { return contactUserIdFrom(value); }

// The local-time text of `contactIsoTime` for instants given in milliseconds. Asking the system
// for the local time of every row looks the zone file up again each time, which dominated the
// ordering of long lists; a day's offset is asked once and reused when the zone keeps that offset
// from the day's first to its last millisecond. Days with a change of offset, and years outside
// 1000 to 9999, take the system's own conversion.
class LocalIsoFormatter {
public:
  std::string format(int64_t utcMs) {
    constexpr int64_t kDayMs = 86'400'000;
    const int64_t day = utcMs >= 0 ? utcMs / kDayMs : -((-utcMs + kDayMs - 1) / kDayMs);
    auto it = _offsetOfDay.find(day);
    if (it == _offsetOfDay.end()) {
      const int64_t start = day * kDayMs;
      const int first = QDateTime::fromMSecsSinceEpoch(start).toLocalTime().offsetFromUtc();
      const int last = QDateTime::fromMSecsSinceEpoch(start + kDayMs - 1).toLocalTime().offsetFromUtc();
      it = _offsetOfDay.emplace(day, first == last ? std::optional<int>(first) : std::nullopt).first;
    }
    if (it->second) {
      const int64_t local = utcMs + int64_t(*it->second) * 1000;
      const int64_t localDay = local >= 0 ? local / kDayMs : -((-local + kDayMs - 1) / kDayMs);
      const int64_t inDay = local - localDay * kDayMs;
      int64_t year;
      int month, dayOfMonth;
      civilFromDays(localDay, year, month, dayOfMonth);
      if (year >= 1000 && year <= 9999) {
        std::string text(23, '0');
        const auto put = [&text](size_t at, int digits, int64_t value) {
          for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + size_t(i)] = char('0' + value % 10);
        };
        put(0, 4, year);
        text[4] = '-';
        put(5, 2, month);
        text[7] = '-';
        put(8, 2, dayOfMonth);
        text[10] = 'T';
        put(11, 2, inDay / 3'600'000);
        text[13] = ':';
        put(14, 2, inDay / 60'000 % 60);
        text[16] = ':';
        put(17, 2, inDay / 1000 % 60);
        text[19] = '.';
        put(20, 3, inDay % 1000);
        return text;
      }
    }
    return toStd(contactIsoTime(QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime()));
  }

private:
  std::unordered_map<int64_t, std::optional<int>> _offsetOfDay;
};

struct Keyed {
  size_t index;
  bool online;
  std::optional<int64_t> interaction;
  std::string name;  // the sort name, UTF-8
  std::string slot;  // normalised, UTF-8
};

// UTF-16 code-unit order of two valid UTF-8 texts. Byte order of UTF-8 is code-point order, which
// is UTF-16 order except where a character beyond U+FFFF (a surrogate pair, D800–DFFF) meets one of
// U+E000–U+FFFF at the first difference: there UTF-16 puts the pair first.
bool utf16Less(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  size_t start = i;  // the first byte of the character that differs, the same in both
  while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80) --start;
  const unsigned char la = static_cast<unsigned char>(a[start]), lb = static_cast<unsigned char>(b[start]);
  const bool aPair = la >= 0xF0, bPair = lb >= 0xF0;
  const bool aHigh = la == 0xEE || la == 0xEF, bHigh = lb == 0xEE || lb == 0xEF;
  if (aPair && bHigh) return true;
  if (bPair && aHigh) return false;
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

// The sort name of `sortName` as UTF-8: trimmed, lower-cased. Texts of ASCII and of the basic
// Cyrillic letters (U+0400–U+045F, whose lower-case forms are fixed offsets) are lower-cased in
// place; any other text goes through QString's Unicode rules.
std::string sortNameUtf8(const Json* value, const std::string& slot) {
  std::string text;
  if (value && value->is_string()) {
    const std::string& raw = value->get_ref<const std::string&>();
    size_t begin = 0, end = raw.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(raw[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(raw[end - 1]))) --end;
    text.reserve(end - begin);
    bool plain = true;
    for (size_t i = begin; i < end && plain; ++i) {
      const unsigned char c = static_cast<unsigned char>(raw[i]);
      if (c < 0x80) {
        text.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      } else if ((c == 0xD0 || c == 0xD1) && i + 1 < end && (static_cast<unsigned char>(raw[i + 1]) & 0xC0) == 0x80) {
        const unsigned char t = static_cast<unsigned char>(raw[i + 1]);
        unsigned cp = ((c & 0x1F) << 6) | (t & 0x3F);  // U+0400–U+047F
        if (cp >= 0x460) {
          plain = false;
          break;
        }
        if (cp >= 0x410 && cp <= 0x42F)
          cp += 0x20;
        else if (cp <= 0x40F)
          cp += 0x50;
        text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        ++i;
      } else {
        plain = false;
      }
    }
    if (!plain) text = toStd(toQString(raw).trimmed().toLower());
  } else {
    text = toStd(mapread::textOr(value).trimmed().toLower());
  }
  if (text.empty()) text = toStd(toQString(slot).toLower());
  return text;
}

// An open-addressing map from 64-bit keys to numbers, for the lookups of thousands of chat members:
// its slots lie in one flat array, so that a lookup costs one cache line instead of the
// walk to a separately allocated node. Grows at half load; keeps the first number put under a key.
class FlatNumbers {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number under `key`, put there now as `number` when there was none.
  uint32_t emplace(uint64_t key, uint32_t number) {
    if ((_count + 1) * 2 > _entries.size()) _grow();
    size_t at = _slot(key);
    while (_entries[at].value != kNone) {
      if (_entries[at].key == key) return _entries[at].value;
      at = (at + 1) & (_entries.size() - 1);
    }
    _entries[at] = {key, number};
    ++_count;
    return number;
  }
  uint32_t find(uint64_t key) const {
    if (_entries.empty()) return kNone;
    size_t at = _slot(key);
    while (_entries[at].value != kNone) {
      if (_entries[at].key == key) return _entries[at].value;
      at = (at + 1) & (_entries.size() - 1);
    }
    return kNone;
  }

private:
  // Key and number side by side: a probe reads one cache line.
  struct Entry {
    uint64_t key = 0;
    uint32_t value = kNone;
  };
  size_t _slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> _shift); }
  void _grow() {
    const size_t size = _entries.empty() ? 64 : _entries.size() * 2;
    std::vector<Entry> old = std::exchange(_entries, std::vector<Entry>(size));
    _shift = 64 - std::countr_zero(size);
    _count = 0;
    for (const Entry& entry : old)
      if (entry.value != kNone) emplace(entry.key, entry.value);
  }
  std::vector<Entry> _entries;
  size_t _count = 0;
  int _shift = 64;
};

// Slot ids numbered densely in the order rows name them. Short ids (every six-character slot id)
// are packed into one integer with their length, which spares the lookups of thousands of chat
// members a string hash and compare each.
class SlotNumbers {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t add(const std::string& slot) {
    const uint32_t next = static_cast<uint32_t>(_count);
    if (packable(slot)) {
      const uint32_t number = _short.emplace(pack(slot), next);
      if (number == next) ++_count;
      return number;
    }
    const auto [it, inserted] = _long.emplace(slot, next);
    if (inserted) ++_count;
    return it->second;
  }
  uint32_t find(const std::string& slot) const {
    if (packable(slot)) return _short.find(pack(slot));
    const auto it = _long.find(slot);
    return it == _long.end() ? kNone : it->second;
  }
  uint32_t findPacked(uint64_t key) const { return _short.find(key); }
  size_t size() const { return _count; }

  static bool packable(const std::string& s) { return s.size() <= 7; }
  static uint64_t pack(const std::string& s) {
    uint64_t key = s.size();
    for (size_t i = 0; i < s.size(); ++i) key |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * (i + 1));
    return key;
  }
  // The packed key of an ASCII text trimmed and upper-cased, read in place; nullopt when the text
  // holds other characters or is longer than seven after trimming (the string path takes those).
  // An empty text packs to 0.
  static std::optional<uint64_t> packTrimmedUpper(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (end - begin > 7) return std::nullopt;
    uint64_t key = end - begin;
    for (size_t i = begin; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) return std::nullopt;
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      key |= uint64_t(c) << (8 * (i - begin + 1));
    }
    return key;
  }

private:
  FlatNumbers _short;
  std::unordered_map<std::string, uint32_t> _long;
  size_t _count = 0;
};

// The walk over thousands of cached chats waits on memory, not on work: each chat is a chain of
// separate blocks (the chat's map, its entries, the member list, each member's map, the last
// message's map and its time text). The walk runs twice: first over the chats' own maps, noting
// where the members and last message of each direct chat are, then over those; each pass asks for
// the blocks of entries a few steps ahead, one link of the chain per step, so that the waits
// overlap instead of following one another.
struct DirectChat {
  const Json* chat;
  const Json::array_t* members;
  const Json* lastMessage;  // an object, or null
};

const Json::object_t* objectOf(const Json& value) { return value.get_ptr<const Json::object_t*>(); }

// The first pass does little per chat, so it asks further ahead.
void prefetchChatMap(const std::vector<Json>& chats, size_t at) {
  if (at + 32 < chats.size()) __builtin_prefetch(objectOf(chats[at + 32]));
  if (at + 16 < chats.size())
    if (const auto* object = objectOf(chats[at + 16]); object && !object->empty()) __builtin_prefetch(object->data());
}

void prefetchDirectChat(const std::vector<DirectChat>& direct, size_t at) {
  if (at + 8 < direct.size()) {
    __builtin_prefetch(direct[at + 8].members);
    if (direct[at + 8].lastMessage) __builtin_prefetch(objectOf(*direct[at + 8].lastMessage));
  }
  if (at + 4 < direct.size()) {
    if (!direct[at + 4].members->empty()) __builtin_prefetch(direct[at + 4].members->data());
    if (const Json* last = direct[at + 4].lastMessage)
      if (const auto* object = objectOf(*last); !object->empty()) __builtin_prefetch(object->data());
  }
  if (at + 2 < direct.size()) {
    for (const auto& member : *direct[at + 2].members)
      if (const auto* object = objectOf(member)) __builtin_prefetch(object);
    if (const Json* last = direct[at + 2].lastMessage)
      if (const Json* time = mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"});
          time && time->is_string())
        __builtin_prefetch(time->get_ref<const std::string&>().data());
  }
  if (at + 1 < direct.size())
    for (const auto& member : *direct[at + 1].members)
      if (const auto* object = objectOf(member); object && !object->empty()) __builtin_prefetch(object->data());
}

// The latest direct chat of each row's slot id, by row; none for a row without one.
// `slots`: each row's normalised slot id, empty for none.
std::vector<std::optional<int64_t>> lastInteractionByRow(const std::vector<Json>& rows,
                                                         const std::vector<std::string>& slots,
                                                         const std::optional<QString>& ownSlot,
                                                         const std::vector<Json>& chats) {
  std::vector<std::optional<int64_t>> byRow(rows.size());
  if (chats.empty()) return byRow;
  SlotNumbers numbers;
  std::vector<uint32_t> numberOfRow(rows.size(), SlotNumbers::kNone);
  FlatNumbers slotOfUser;  // user id (its bits) -> slot number
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    const std::string& slot = slots[i];
    if (slot.empty()) continue;
    const uint32_t number = numbers.add(slot);
    numberOfRow[i] = number;
    if (auto id = integerOf(mapread::firstPresent(row, {"user_id", "linked_user_id"})))
      slotOfUser.emplace(uint64_t(*id), number);
  }
  if (numbers.size() == 0) return byRow;
  const std::string own = ownSlot ? toStd(*ownSlot) : std::string();
  // The own slot id, when it is one of the rows', is never an interaction.
  const uint32_t ownNumber = own.empty() ? SlotNumbers::kNone : numbers.find(own);
  // No packed key has all bits set: its low byte is a length of at most seven.
  const uint64_t ownPacked = SlotNumbers::packable(own) ? SlotNumbers::pack(own) : UINT64_MAX;
  std::vector<std::optional<int64_t>> latest(numbers.size());
  std::vector<uint32_t> matched;
  std::vector<DirectChat> direct;
  direct.reserve(chats.size());
  for (size_t c = 0; c < chats.size(); ++c) {
    prefetchChatMap(chats, c);
    const Json& chat = chats[c];
    if (!chat.is_object()) continue;
    const ChatFields fields = chatFields(chat);
    if (!isDirectChat(fields) || !fields.members || !fields.members->is_array()) continue;
    const Json* last = fields.lastMessage;
    direct.push_back(
        {&chat, fields.members->get_ptr<const Json::array_t*>(), last && last->is_object() ? last : nullptr});
  }
  for (size_t c = 0; c < direct.size(); ++c) {
    prefetchDirectChat(direct, c);
    const Json& chat = *direct[c].chat;
    // Members first, the time only for a chat that names a listed contact: it is the costlier read.
    matched.clear();
    for (const auto& member : *direct[c].members) {
      if (!member.is_object()) continue;
      const Json* slotValue = mapread::firstPresent(member, {"slot_id", "slotId"});
      std::optional<uint64_t> packed;
      if (slotValue && slotValue->is_string())
        packed = SlotNumbers::packTrimmedUpper(slotValue->get_ref<const std::string&>());
      uint32_t found = SlotNumbers::kNone;
      // An own id of the other form never equals a packed one: both forms are unique per text.
      if (packed && *packed != 0) {
        if (*packed == ownPacked) continue;
        found = numbers.findPacked(*packed);
      } else if (const std::string slot = packed ? std::string() : normalizedValue(slotValue); !slot.empty()) {
        if (slot == own) continue;
        found = numbers.find(slot);
      } else if (auto id = integerOf(mapread::firstPresent(member, {"user_id", "id", "userId"}))) {
        const uint32_t number = slotOfUser.find(uint64_t(*id));
        if (number != FlatNumbers::kNone && number != ownNumber) found = number;
      }
      if (found != SlotNumbers::kNone) matched.push_back(found);
    }
    if (matched.empty()) continue;
    const auto at = chatActivityAt(chat, direct[c].lastMessage);
    if (!at) continue;
    for (uint32_t number : matched)
      if (!latest[number] || *latest[number] < *at) latest[number] = *at;
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (numberOfRow[i] != SlotNumbers::kNone) byRow[i] = latest[numberOfRow[i]];
  return byRow;
}

}  // namespace

Json ContactsService::uiRowOf(const Contact& contact) {
  Json row = Json::object();
  row["slot_id"] = toStd(contact.id);
  row["id"] = toStd(contact.id);
  row["display_name"] = toStd(contact.displayName.value_or(contact.id));
  row["name"] = row["display_name"];
  row["user_id"] = contact.userId ? Json(*contact.userId) : Json(nullptr);
  row["linked_user_id"] = row["user_id"];
  row["avatar_url"] = contact.avatarUrl ? Json(toStd(*contact.avatarUrl)) : Json(nullptr);
  row["is_online"] = contact.isOnline;
  if (contact.lastSeen) row["last_seen_at"] = toStd(contactIsoTime(*contact.lastSeen));
  const auto userId = contact.userId ? std::optional<QString>(QString::number(*contact.userId)) : std::nullopt;
  const BotInfo& bot = BotRegistry::instance().lookup(userId, contact.id);
  if (bot.isBot || bot.isAiBot) {
    row["is_bot"] = bot.isBot;
    row["is_ai_bot"] = bot.isAiBot;
    row["bot_kind"] = bot.botKind ? Json(toStd(*bot.botKind)) : Json(nullptr);
  }
  return row;
}

std::vector<Json> ContactsService::sortContactsForUi(const std::vector<Json>& rows,
                                                     const std::optional<QString>& ownSlotId,
                                                     const std::vector<Json>& chats) {
  if (rows.size() <= 1) return rows;
  try {
    std::vector<std::string> slots;
    slots.reserve(rows.size());
    for (const auto& row : rows) slots.push_back(normalizedValue(mapread::firstPresent(row, {"slot_id", "id"})));
    const auto interactions = lastInteractionByRow(rows, slots, ownSlotId, chats);
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string slot = std::move(slots[i]);
      std::string name = sortNameUtf8(mapread::firstPresent(rows[i], {"display_name", "name"}), slot);
      keyed.push_back({i, isOnline(rows[i]), interactions[i], std::move(name), std::move(slot)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.online != b.online) return a.online;
      if (a.interaction.has_value() != b.interaction.has_value()) return a.interaction.has_value();
      if (a.interaction && *a.interaction != *b.interaction) return *a.interaction > *b.interaction;
      if (a.name != b.name) return utf16Less(a.name, b.name);
      return utf16Less(a.slot, b.slot);
    });
    LocalIsoFormatter localIso;
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const auto& k : keyed) {
      // Room for the two keys the order adds, so that adding them moves no member.
      Json row = Json::object();
      auto& members = static_cast<std::vector<Json::object_t::value_type>&>(row.get_ref<Json::object_t&>());
      if (rows[k.index].is_object()) {
        const auto& source =
            static_cast<const std::vector<Json::object_t::value_type>&>(rows[k.index].get_ref<const Json::object_t&>());
        members.reserve(source.size() + 2);
        for (const auto& member : source) members.push_back(member);
      }
      if (!k.slot.empty()) row["slot_id"] = k.slot;
      row["is_frequent"] = k.interaction.has_value();
      if (k.interaction)
        row["last_interaction_at"] = localIso.format(*k.interaction);
      else
        row.erase("last_interaction_at");
      out.push_back(std::move(row));
    }
    return out;
  } catch (const std::exception& e) {
    AppLogger::instance().w(QStringLiteral("⚠️ Не удалось применить contact priority sorting: ") +
                            QString::fromUtf8(e.what()));
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<std::pair<QString, QString>> keys;
  for (const auto& row : rows) {
    const auto slot = normalizedSlot(row);
    keys.emplace_back(sortName(row, slot), slot.value_or(QString()));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<Json> out;
  for (size_t i : order) out.push_back(rows[i]);
  return out;
}

QCoro::Task<std::vector<Json>> ContactsService::loadContactsForUi(bool refreshInBackground) {
  QPointer<ContactsService> self(this);
  co_await _loadLocalContacts();
  if (!self) co_return std::vector<Json>{};
  std::vector<Json> rows;
  for (const auto& id : _order) rows.push_back(uiRowOf(_contacts.at(id)));
  std::optional<QString> ownSlot;
  try {
    auto idTask = _keys.getUserId();
    const std::optional<QString> stored = co_await idTask;
    if (stored && !stored->trimmed().isEmpty()) ownSlot = stored->trimmed().toUpper();
  } catch (...) {
  }
  if (!self) co_return std::vector<Json>{};
  LocalCacheService::MessageList chats;
  if (_cache() && rows.size() > 1) {
    auto chatsTask = _cache()->getCachedChatsAsync();
    const std::optional<LocalCacheService::MessageList> cached = co_await chatsTask;
    if (!self) co_return std::vector<Json>{};
    if (cached) chats = *cached;
  }
  std::vector<Json> sorted = sortContactsForUi(rows, ownSlot, chats);
  // Dropped on purpose: the sync ends on its own, and the rows above do not wait for it.
  if (refreshInBackground) (void)syncWithServer();
  if (!sorted.empty() || !_cache()) co_return sorted;
  const auto fallback = _cache()->getCachedContacts();
  if (!fallback || fallback->empty()) co_return std::vector<Json>{};
  std::vector<Json> copies;
  for (const auto& row : *fallback) copies.push_back(row.is_object() ? row : Json::object());
  if (copies.size() > 1) {
    auto chatsTask = _cache()->getCachedChatsAsync();
    const std::optional<LocalCacheService::MessageList> cached = co_await chatsTask;
    if (cached) chats = *cached;
  }
  co_return sortContactsForUi(copies, ownSlot, chats);
}

}  // namespace tamrix
