// The rows of the chat list: one view model per chat map, stable titles, times and call summaries.
#include "features/chat_list/controllers/chat_list_controller.h"

#include "core/clock.h"
#include "services/api/api_service.h"
#include "services/urls/file_url_resolver.h"
#include "services/chat/unread_count_service.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/current_identity.h"
#include "utils/map_readers.h"
#include "utils/safe_text.h"
#include "utils/type_helpers.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tamrix {

namespace {

// Anchored at both ends, so only a text that is the marker as a whole matches; group 1 is what
// stands between "[call:" and the closing bracket. Callers trim first. The expression is compiled
// once, on first use.
const QRegularExpression& callPattern() {
  static const QRegularExpression pattern(QStringLiteral("^\\[call:(.+)\\]$"));
  return pattern;
}

// The keys are tried in order for presence alone: once firstPresent has picked a value, one
// without a text form gives nullopt and the later keys are not looked at.
std::optional<QString> rowsText(const Json& map, std::initializer_list<const char*> keys) {
  return mapread::textForm(mapread::firstPresent(map, keys));
}

// Differs from rowsText in that a present value which safeInt cannot read is passed over and the
// next key is tried.
std::optional<int64_t> rowsIntOf(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* v = mapread::present(map, key)) {
      if (auto n = safeInt(*v)) return n;
    }
  }
  return std::nullopt;
}

// Callers must choose what a missing or unreadable id means: the entries and the view model take
// 0, the title cache skips the chat.
std::optional<int64_t> rowsIdOf(const Json& chat) {
  const Json* id = mapread::present(chat, "id");
  return id ? safeInt(*id) : std::nullopt;
}

// The member's user id as text for the title rules (`user_id`, else `id`), trimmed.
QString memberUserIdText(const Json& member) {
  return rowsText(member, {"user_id", "id"}).value_or(QString()).trimmed();
}
QString memberSlotText(const Json& member) {
  return rowsText(member, {"slot_id", "slotId"}).value_or(QString()).trimmed();
}

}  // namespace

// The id as decimal text, the form the title rules compare with a member's id; _buildVm turns it
// back into a number to tell the user's own messages.
std::optional<QString> ChatListController::_currentUserIdText() const {
  const std::optional<int64_t> id = _identity.currentUserId();
  if (!id) return std::nullopt;
  return QString::number(*id);
}

std::optional<QString> ChatListController::_currentSlotId() const { return _identity.activeSlotId(); }

std::optional<QString> ChatListController::stableTitle(int64_t chatId) const {
  const auto it = _stableTitles.find(chatId);
  return it == _stableTitles.end() ? std::nullopt : std::optional<QString>(it->second);
}

// The ranks are those of _titleQualityRank (0 to 3), except for a title taken from a stored chat
// map, which keeps the quality stored beside it, or 2 when there is none.
std::optional<int> ChatListController::stableTitleQuality(int64_t chatId) const {
  const auto it = _stableTitleQuality.find(chatId);
  return it == _stableTitleQuality.end() ? std::nullopt : std::optional<int>(it->second);
}

// The stored value is optional itself, so nullopt means either a user never heard of or one whose
// state is not known.
std::optional<bool> ChatListController::onlineState(int64_t userId) const {
  const auto it = _onlineByUserId.find(userId);
  return it == _onlineByUserId.end() ? std::nullopt : it->second;
}

// --- times -------------------------------------------------------------------------------------

namespace {

// The instant a chat's time field names, in the form it was read (no zone conversion: that is the
// costly part, and a label converts through the controller's offsets).
std::optional<QDateTime> parsedInstant(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number_integer() || value->is_number_float()) {
    // A fraction is cut off towards zero, so 1700000000.9 counts as 1700000000.
    double raw = value->is_number_float() ? std::trunc(value->get<double>()) : 0.0;
    int64_t n = 0;
    if (value->is_number_float()) {
      // Far outside what a date can hold: no time.
      if (!std::isfinite(raw) || std::fabs(raw) > 9.0e15) return std::nullopt;
      // The bound checked above lies well inside the 64-bit range, so this cast cannot overflow.
      n = static_cast<int64_t>(raw);
    } else if (value->is_number_unsigned()) {
      const uint64_t u = value->get<uint64_t>();
      // The JSON library counts unsigned numbers as integers too; one above the signed maximum
      // would turn negative in the cast, so it gives no time.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      n = static_cast<int64_t>(u);
    } else {
      n = value->get<int64_t>();
    }
    int64_t ms = 0;
    // Seconds and milliseconds are told apart by size: 1,700,000,000,000 is taken as milliseconds,
    // while 1,700,000,000 is taken as seconds and becomes the same instant. Exactly
    // 1,000,000,000,000 still counts as seconds.
    if (n > 1'000'000'000'000LL) {
      ms = n;
    } else {
      // Multiplying by 1000 must not overflow, which for signed integers is undefined behaviour;
      // the lower bound covers times before 1970.
      if (n > std::numeric_limits<int64_t>::max() / 1000 || n < std::numeric_limits<int64_t>::min() / 1000)
        return std::nullopt;
      ms = n * 1000;
    }
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!time.isValid()) return std::nullopt;
    return time;
  }
  if (value->is_string()) {
    const QString s = toQString(value->get_ref<const std::string&>());
    if (s.isEmpty()) return std::nullopt;
    // A string without an offset is read by Qt as local time, one with "Z" or an offset as that
    // instant. The caller gets it in the form read, so code that needs the instant has to go
    // through the epoch milliseconds.
    QDateTime time = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(s, Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    return time;
  }
  return std::nullopt;
}

}  // namespace

// Converts with Qt's own zone rules, for the few dates a row keeps as QDateTime; the time label
// goes through _offsets instead.
std::optional<QDateTime> ChatListController::_parseChatTimestamp(const Json* value) {
  const std::optional<QDateTime> time = parsedInstant(value);
  if (!time) return std::nullopt;
  return time->toLocalTime();
}

QString ChatListController::_formatTime(const QDateTime& time) const {
  const int64_t nowMs = _clock.nowUtc().toMSecsSinceEpoch();
  // Counts full 24-hour spans, not calendar days: a message 23 hours old still shows its hour
  // although it came yesterday, one 25 hours old shows its date. A time in the future gives zero
  // or less and so shows the hour.
  const int64_t days = (nowMs - time.toMSecsSinceEpoch()) / 86'400'000LL;
  const QDateTime local = _offsets.toLocal(time.toMSecsSinceEpoch());
  if (days < 1) {
    // The hour is not padded but the minute is, as in "9:05"; the date below pads neither part, as
    // in "3/4".
    return QString::number(local.time().hour()) + QLatin1Char(':') +
           QStringLiteral("%1").arg(local.time().minute(), 2, 10, QLatin1Char('0'));
  }
  return QString::number(local.date().day()) + QLatin1Char('/') + QString::number(local.date().month());
}

// --- call summaries ----------------------------------------------------------------------------

bool ChatListController::_isCallSummaryMessage(const Json& message) {
  // Any one of three marks is enough: the subtype, a client message id that contains the name, or
  // a text that is a call marker. The cheap comparisons come before the pattern match.
  if (rowsText(message, {"message_subtype", "messageSubtype"}).value_or(QString()).trimmed().toLower() ==
      QLatin1String("call_summary"))
    return true;
  const QString client =
      rowsText(message, {"client_message_id", "clientMessageId"}).value_or(QString()).trimmed().toLower();
  if (client.contains(QLatin1String("call-summary")) || client.contains(QLatin1String("call_summary"))) return true;
  return callPattern().match(rowsText(message, {"text", "content"}).value_or(QString()).trimmed()).hasMatch();
}

// Reads the result out of a call marker in `value`, and if that yields none, looks for known words
// in `fallback`. The marker's result is returned lower-cased but otherwise as it stands, so
// [call:{"result":"Missed"}] gives "missed", and a result outside the table below can come back
// too.
std::optional<QString> ChatListController::_extractCallSummaryResult(const QString& value, const QString& fallback) {
  const QString trimmed = value.trimmed();
  const QRegularExpressionMatch match = callPattern().match(trimmed);
  if (!trimmed.isEmpty() && match.hasMatch() && !match.captured(1).isEmpty()) {
    const std::optional<Json> decoded = parseJson(match.captured(1).toUtf8());
    if (decoded && decoded->is_object()) {
      // A blank "result" does not end the search: "result_detail" is read next, and after that the
      // words of the fallback.
      for (const char* key : {"result", "result_detail"}) {
        const QString r = mapread::textOr(mapread::present(*decoded, key)).trimmed().toLower();
        if (!r.isEmpty()) return r;
      }
    }
  }
  const QString haystack = fallback.trimmed().toLower();
  if (haystack.isEmpty()) return std::nullopt;
  // The order decides, since the first needle found wins. "Пропущенный звонок" contains both
  // "пропущ" and "звонок" and must come out as missed, so the general words for a call stand last.
  // Needles are lower case because the text searched has been lowered.
  static const std::pair<const char*, const char*> keywords[] = {
      {"пропущ", "missed"},
      {"missed", "missed"},
      {"отмен", "cancelled"},
      {"cancel", "cancelled"},
      {"отклон", "declined"},
      {"declin", "declined"},
      {"другом устрой", "answered_elsewhere"},
      {"elsewhere", "answered_elsewhere"},
      {"видеозвон", "completed"},
      {"звонок", "completed"},
      {"call", "completed"},
  };
  for (const auto& [needle, result] : keywords) {
    if (haystack.contains(QString::fromUtf8(needle))) return QString::fromUtf8(result);
  }
  return std::nullopt;
}

// Takes the call summary itself out of the count unless the call was missed: with a count of 3, a
// completed call gives 2, while a missed call or one with no known result leaves 3. Messages that
// are not call summaries never change the count.
int ChatListController::_adjustUnreadCountForCallSummary(const Json* lastMessage, const QString& preview, int count) {
  if (count <= 0 || !lastMessage || !lastMessage->is_object() || !_isCallSummaryMessage(*lastMessage)) return count;
  const std::optional<QString> body = rowsText(*lastMessage, {"text", "content"});
  // A message without text of its own is judged by the preview, which also serves as the fallback
  // for the word search.
  const std::optional<QString> result = _extractCallSummaryResult(body.value_or(preview), preview);
  if (result && *result != QLatin1String("missed")) return std::max(0, count - 1);
  return count;
}

// --- stable titles -----------------------------------------------------------------------------

bool ChatListController::_isStartupUiFreezeActive() const {
  // No deadline set means no freeze. While it lasts, _resolveStableDisplayTitle keeps whatever
  // title it already holds.
  return _startupUiFreezeUntilMs && _nowMs() < *_startupUiFreezeUntilMs;
}

// Ranks how well a title names the chat: 3 for a name from the contacts, 2 for a member's own name
// or a title that cannot be tied to a member, 1 for a bare slot id, 0 for a blank or generic
// title. Members are tried in order and the first one that accounts for the title decides.
int ChatListController::_titleQualityRank(const QString& title, const Json& chat,
                                          const ChatNameHelper::ContactsMap& names,
                                          const std::optional<QString>& currentSlotId,
                                          const std::optional<QString>& currentUserId) const {
  const QString t = title.trimmed();
  if (t.isEmpty() || t == QStringLiteral("Личный чат") || t == QStringLiteral("Групповой чат") ||
      t == QStringLiteral("Пользователь"))
    return 0;
  const Json* members = mapread::present(chat, "members");
  if (!members || !members->is_array()) return 2;
  for (const Json& m : *members) {
    if (!m.is_object()) continue;
    const QString userId = memberUserIdText(m);
    const QString slot = memberSlotText(m);
    // The member is the user: by id first, then by slot.
    if (currentUserId && userId == *currentUserId) continue;
    // Slots are compared without regard to case, and the keys of `names` are looked up in upper
    // case for the same reason.
    if (currentSlotId && !slot.isEmpty() && slot.toUpper() == currentSlotId->toUpper()) continue;
    if (!slot.isEmpty() && names.value(slot.toUpper()) == t && names.contains(slot.toUpper())) return 3;
    if (!userId.isEmpty() && names.contains(userId.toUpper()) && names.value(userId.toUpper()) == t) return 3;
    if (rowsText(m, {"display_name", "displayName", "name"}).value_or(QString()).trimmed() == t) return 2;
    // Tested after the names, so a contact or member whose name happens to equal the slot id still
    // ranks higher.
    if (!slot.isEmpty() && slot == t) return 1;
  }
  // Reached when no other member accounts for the title, as with a group's own title.
  return 2;
}

// Keeps a chat's title from getting worse between builds. A new candidate replaces the held title
// if it ranks at least as high and no startup freeze is on, so "Anna" with rank 3 survives a
// candidate that is just the slot id (rank 1), while a renamed contact, again rank 3, comes
// through. The outcome is also written into the chat map, where _hydrateStableUiCacheFromChat
// finds it again.
QString ChatListController::_resolveStableDisplayTitle(Json& chat, int64_t chatId,
                                                       const ChatNameHelper::ContactsMap& names,
                                                       const std::optional<QString>& currentSlotId,
                                                       const std::optional<QString>& currentUserId,
                                                       const QString& candidate) {
  const QString sanitized = SafeText::sanitize(candidate);
  const QString t = sanitized.trimmed();
  const auto cached = _stableTitles.find(chatId);
  // A blank candidate says nothing about the chat: the held title is returned, and neither the
  // caches nor the map are touched.
  if (t.isEmpty()) return cached != _stableTitles.end() ? cached->second : sanitized;
  const int rank = _titleQualityRank(t, chat, names, currentSlotId, currentUserId);
  const auto cachedRank = _stableTitleQuality.find(chatId);
  // With -1, a held title that has no rank gives way to a candidate of any rank once the freeze is
  // over.
  const int oldRank = cachedRank == _stableTitleQuality.end() ? -1 : cachedRank->second;
  int stored = 0;
  if (cached != _stableTitles.end() && !cached->second.isEmpty()) {
    if (_isStartupUiFreezeActive() || rank < oldRank) {
      chat["ui_cached_title"] = toStd(cached->second);
      chat["ui_cached_title_quality"] = oldRank;
      return cached->second;
    }
    // Counts changes of the shown text alone; a new rank for the same title is no flip.
    if (cached->second != t) ++_titleFlips;
    _stableTitles[chatId] = t;
    _stableTitleQuality[chatId] = rank;
    // No title is held yet. One of rank 0 is returned and goes into the map with quality 0, but it
    // is not entered in the stable titles here.
    stored = rank;
  } else if (rank >= 1) {
    _stableTitles[chatId] = t;
    _stableTitleQuality[chatId] = rank;
    stored = rank;
  }
  chat["ui_cached_title"] = toStd(t);
  chat["ui_cached_title_quality"] = stored;
  return t;
}

// Fills gaps and nothing more: a title, preview or identity already held in memory wins over the
// one in the map. _buildVm calls this before it resolves the title, so that the stored title takes
// part in the comparison of ranks.
void ChatListController::_hydrateStableUiCacheFromChat(const Json& chat) {
  const std::optional<int64_t> id = rowsIdOf(chat);
  if (!id) return;
  const QString title = SafeText::sanitize(mapread::textOr(mapread::present(chat, "ui_cached_title")).trimmed());
  if (!title.isEmpty() && !_stableTitles.count(*id)) {
    _stableTitles[*id] = title;
    const Json* quality = mapread::present(chat, "ui_cached_title_quality");
    _stableTitleQuality[*id] = static_cast<int>(quality ? safeInt(*quality).value_or(2) : 2);
  }
  const QString preview = SafeText::sanitize(mapread::textOr(mapread::present(chat, "ui_cached_preview")).trimmed());
  const QString identity = mapread::textOr(mapread::present(chat, "ui_cached_preview_identity")).trimmed();
  // A preview is taken over only together with the identity it belongs to.
  if (!preview.isEmpty() && !identity.isEmpty()) {
    if (!_stablePreviews.count(*id)) _stablePreviews[*id] = preview;
    if (!_stablePreviewIdentities.count(*id)) _stablePreviewIdentities[*id] = identity;
  }
}

// An address in the map comes before a file id, from which a download address is built. nullopt
// lets _buildVm go on to its next source of an avatar.
std::optional<QString> ChatListController::_resolveAvatarRef(const Json& map) const {
  const FileUrlResolver resolver(_api.baseUrl());
  const Json* url = mapread::firstPresent(map, {"avatar_url", "avatarUrl", "avatar", "group_avatar_url",
                                                "groupAvatarUrl", "chat_avatar_url", "chatAvatarUrl"});
  const QString value = mapread::textOr(url).trimmed();
  if (!value.isEmpty()) return resolver.resolveRelative(value);
  const QString fileId = mapread::textOr(mapread::firstPresent(map, {"avatar_file_id", "avatarFileId", "file_id",
                                                                     "fileId", "uploaded_file_id", "uploadedFileId"}))
                             .trimmed();
  if (!fileId.isEmpty()) {
    const QString download = resolver.buildApiDownloadUrl(fileId);
    if (!download.isEmpty()) return download;
  }
  return std::nullopt;
}

// --- rows ----------------------------------------------------------------------------------------

void ChatListController::_rebuildViewModels(const std::unordered_set<int64_t>& kept, bool keptRowsStale) {
  // Every row goes stale at once; each is built again only when it is asked for.
  if (kept.empty()) ++_fullRebuildCount;
  // The labels of rows built from here on are converted with these offsets, so they are read
  // before any such row is asked for.
  _offsets.refresh();
  // A built row is current while its revision equals its entry's. Giving the new entries a number
  // not used before makes their cached rows stale without touching the cache.
  const uint64_t revision = ++_revisionSeq;
  // Copies, because _entries is emptied before the new ones are made. If an id occurs twice, the
  // first entry is the one held.
  std::unordered_map<int64_t, ChatListEntry> before;
  if (!kept.empty()) {
    for (ChatListEntry& entry : _entries)
      if (kept.count(entry.chatId)) before.emplace(entry.chatId, entry);
  }
  _entries.clear();
  _entries.reserve(_chats.size());
  // The stable titles and previews a stored chat map brings were taken when the list was read
  // (and a row takes them again when it is built).
  for (const HeldChat& chat : _chats) {
    // A chat without an id cannot be matched with an earlier entry, so it gets a new one each
    // time.
    const auto same = chat.id() ? before.find(*chat.id()) : before.end();
    if (same != before.end()) {
      _entries.push_back(same->second);
      // The entry's other fields stay; the new revision alone makes its row be built again.
      if (keptRowsStale) _entries.back().revision = revision;
      before.erase(same);  // a second copy of the chat gets an entry of its own
    } else {
      _entries.push_back(_entryOf(chat.map(), revision));
    }
  }
  // Rows of chats the list no longer holds go once they outnumber the held ones.
  if (_rowCache.size() > 2 * _entries.size() + 64) _rowCache.clear();
  _entriesChanged();
  // The search's positions point into _entries, which has just been refilled, so they have to be
  // worked out again.
  _applySearchFilter();
}

// Reads from the chat map the few facts the list needs without building a row. A chat with no
// readable id gets 0.
ChatListEntry ChatListController::_entryOf(const Json& chat, uint64_t revision) const {
  ChatListEntry entry;
  entry.chatId = rowsIdOf(chat).value_or(0);
  entry.revision = revision;
  // An archive time that cannot be read as an instant leaves the chat unarchived.
  entry.archived = parsedInstant(mapread::present(chat, "archived_at")).has_value();
  if (const Json* folder = mapread::present(chat, "folder_id")) entry.folderId = safeInt(*folder);
  const Json* members = mapread::present(chat, "members");
  // True also when the member list is missing or is not an array. The chat's own title is read
  // just for these chats.
  entry.fewMembers = !(members && members->is_array() && members->size() > 1);
  if (entry.fewMembers) entry.ownTitle = mapread::textForm(mapread::present(chat, "title"));
  return entry;
}

// Looks without building: nullptr stands for a row never built as well as for one built for an
// earlier revision.
const ChatListItemVM* ChatListController::_currentRow(const ChatListEntry& entry) const {
  const auto it = _rowCache.find(entry.chatId);
  return it != _rowCache.end() && it->second.revision == entry.revision ? &it->second.vm : nullptr;
}

// Returns the cached row if it was built for the entry's present revision, else builds it into the
// same cache slot. The reference stays good while other rows are added, as an unordered_map does
// not move its elements, but ends when the slot is erased or the cache cleared.
const ChatListItemVM& ChatListController::_rowAt(size_t position) {
  const ChatListEntry entry = _entries[position];
  BuiltRow& built = _rowCache[entry.chatId];
  // The id is compared too, since a slot just created by the lookup holds an empty row that must
  // not pass for a built one.
  if (built.revision == entry.revision && built.vm.chatId == entry.chatId) return built.vm;
  // The chat maps may have moved or changed since the entries were made (their commit is still
  // to come): the row is built from the chat's map wherever it is now, else the row built before
  // stays as it was until the commit.
  std::optional<size_t> at;
  // The entry's own position is tried first; the key at that position has to carry the same id,
  // otherwise the chat is searched for.
  if (position < _chats.size() && _chatKeys.size() == _chats.size() && _chatKeys[position].id == entry.chatId)
    at = position;
  else
    at = _positionOf(entry.chatId);
  if (!at) {
    // The chat is gone from the list. The revision is left alone, so the row is not taken for
    // current and the next request tries again.
    if (built.vm.chatId != entry.chatId) built.vm.chatId = entry.chatId;
    return built.vm;
  }
  ++_rowBuildCount;
  // Building the row writes the chat's stable title into its map: the map is packed again only
  // when that changed it.
  Json chat = _chats[*at].map();
  const auto titleFields = [](const Json& map) {
    const Json* title = mapread::present(map, "ui_cached_title");
    const Json* quality = mapread::present(map, "ui_cached_title_quality");
    return std::pair<Json, Json>(title ? *title : Json(), quality ? *quality : Json());
  };
  // Must be taken before the row is built, since _buildVm writes into this same map.
  const std::pair<Json, Json> before = titleFields(chat);
  built.vm = _buildVm(chat, _currentUserIdText(), _currentSlotId());
  if (titleFields(chat) != before) _chats[*at].set(chat);
  // Marked current with the entry's revision after the build, so a later change of the entry makes
  // it stale again.
  built.revision = entry.revision;
  return built.vm;
}

// A wrong or outdated hint costs just the scan below, because the id at that place is checked. The
// pointer is good until the row leaves the cache, as it can in retainRows or a rebuild.
const ChatListItemVM* ChatListController::row(int64_t chatId, size_t hint) {
  const std::vector<ChatListEntry>& shown = entries();
  if (hint < shown.size() && shown[hint].chatId == chatId)
    return &_rowAt(_searchQuery.isEmpty() ? hint : _filteredPositions[hint]);
  for (size_t i = 0; i < shown.size(); ++i) {
    // While a search is active, `i` counts the search's entries and has to be translated into a
    // position in _entries.
    if (shown[i].chatId == chatId) return &_rowAt(_searchQuery.isEmpty() ? i : _filteredPositions[i]);
  }
  return nullptr;
}

// Copies the rows into one vector and keeps it until _entriesChanged empties it, so callers should
// not hold the reference across a change.
const std::vector<ChatListItemVM>& ChatListController::items() {
  if (_allRowsCurrent) return _allRows;
  _allRows.clear();
  if (_searchQuery.isEmpty()) {
    _allRows.reserve(_entries.size());
    for (size_t i = 0; i < _entries.size(); ++i) _allRows.push_back(_rowAt(i));
  } else {
    _allRows.reserve(_filteredPositions.size());
    for (size_t position : _filteredPositions) _allRows.push_back(_rowAt(position));
  }
  _allRowsCurrent = true;
  return _allRows;
}

void ChatListController::_entriesChanged() {
  _allRowsCurrent = false;
  _allRows.clear();
  // clear() alone would keep the memory; the full copy of all rows is held just between a request
  // and the next change. The rows in _rowCache are not touched.
  _allRows.shrink_to_fit();
}

void ChatListController::retainRows(const std::vector<int64_t>& chatIds) {
  const size_t kept = chatIds.size() + kComparedRows;
  // Some surplus is allowed, so that not every call erases rows. With 10 ids and kComparedRows at
  // 24, 34 rows count as kept and nothing goes until the cache holds more than 100.
  if (_rowCache.size() <= 2 * kept + 32) return;
  std::unordered_set<int64_t> keep(chatIds.begin(), chatIds.end());
  const std::vector<ChatListEntry>& shown = entries();
  for (size_t i = 0; i < std::min(shown.size(), kComparedRows); ++i) keep.insert(shown[i].chatId);
  for (auto it = _rowCache.begin(); it != _rowCache.end();)
    it = keep.count(it->first) ? std::next(it) : _rowCache.erase(it);
}

// The three lists must agree in length and, place by place, in id. Callers rely on it before they
// use one index for both _entries and _chats.
bool ChatListController::_rowsMatchChats() const {
  if (_entries.size() != _chats.size() || _chatKeys.size() != _chats.size()) return false;
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].chatId != _chatKeys[i].id) return false;
  }
  return true;
}

void ChatListController::_rebuildRowsOf(const std::unordered_set<int64_t>& chatIds) {
  if (!_rowsMatchChats()) {
    _rebuildViewModels();
    return;
  }
  // Tested after the match above, so even an empty set brings mismatched rows back in line with
  // the chats.
  if (chatIds.empty()) return;
  const uint64_t revision = ++_revisionSeq;
  for (size_t i = 0; i < _entries.size(); ++i) {
    // The whole entry is made anew, not just its revision, because the folder, archive state or
    // title in the map may have changed.
    if (chatIds.count(_entries[i].chatId)) _entries[i] = _entryOf(_chats[i].map(), revision);
  }
  _entriesChanged();
  _applySearchFilter();
}

void ChatListController::_refreshUnreadRows() {
  if (!_rowsMatchChats()) {
    _rebuildViewModels();
    return;
  }
  // Only built rows can be behind the counters: the others read them when they are built.
  std::unordered_set<int64_t> changed;
  for (size_t i = 0; i < _entries.size(); ++i) {
    const ChatListItemVM* row = _currentRow(_entries[i]);
    // Uses the same function and the same preview as the build did, so a difference can come only
    // from the counters or the chat map, not from another way of counting.
    if (row && _unreadCountOf(_chats[i].map(), row->chatId, row->preview) != row->unreadCount)
      changed.insert(row->chatId);
  }
  _rebuildRowsOf(changed);
}

int ChatListController::_unreadCountOf(const Json& chat, int64_t chatId, const QString& preview) const {
  int unread = _unread ? _unread->getUnreadForChat(chatId) : 0;
  // The count in the chat map stands in while the service is missing or not ready. A ready service
  // that says 0 is believed, even if the map says 4; one not ready that says 0 gives way to those
  // 4.
  if ((!_unread || !_unread->isInitialized()) && unread < 1) {
    const Json* count = mapread::present(chat, "unread_count");
    unread = static_cast<int>(count ? safeInt(*count).value_or(0) : 0);
  }
  unread = _adjustUnreadCountForCallSummary(mapread::present(chat, "last_message"), preview, unread);
  // Comes after the call adjustment so that the manual mark has the last word: a count of 1 for a
  // completed call drops to 0 and is then lifted back to 1.
  if (mapread::isTrue(chat, "manual_unread") && unread < 1) unread = 1;
  return unread;
}

// Builds the row from the chat map and what the controller knows of contacts, presence, keys and
// folders. The order matters: stored titles are taken in before the title is resolved, and the
// preview is set before the unread count that reads it. The map is changed by the title step,
// which _rowAt checks for afterwards.
ChatListItemVM ChatListController::_buildVm(Json& chat, const std::optional<QString>& currentUserId,
                                            const std::optional<QString>& currentSlotId) {
  ChatListItemVM vm;
  vm.chatId = rowsIdOf(chat).value_or(0);
  _hydrateStableUiCacheFromChat(chat);
  vm.type = rowsText(chat, {"type"}).value_or(QStringLiteral("direct"));

  // Points into the chat map; the last use lies before the title step, which writes to that map.
  std::vector<const Json*> members;
  if (const Json* list = mapread::present(chat, "members"); list && list->is_array()) {
    for (const Json& m : *list) {
      if (m.is_object()) members.push_back(&m);
    }
  }
  const QString slotUpper = currentSlotId ? currentSlotId->toUpper() : QString();
  // Either mark is enough: a member with another id or none is still the user if the slot matches,
  // whatever its case.
  auto isUser = [&](const Json& m) {
    const std::optional<int64_t> id = rowsIntOf(m, {"user_id", "id", "userId"});
    if (currentUserId && id && QString::number(*id) == *currentUserId) return true;
    const std::optional<QString> slot = rowsText(m, {"slot_id", "slotId"});
    return currentSlotId && slot && slot->toUpper() == slotUpper;
  };

  const bool direct = vm.type == QLatin1String("direct");
  if (direct) {
    // The first member who is not the user. Without one, the peer's fields, online state and
    // avatar stay unset.
    const Json* peer = nullptr;
    for (const Json* m : members) {
      if (!isUser(*m)) {
        peer = m;
        break;
      }
    }
    if (peer) {
      vm.peerUserId = rowsIntOf(*peer, {"user_id", "id", "userId"});
      vm.peerSlotId = rowsText(*peer, {"slot_id", "slotId"});
      vm.peerDisplayName = rowsText(*peer, {"display_name", "displayName", "name"});
      const std::optional<Contact> contact =
          vm.peerSlotId ? _contacts.getContact(*vm.peerSlotId) : std::optional<Contact>();
      // The first source that knows the state decides: the member's own flag, where a false one
      // counts as well, then the contact, then the states kept by user id.
      if (mapread::has(*peer, "is_online") || mapread::has(*peer, "isOnline")) {
        vm.isOnline = mapread::isTrue(*peer, "is_online") || mapread::isTrue(*peer, "isOnline");
      } else if (contact) {
        vm.isOnline = contact->isOnline;
      } else if (vm.peerUserId && _onlineByUserId.count(*vm.peerUserId)) {
        vm.isOnline = _onlineByUserId.at(*vm.peerUserId);
      }
      // Here the contact comes first, then the member's map, then the avatars kept by user id.
      if (contact && contact->avatarUrl) vm.avatarRef = contact->avatarUrl;
      if (!vm.avatarRef) vm.avatarRef = _resolveAvatarRef(*peer);
      if (!vm.avatarRef && vm.peerUserId && _avatarByUserId.count(*vm.peerUserId))
        vm.avatarRef = _avatarByUserId.at(*vm.peerUserId);
    }
  } else {
    vm.avatarRef = _resolveAvatarRef(chat);
    std::vector<Json> previews;
    for (const Json* m : members) {
      // At most four previews; the user is skipped without using up a place.
      if (previews.size() == 4) break;
      if (isUser(*m)) continue;
      const std::optional<QString> slot = rowsText(*m, {"slot_id", "slotId"});
      std::optional<QString> avatar;
      if (slot) {
        if (const std::optional<Contact> contact = _contacts.getContact(*slot)) avatar = contact->avatarUrl;
      }
      if (!avatar) avatar = _resolveAvatarRef(*m);
      const QString name =
          ChatNameHelper::resolveParticipantName(rowsText(*m, {"display_name", "displayName", "name"}), &_contactNames,
                                                 slot.value_or(QStringLiteral("Пользователь")), slot, std::nullopt);
      Json entry = Json::object();
      entry["avatar_url"] = avatar ? Json(toStd(*avatar)) : Json(nullptr);
      entry["name"] = toStd(name);
      previews.push_back(std::move(entry));
    }
    vm.memberPreviews = std::move(previews);
  }

  // Encryption badge: the chat's decided mode, else what is known of the members' keys.
  if (const auto mode = _encryptionModes.find(vm.chatId); mode != _encryptionModes.end()) {
    switch (mode->second) {
      case OutgoingEncryptionMode::e2eLocalVerified:
        vm.encryptionType = ChatEncryptionType::verified;
        break;
      case OutgoingEncryptionMode::e2eServer:
        vm.encryptionType = ChatEncryptionType::server;
        break;
      case OutgoingEncryptionMode::plaintextFallback:
        vm.encryptionType = ChatEncryptionType::fallback;
        break;
      case OutgoingEncryptionMode::encryptionUnavailable:
        vm.encryptionType = ChatEncryptionType::unavailable;
        break;
    }
  } else if (direct) {
    if (vm.peerUserId && _keyVerified.count(*vm.peerUserId))
      vm.encryptionType = _keyVerified.at(*vm.peerUserId) ? ChatEncryptionType::verified : ChatEncryptionType::server;
  } else {
    // Members whose key state is not known are passed over. Known states of true, true and false
    // give `server`, all true gives `verified`, and with none known the type is left as it was.
    bool any = false;
    bool all = true;
    for (const Json* m : members) {
      const std::optional<int64_t> id = rowsIntOf(*m, {"user_id", "id", "userId"});
      if (!id || !_keyVerified.count(*id)) continue;
      any = true;
      all = all && _keyVerified.at(*id);
    }
    if (any) vm.encryptionType = all ? ChatEncryptionType::verified : ChatEncryptionType::server;
  }

  // Only the members' own keys are ever looked up for the title and its rank: a map of those keys
  // alone, not a copy of the whole contact book per row.
  const Json* membersJson = mapread::present(chat, "members");
  const ChatNameHelper::ContactsMap names =
      membersJson ? ChatNameHelper::contactsMapForMembers(_contactNames, *membersJson) : ChatNameHelper::ContactsMap();
  const QString candidate = ChatNameHelper::getChatTitle(chat, currentUserId, currentSlotId, &names);
  vm.title =
      SafeText::sanitize(_resolveStableDisplayTitle(chat, vm.chatId, names, currentSlotId, currentUserId, candidate));

  vm.preview = SafeText::sanitize(rowsText(chat, {"preview_text"}).value_or(QStringLiteral("Нет сообщений")));

  // Looked up after the title step, which may have written new keys into the map.
  const Json* last = mapread::present(chat, "last_message");
  if (last && last->is_object()) {
    const std::optional<int64_t> sender = rowsIntOf(*last, {"sender_id", "user_id", "senderId", "userId"});
    bool own = false;
    if (sender && currentUserId) {
      bool ok = false;
      const qlonglong me = currentUserId->toLongLong(&ok);
      // Without a current user, or with an id that is not a number, no message counts as the
      // user's own.
      own = ok && me == *sender;
    }
    if (vm.type == QLatin1String("group") || vm.type == QLatin1String("channel") ||
        vm.type == QLatin1String("notification") || vm.type == QLatin1String("external_channel")) {
      if (own) {
        vm.senderPrefix = QStringLiteral("Вы");
      } else {
        const QString name = rowsText(*last, {"sender_name", "senderName", "sender_full_name", "senderFullName"})
                                 .value_or(QString())
                                 .trimmed();
        // Shows the first word, so "Anna Petrova" becomes "Anna". The name was trimmed, so the
        // first part is not empty.
        if (!name.isEmpty()) vm.senderPrefix = name.split(QLatin1Char(' ')).front();
      }
    }
    if (own) {
      // The furthest state is tested first, since a message that was read may carry its delivery
      // time as well.
      if (mapread::isTrue(*last, "is_read") || mapread::isTrue(*last, "isRead") || mapread::present(*last, "read_at") ||
          mapread::present(*last, "readAt"))
        vm.lastMessageStatus = MessageDisplayStatus::read;
      else if (mapread::present(*last, "delivered_at") || mapread::present(*last, "deliveredAt"))
        vm.lastMessageStatus = MessageDisplayStatus::delivered;
      else
        vm.lastMessageStatus = MessageDisplayStatus::sent;
    }
  }

  vm.manualUnread = mapread::isTrue(chat, "manual_unread");
  vm.unreadCount = _unreadCountOf(chat, vm.chatId, vm.preview);

  const Json* time = nullptr;
  if (last && last->is_object()) time = mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"});
  // The chat's own times are used when the last message has none. A time that is there but cannot
  // be read leaves the label empty and does not lead on to another field.
  if (!time) time = mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"});
  if (const std::optional<QDateTime> parsed = parsedInstant(time)) vm.timeLabel = _formatTime(*parsed);

  for (const char* key : {"active_call", "activeCall"}) {
    const Json* call = mapread::present(chat, key);
    if (call && call->is_object()) {
      vm.activeCall = *call;
      break;
    }
  }
  vm.pinnedAt = _parseChatTimestamp(mapread::present(chat, "pinned_at"));
  vm.mutedUntil = _parseChatTimestamp(mapread::present(chat, "muted_until"));
  vm.archivedAt = _parseChatTimestamp(mapread::present(chat, "archived_at"));
  if (const Json* folder = mapread::present(chat, "folder_id")) vm.folderId = safeInt(*folder);
  if (vm.folderId) {
    for (const Json& f : _folders) {
      const Json* id = mapread::present(f, "id");
      // A folder id found in no folder stays on the row without a name.
      if (id && safeInt(*id) == vm.folderId) {
        if (const std::optional<QString> name = mapread::textForm(mapread::present(f, "name")))
          vm.folderName = SafeText::sanitize(*name);
        break;
      }
    }
  }
  vm.summary = ChatSummary::fromMap(chat);
  return vm;
}

// Changes the first chat with this id and does nothing if there is none. The fields are merged at
// the top level: each replaces the old value, and a null is stored as null, not removed.
void ChatListController::updateChatPrefsLocal(int64_t chatId, const Json& fields) {
  for (size_t position = 0; position < _chats.size(); ++position) {
    if (_chats[position].id() != chatId) continue;
    Json next = _chats[position].map();
    if (fields.is_object()) {
      for (const auto& [key, value] : fields.items()) next[key] = value;
    }
    _setChat(position, next);
    // Sorted before the rebuild because entries follow the chats position by position, and
    // listeners are told last so that they read the new entries. Sorting may move the chat, so
    // `position` no longer holds after this.
    _sortChats();
    _rebuildViewModels();
    notifyListeners();
    _scheduleChatsCachePersist();
    return;
  }
}

}  // namespace tamrix
