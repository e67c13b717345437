// The cached chat list as the order of contact lists reads it, taken out of the JSON trees once.
#include "services/contacts/contact_chat_index.h"

#include "models/contact.h"
#include "utils/map_readers.h"

#include <QDateTime>

#include <cctype>
#include <exception>
#include <stdexcept>

namespace tamrix {

namespace {

// The widest instant the stored and sent times can name, in milliseconds either way of the epoch.
constexpr int64_t kMaxRepresentableMs = 8'640'000'000'000'000;
constexpr int64_t kSecondsLimit = 100'000'000'000;

// The blanks of the C locale's isspace, whatever the process's locale.
bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trimmed and upper-cased; ASCII texts (every slot id) without leaving std::string, others through
// QString's Unicode rules.
std::string normalizedText(const std::string& text) {
  size_t begin = 0, end = text.size();
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (!ascii) return toStd(toQString(text).trimmed().toUpper());
  while (begin < end && asciiSpace(text[begin])) ++begin;
  while (end > begin && asciiSpace(text[end - 1])) --end;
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
  while (begin < end && asciiSpace(text[begin])) ++begin;
  while (end > begin && asciiSpace(text[end - 1])) --end;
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

std::optional<int64_t> indexIntegerOf(const Json* value) { return contactUserIdFrom(value); }

// The packed key of an ASCII text trimmed and upper-cased, read in place; nullopt when the text
// holds other characters or is longer than seven after trimming (the string path takes those).
// An empty text packs to 0.
std::optional<uint64_t> packTrimmedUpper(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && asciiSpace(text[begin])) ++begin;
  while (end > begin && asciiSpace(text[end - 1])) --end;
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

}  // namespace

std::string ContactChatIndex::normalizedSlot(const Json* value) { return normalizedValue(value); }

uint64_t ContactChatIndex::pack(const std::string& slot) {
  uint64_t key = slot.size();
  for (size_t i = 0; i < slot.size(); ++i) key |= uint64_t(static_cast<unsigned char>(slot[i])) << (8 * (i + 1));
  return key;
}

void ContactChatIndex::_keepLatest(Times& table, uint64_t key, int64_t at) {
  int64_t& latest = table.emplace(key, at);
  if (latest < at) latest = at;
}

std::optional<int64_t> ContactChatIndex::latestOfSlot(const std::string& slot) const {
  if (packable(slot)) {
    const int64_t at = _bySlot.find(pack(slot));
    return at == kNoTime ? std::nullopt : std::optional<int64_t>(at);
  }
  const auto it = _byLongSlot.find(slot);
  return it == _byLongSlot.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

std::optional<int64_t> ContactChatIndex::latestOfUser(int64_t userId) const {
  const int64_t at = _byUser.find(uint64_t(userId));
  return at == kNoTime ? std::nullopt : std::optional<int64_t>(at);
}

// Each direct chat with a time is read once: its members by slot id, else by user id. Which of
// them are listed contacts, and which is the user's own, the order decides per call.
ContactChatIndex ContactChatIndex::build(const std::vector<Json>& chats) {
  ContactChatIndex index;
  for (const Json& chat : chats) {
    if (!chat.is_object()) continue;
    try {
      const ChatFields fields = chatFields(chat);
      if (!isDirectChat(fields)) continue;
      const Json* last = fields.lastMessage && fields.lastMessage->is_object() ? fields.lastMessage : nullptr;
      const auto at = chatActivityAt(chat, last);
      if (!at || !fields.members || !fields.members->is_array()) continue;
      for (const auto& member : *fields.members) {
        if (!member.is_object()) continue;
        const Json* slotValue = mapread::firstPresent(member, {"slot_id", "slotId"});
        std::optional<uint64_t> packed;
        if (slotValue && slotValue->is_string()) packed = packTrimmedUpper(slotValue->get_ref<const std::string&>());
        if (packed && *packed != 0) {
          _keepLatest(index._bySlot, *packed, *at);
          continue;
        }
        if (!packed) {
          const std::string slot = normalizedValue(slotValue);
          if (packable(slot) && !slot.empty()) {
            _keepLatest(index._bySlot, pack(slot), *at);
            continue;
          }
          if (!slot.empty()) {
            auto [it, inserted] = index._byLongSlot.emplace(slot, *at);
            if (!inserted && it->second < *at) it->second = *at;
            continue;
          }
        }
        if (auto id = indexIntegerOf(mapread::firstPresent(member, {"user_id", "id", "userId"})))
          _keepLatest(index._byUser, uint64_t(*id), *at);
      }
    } catch (const std::exception& error) {
      if (!index._failure) index._failure = error.what();
    }
  }
  return index;
}

}  // namespace tamrix
