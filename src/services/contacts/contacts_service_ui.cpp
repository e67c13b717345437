// The contact book as rows of the contact lists, in the order people look for them.
#include "logging/logger.h"
#include "services/bots/bot_registry.h"
#include "services/contacts/contact_chat_index.h"
#include "services/contacts/contacts_service.h"
#include "services/contacts/flat_key_table.h"
#include "services/keys/key_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"

#include <QDate>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace tamrix {

namespace {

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

// The blanks of the C locale's isspace, without the call.
bool contactsUiAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The members the order reads of a row, found in one pass over its entries (null ones count as
// absent): thousands of rows are read, and each scan of a row's entries is a walk through memory.
struct RowFields {
  const Json* slot = nullptr;    // `slot_id`, else `id`
  const Json* name = nullptr;    // `display_name`, else `name`
  const Json* userId = nullptr;  // `user_id`, else `linked_user_id`
  bool online = false;           // `is_online` or `isOnline` is true
};

RowFields rowFields(const Json& row) {
  const Json *slotId = nullptr, *id = nullptr, *displayName = nullptr, *name = nullptr, *userId = nullptr,
             *linkedUserId = nullptr;
  bool online = false;
  if (const auto* object = row.get_ptr<const Json::object_t*>()) {
    for (const auto& [key, value] : *object) {
      if (value.is_null()) continue;
      switch (key.size()) {
        case 2:
          if (key == "id") id = &value;
          break;
        case 4:
          if (key == "name") name = &value;
          break;
        case 7:
          if (key == "slot_id")
            slotId = &value;
          else if (key == "user_id")
            userId = &value;
          break;
        case 8:
        case 9:
          if ((key == "is_online" || key == "isOnline") && value.is_boolean() && value.get<bool>()) online = true;
          break;
        case 12:
          if (key == "display_name") displayName = &value;
          break;
        case 14:
          if (key == "linked_user_id") linkedUserId = &value;
          break;
        default:
          break;
      }
    }
  }
  return {slotId ? slotId : id, displayName ? displayName : name, userId ? userId : linkedUserId, online};
}

// The local-time text of `contactIsoTime` for instants given in milliseconds. Asking the system
// for the local time of every row looks the zone file up again each time, which dominated the
// ordering of long lists; a day's offset is asked once and reused when the zone keeps that offset
// from the day's first to its last millisecond. Days with a change of offset, and years outside
// 1000 to 9999, take the system's own conversion.
//
// Qt converts to local time through the C library, re-reading the zone (a stat of the zone file)
// at every conversion. Within 1970 to 2037, where Qt hands the instant to the C library as it
// is, the zone is read once per list and the C library asked directly.
class LocalIsoFormatter {
public:
  std::string format(int64_t utcMs) {
    constexpr int64_t kDayMs = 86'400'000;
    const int64_t day = utcMs >= 0 ? utcMs / kDayMs : -((-utcMs + kDayMs - 1) / kDayMs);
    auto it = _offsetOfDay.find(day);
    if (it == _offsetOfDay.end()) it = _offsetOfDay.emplace(day, _offsetThroughout(day)).first;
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
  // The offset from UTC in seconds that the zone keeps through the whole day, none when it changes.
  std::optional<int> _offsetThroughout(int64_t day) {
    constexpr int64_t kDayMs = 86'400'000;
    constexpr int64_t kDaysTo2038 = 24'837;  // 1970-01-01 to 2038-01-01
    if (day >= 0 && day < kDaysTo2038) {
      if (!_zoneRead) {
        tzset();
        _zoneRead = true;
      }
      const time_t first = time_t(day * 86'400), last = first + 86'399;
      std::tm a{}, b{};
      if (localtime_r(&first, &a) && localtime_r(&last, &b)) {
        if (a.tm_gmtoff != b.tm_gmtoff) return std::nullopt;
        return int(a.tm_gmtoff);
      }
    }
    const int64_t start = day * kDayMs;
    const int first = QDateTime::fromMSecsSinceEpoch(start).toLocalTime().offsetFromUtc();
    const int last = QDateTime::fromMSecsSinceEpoch(start + kDayMs - 1).toLocalTime().offsetFromUtc();
    return first == last ? std::optional<int>(first) : std::nullopt;
  }

  std::unordered_map<int64_t, std::optional<int>> _offsetOfDay;
  bool _zoneRead = false;
};

// A row's sort key; its sort name lies in a text shared by all rows, so that ordering thousands
// of rows neither allocates a text per row nor moves texts around.
struct RowKey {
  int64_t interaction;  // 0 without one
  uint32_t group;       // 0 online with an interaction, 1 online, 2 offline with one, 3 offline
  uint32_t nameAt;
  uint32_t nameSize;
};

RowKey rowKey(bool online, const std::optional<int64_t>& interaction, size_t nameAt, size_t nameSize) {
  const uint32_t group = (online ? 0 : 2) + (interaction ? 0 : 1);
  return {interaction.value_or(0), group, uint32_t(nameAt), uint32_t(nameSize)};
}

// UTF-16 code-unit order of two valid UTF-8 texts. Byte order of UTF-8 is code-point order, which
// is UTF-16 order except where a character beyond U+FFFF (a surrogate pair, D800–DFFF) meets one of
// U+E000–U+FFFF at the first difference: there UTF-16 puts the pair first.
bool utf16Less(std::string_view a, std::string_view b) {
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

// The sort name of `sortName` as UTF-8, appended to `text`: trimmed, lower-cased. Texts of ASCII
// and of the basic Cyrillic letters (U+0400–U+045F, whose lower-case forms are fixed offsets) are
// lower-cased in place; any other text goes through QString's Unicode rules.
void appendSortName(std::string& text, const Json* value, const std::string& slot) {
  const size_t start = text.size();
  if (value && value->is_string()) {
    const std::string& raw = value->get_ref<const std::string&>();
    size_t begin = 0, end = raw.size();
    while (begin < end && contactsUiAsciiSpace(raw[begin])) ++begin;
    while (end > begin && contactsUiAsciiSpace(raw[end - 1])) --end;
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
    if (!plain) {
      text.resize(start);
      text += toStd(toQString(raw).trimmed().toLower());
    }
  } else {
    text += toStd(mapread::textOr(value).trimmed().toLower());
  }
  if (text.size() == start) text += toStd(toQString(slot).toLower());
}

// Slot ids numbered densely in the order rows name them; short ids packed as the chat index packs
// them.
class SlotNumbers {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t add(const std::string& slot) {
    const uint32_t next = static_cast<uint32_t>(_count);
    if (ContactChatIndex::packable(slot)) {
      const uint32_t number = _short.emplace(ContactChatIndex::pack(slot), next);
      if (number == next) ++_count;
      return number;
    }
    const auto [it, inserted] = _long.emplace(slot, next);
    if (inserted) ++_count;
    return it->second;
  }
  uint32_t find(const std::string& slot) const {
    if (ContactChatIndex::packable(slot)) return _short.find(ContactChatIndex::pack(slot));
    const auto it = _long.find(slot);
    return it == _long.end() ? kNone : it->second;
  }
  size_t size() const { return _count; }
  void reserve(size_t count) { _short.reserve(count); }

private:
  FlatKeyTable<uint32_t, kNone> _short;
  std::unordered_map<std::string, uint32_t> _long;
  size_t _count = 0;
};

void keepLater(std::optional<int64_t>& latest, const std::optional<int64_t>& at) {
  if (at && (!latest || *latest < *at)) latest = at;
}

// The latest direct chat of each row's slot id, by row; none for a row without one.
// `slots`: each row's normalised slot id, empty for none.
std::vector<std::optional<int64_t>> lastInteractionByRow(const std::vector<RowFields>& rows,
                                                         const std::vector<std::string>& slots,
                                                         const std::optional<QString>& ownSlot,
                                                         const ContactChatIndex& chats) {
  std::vector<std::optional<int64_t>> byRow(rows.size());
  SlotNumbers numbers;
  std::vector<uint32_t> numberOfRow(rows.size(), SlotNumbers::kNone);
  FlatKeyTable<uint32_t, SlotNumbers::kNone> slotOfUser;  // user id (its bits) -> slot number
  std::vector<std::pair<int64_t, uint32_t>> users;        // each user id once, with its slot number
  numbers.reserve(rows.size());
  slotOfUser.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& slot = slots[i];
    if (slot.empty()) continue;
    const uint32_t number = numbers.add(slot);
    numberOfRow[i] = number;
    if (auto id = contactUserIdFrom(rows[i].userId))
      if (slotOfUser.emplace(uint64_t(*id), number) == number) users.emplace_back(*id, number);
  }
  if (numbers.size() == 0) return byRow;
  if (chats.failure()) throw std::runtime_error(*chats.failure());
  if (chats.empty()) return byRow;
  // The own slot id, when it is one of the rows', is never an interaction: neither by its own
  // membership nor by a member whose user id leads to it.
  const uint32_t ownNumber = ownSlot ? numbers.find(toStd(*ownSlot)) : SlotNumbers::kNone;
  std::vector<std::optional<int64_t>> latest(numbers.size());
  std::vector<bool> seen(numbers.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t number = numberOfRow[i];
    if (number == SlotNumbers::kNone || number == ownNumber || seen[number]) continue;
    seen[number] = true;
    keepLater(latest[number], chats.latestOfSlot(slots[i]));
  }
  for (const auto& [id, number] : users)
    if (number != ownNumber) keepLater(latest[number], chats.latestOfUser(id));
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
  return sortContactsForUiOverIndex(rows, ownSlotId, ContactChatIndex::build(chats));
}

std::vector<Json> ContactsService::sortContactsForUiOverIndex(const std::vector<Json>& rows,
                                                              const std::optional<QString>& ownSlotId,
                                                              const ContactChatIndex& chats) {
  if (rows.size() <= 1) return rows;
  try {
    std::vector<RowFields> fields;
    fields.reserve(rows.size());
    std::vector<std::string> slots;
    slots.reserve(rows.size());
    for (const auto& row : rows) {
      fields.push_back(rowFields(row));
      slots.push_back(ContactChatIndex::normalizedSlot(fields.back().slot));
    }
    const auto interactions = lastInteractionByRow(fields, slots, ownSlotId, chats);
    std::vector<RowKey> keys;
    keys.reserve(rows.size());
    std::string names;
    names.reserve(rows.size() * 24);
    for (size_t i = 0; i < rows.size(); ++i) {
      const size_t at = names.size();
      appendSortName(names, fields[i].name, slots[i]);
      keys.push_back(rowKey(fields[i].online, interactions[i], at, names.size() - at));
    }
    std::vector<uint32_t> order(rows.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const RowKey& ka = keys[a];
      const RowKey& kb = keys[b];
      if (ka.group != kb.group) return ka.group < kb.group;
      if (ka.interaction != kb.interaction) return ka.interaction > kb.interaction;
      const std::string_view na(names.data() + ka.nameAt, ka.nameSize), nb(names.data() + kb.nameAt, kb.nameSize);
      if (na != nb) return utf16Less(na, nb);
      return utf16Less(slots[a], slots[b]);
    });
    // The rows are copied in their own order, each into its place in the sorted list: reading
    // thousands of rows in sorted order would wait on memory at nearly every one.
    std::vector<uint32_t> placeOf(rows.size());
    for (uint32_t place = 0; place < order.size(); ++place) placeOf[order[place]] = place;
    LocalIsoFormatter localIso;
    std::vector<Json> out(rows.size());
    for (uint32_t index = 0; index < rows.size(); ++index) {
      const std::string& slot = slots[index];
      const std::optional<int64_t>& interaction = interactions[index];
      // Room for the two keys the order adds, so that adding them moves no member.
      Json row = Json::object();
      auto& members = static_cast<std::vector<Json::object_t::value_type>&>(row.get_ref<Json::object_t&>());
      if (rows[index].is_object()) {
        const auto& source =
            static_cast<const std::vector<Json::object_t::value_type>&>(rows[index].get_ref<const Json::object_t&>());
        members.reserve(source.size() + 2);
        for (const auto& member : source) members.push_back(member);
      }
      if (!slot.empty()) row["slot_id"] = slot;
      row["is_frequent"] = interaction.has_value();
      if (interaction)
        row["last_interaction_at"] = localIso.format(*interaction);
      else
        row.erase("last_interaction_at");
      out[placeOf[index]] = std::move(row);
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

QCoro::Task<std::shared_ptr<const ContactChatIndex>> ContactsService::_chatIndex() {
  LocalCacheService* cache = _cache();
  if (!cache) co_return std::make_shared<const ContactChatIndex>();
  if (cache != _chatIndexSource) {
    QObject::disconnect(_chatIndexWatch);
    _chatIndexSource = cache;
    _chatIndexValue.reset();
    _chatIndexStale = true;
    _chatIndexRead.reset();
    _chatIndexWatch = connect(cache, &LocalCacheService::chatListChanged, this, [this] {
      _chatIndexStale = true;
      // A read still running started before this change: its callers keep its result, the
      // next one reads again.
      _chatIndexRead.reset();
    });
  }
  if (!_chatIndexStale && !_chatIndexRead.inFlight() && _chatIndexValue) {
    auto index = _chatIndexValue;  // a member named in `co_return` would be moved from
    co_return index;
  }
  QPointer<ContactsService> self(this);
  QPointer<LocalCacheService> source(cache);
  auto read = _chatIndexRead.run([self, source] { return _readChatIndex(self, source); });
  std::shared_ptr<const ContactChatIndex> index = co_await read;
  co_return index;
}

QCoro::Task<std::shared_ptr<const ContactChatIndex>> ContactsService::_readChatIndex(
    QPointer<ContactsService> self, QPointer<LocalCacheService> cache) {
  if (self) self->_chatIndexStale = false;
  std::optional<LocalCacheService::MessageList> chats;
  if (cache) {
    auto chatsTask = cache->getCachedChatsAsync();
    chats = co_await chatsTask;
  }
  auto index = std::make_shared<const ContactChatIndex>(chats ? ContactChatIndex::build(*chats) : ContactChatIndex());
  if (self && cache && self->_chatIndexSource == cache) self->_chatIndexValue = index;
  co_return index;
}

QCoro::Task<std::vector<Json>> ContactsService::loadContactsForUi(bool refreshInBackground) {
  QPointer<ContactsService> self(this);
  co_await _loadLocalContacts();
  if (!self) co_return std::vector<Json>{};
  std::vector<Json> rows;
  rows.reserve(_order.size());
  for (const auto& id : _order) rows.push_back(uiRowOf(_contacts.at(id)));
  std::optional<QString> ownSlot;
  try {
    auto idTask = _keys.getUserId();
    const std::optional<QString> stored = co_await idTask;
    if (stored && !stored->trimmed().isEmpty()) ownSlot = stored->trimmed().toUpper();
  } catch (...) {
  }
  if (!self) co_return std::vector<Json>{};
  auto chats = std::make_shared<const ContactChatIndex>();
  if (_cache() && rows.size() > 1) {
    auto indexTask = _chatIndex();
    chats = co_await indexTask;
    if (!self) co_return std::vector<Json>{};
  }
  std::vector<Json> sorted = sortContactsForUiOverIndex(rows, ownSlot, *chats);
  // Dropped on purpose: the sync ends on its own, and the rows above do not wait for it.
  if (refreshInBackground) (void)syncWithServer();
  if (!sorted.empty() || !_cache()) co_return sorted;
  const auto fallback = _cache()->getCachedContacts();
  if (!fallback || fallback->empty()) co_return std::vector<Json>{};
  std::vector<Json> copies;
  for (const auto& row : *fallback) copies.push_back(row.is_object() ? row : Json::object());
  if (copies.size() > 1) {
    auto indexTask = _chatIndex();
    chats = co_await indexTask;
  }
  co_return sortContactsForUiOverIndex(copies, ownSlot, *chats);
}

}  // namespace tamrix
