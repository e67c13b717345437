// The contact book as rows of the contact lists, in the order people look for them.
#include "services/contacts/contacts_service.h"

#include "services/bots/bot_registry.h"
#include "services/keys/key_service.h"
#include "services/logging/logger.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"

#include <QDate>
#include <QTimeZone>

#include <algorithm>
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
  const QDate date(y, mo, d);
  if (!date.isValid()) return std::nullopt;
  const int64_t days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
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

std::optional<int64_t> chatActivityAt(const Json& chat) {
  const Json* found = nullptr;
  if (const Json* last = mapread::present(chat, "last_message"); last && last->is_object())
    found = mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"});
  if (!found) found = mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"});
  return parsePriorityTime(found);
}

bool isDirectChat(const Json& chat) {
  const QString type = mapread::textOr(mapread::present(chat, "type")).trimmed().toLower();
  if (!type.isEmpty()) return type == QStringLiteral("direct");
  const Json* members = mapread::present(chat, "members");
  return members && members->is_array() && members->size() < 3;
}

std::optional<int64_t> integerOf(const Json* value) { return contactUserIdFrom(value); }

struct Keyed {
  size_t index;
  bool online;
  std::optional<int64_t> interaction;
  QString name;
  QString slot;
};

std::unordered_map<std::string, int64_t> lastInteractionBySlot(const std::vector<Json>& rows,
                                                               const std::optional<QString>& ownSlot,
                                                               const std::vector<Json>& chats) {
  std::unordered_set<std::string> slots;
  std::unordered_map<int64_t, std::string> slotOfUser;
  for (const auto& row : rows) {
    std::string slot = normalizedValue(mapread::firstPresent(row, {"slot_id", "id"}));
    if (slot.empty()) continue;
    if (auto id = integerOf(mapread::firstPresent(row, {"user_id", "linked_user_id"}))) slotOfUser.emplace(*id, slot);
    slots.insert(std::move(slot));
  }
  std::unordered_map<std::string, int64_t> out;
  if (slots.empty()) return out;
  const std::string own = ownSlot ? toStd(*ownSlot) : std::string();
  std::vector<const std::string*> matched;
  for (const auto& chat : chats) {
    if (!chat.is_object() || !isDirectChat(chat)) continue;
    const Json* members = mapread::present(chat, "members");
    if (!members || !members->is_array()) continue;
    // Members first, the time only for a chat that names a listed contact: it is the costlier read.
    matched.clear();
    for (const auto& member : *members) {
      if (!member.is_object()) continue;
      std::string slot = normalizedValue(mapread::firstPresent(member, {"slot_id", "slotId"}));
      const std::string* found = nullptr;
      if (!slot.empty()) {
        if (slot == own) continue;
        auto it = slots.find(slot);
        if (it != slots.end()) found = &*it;
      } else if (auto id = integerOf(mapread::firstPresent(member, {"user_id", "id", "userId"}))) {
        auto it = slotOfUser.find(*id);
        if (it != slotOfUser.end() && it->second != own) found = &it->second;
      }
      if (found) matched.push_back(found);
    }
    if (matched.empty()) continue;
    const auto at = chatActivityAt(chat);
    if (!at) continue;
    for (const std::string* slot : matched) {
      auto [it, inserted] = out.emplace(*slot, *at);
      if (!inserted && it->second < *at) it->second = *at;
    }
  }
  return out;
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
    const auto interactions = lastInteractionBySlot(rows, ownSlotId, chats);
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto slot = normalizedSlot(rows[i]);
      std::optional<int64_t> at;
      if (slot) {
        const auto it = interactions.find(toStd(*slot));
        if (it != interactions.end()) at = it->second;
      }
      keyed.push_back({i, isOnline(rows[i]), at, sortName(rows[i], slot), slot.value_or(QString())});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.online != b.online) return a.online;
      if (a.interaction.has_value() != b.interaction.has_value()) return a.interaction.has_value();
      if (a.interaction && *a.interaction != *b.interaction) return *a.interaction > *b.interaction;
      if (a.name != b.name) return a.name < b.name;
      return a.slot < b.slot;
    });
    // One zone for the whole list: a local-time conversion per row would look the zone up again.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const auto& k : keyed) {
      Json row = rows[k.index].is_object() ? rows[k.index] : Json::object();
      if (!k.slot.isEmpty()) row["slot_id"] = toStd(k.slot);
      row["is_frequent"] = k.interaction.has_value();
      if (k.interaction)
        row["last_interaction_at"] =
            toStd(contactIsoTime(QDateTime::fromMSecsSinceEpoch(*k.interaction).toLocalTime()));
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
