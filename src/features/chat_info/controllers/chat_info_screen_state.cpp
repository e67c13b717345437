/*
 * Keeps the data behind the chat info screen: first what the opener passed in, then what the
 * server answers, with each applied load announced through `changed()`. `loadData` fetches the
 * chat and the local contacts, applies both in one step and only then starts the media scan and,
 * for a group, the key matrix. These three loads each have their own run counter, advanced on
 * entry; after a wait they reach the object through the guarded run, so a newer run or `close()`
 * leaves the older one without effect. The opener's arguments also travel as route values, and the
 * rules for groups, management and the mute label are worked out from the stored fields on each
 * call.
 */
#include "features/chat_info/controllers/chat_info_screen_state.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat_info/controllers/chat_info_media_scan.h"
#include "features/chat_info/controllers/chat_info_screen_support.h"
#include "features/chat_info/controllers/chat_info_tabs.h"
#include "models/contact.h"
#include "services/urls/file_url_resolver.h"
#include "utils/type_helpers.h"

#include <set>

namespace tamrix {

namespace {

using chat_info_detail::field;
using chat_info_detail::textOf;

// A missing value and one of blanks only both come back as an empty string, so callers need a
// single `isEmpty()` check.
QString chatInfoTrimmedText(const Json& map, const char* key) {
  return textOf(field(map, key)).value_or(QString()).trimmed();
}

// Elements that don't read as integers are dropped one by one; order and duplicates stay. Anything
// but an array gives an empty list.
std::vector<int64_t> idList(const Json& value) {
  std::vector<int64_t> ids;
  if (!value.is_array()) return ids;
  for (const Json& element : value) {
    if (const auto id = safeInt(element)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

// Absent optionals leave their key out instead of writing null, so `fromRouteValues` gets them
// back as absent.
Json ChatInfoScreenArgs::toRouteValues() const {
  Json values{{"chat_id", chatId}};
  const auto text = [&](const char* key, const std::optional<QString>& value) {
    if (value) values[key] = toStd(*value);
  };
  const auto time = [&](const char* key, const std::optional<QDateTime>& value) {
    // An invalid date-time is left out like an absent one. Times go out in UTC and
    // `parseTimestamp` turns them back into local time, so the instant survives the round trip.
    if (value && value->isValid()) values[key] = toStd(value->toUTC().toString(Qt::ISODateWithMs));
  };
  text("title", title);
  text("type", type);
  text("avatar_url", avatarUrl);
  time("pinned_at", pinnedAt);
  time("muted_until", mutedUntil);
  text("initial_tab", initialTab);
  // Written only when true; reading a missing key as false completes the pair.
  if (embedded) values["embedded"] = true;
  return values;
}

// Tolerates missing or wrongly typed values: the chat id falls back to 0, texts and times to none,
// `embedded` to false.
ChatInfoScreenArgs ChatInfoScreenArgs::fromRouteValues(const Json& values) {
  ChatInfoScreenArgs args;
  args.chatId = safeInt(field(values, "chat_id")).value_or(0);
  const auto text = [&](const char* key) -> std::optional<QString> {
    const Json& value = field(values, key);
    return value.is_string() ? std::optional<QString>(toQString(value.get<std::string>())) : std::nullopt;
  };
  args.title = text("title");
  args.type = text("type");
  args.avatarUrl = text("avatar_url");
  args.pinnedAt = ChatInfoScreenState::parseTimestamp(field(values, "pinned_at"));
  args.mutedUntil = ChatInfoScreenState::parseTimestamp(field(values, "muted_until"));
  args.initialTab = text("initial_tab");
  const Json& embedded = field(values, "embedded");
  args.embedded = embedded.is_boolean() && embedded.get<bool>();
  return args;
}

MemberVerificationSummary MemberVerificationSummary::fromJson(const Json& entry) {
  MemberVerificationSummary summary;
  const Json& key = field(entry, "has_public_key");
  // Only a real JSON boolean counts: a 1 or the text "true" reads as no key.
  summary.hasPublicKey = key.is_boolean() && key.get<bool>();
  summary.mutualWith = idList(field(entry, "mutual_with"));
  summary.outgoingOnlyWith = idList(field(entry, "outgoing_only_with"));
  summary.incomingOnlyWith = idList(field(entry, "incoming_only_with"));
  return summary;
}

// Fills the fields and a small `_chat` map from the arguments, so title, avatar, mute and pin
// state can be read before `loadData` has answered. The tab layout is decided here from the `type`
// argument alone and isn't revisited when the loaded chat turns out to be a group.
ChatInfoScreenState::ChatInfoScreenState(ChatInfoScreenArgs args, Ports ports, QObject* parent)
    : QObject(parent), _args(std::move(args)), _ports(std::move(ports)) {
  const bool groupLike = _args.type && isGroupLike(*_args.type);
  _tabCount = ChatInfoTabs::tabCount(groupLike);
  _initialTab = ChatInfoTabs::tabIndexFromName(_args.initialTab, groupLike);
  _title = _args.title.value_or(QString());
  _avatarUrl = _args.avatarUrl;
  _mutedUntil = _args.mutedUntil;
  _pinnedAt = _args.pinnedAt;
  _chat = Json{{"id", _args.chatId},
               {"title", toStd(_args.title.value_or(QString()))},
               {"type", toStd(_args.type.value_or(QString()))}};
  if (_args.avatarUrl) _chat["avatar_url"] = toStd(*_args.avatarUrl);
  if (_args.mutedUntil) _chat["muted_until"] = toStd(_args.mutedUntil->toUTC().toString(Qt::ISODateWithMs));
  if (_args.pinnedAt) _chat["pinned_at"] = toStd(_args.pinnedAt->toUTC().toString(Qt::ISODateWithMs));
}

ChatInfoScreenState::~ChatInfoScreenState() = default;

void ChatInfoScreenState::close() {
  // The flag and the counters cover different cases: advancing outdates the loads already waiting,
  // while the flag stops a load started later, which would hold a current number.
  _closed = true;
  _scanRun.advance();
  _loadRun.advance();
  _matrixRun.advance();
}

QDateTime ChatInfoScreenState::_now() const {
  return _ports.clock ? _ports.clock->nowUtc().toLocalTime() : QDateTime::currentDateTime();
}

void ChatInfoScreenState::_notifyChanged() {
  // Tells the opener, unlike the `changed()` signal, which serves whoever listens to this object.
  if (_ports.onChanged) _ports.onChanged();
}

bool ChatInfoScreenState::isGroupLike(const QString& type) { return ChatInfoTabs::isGroupLike(type); }

// Empty or unparsable text gives none, not an invalid QDateTime, so callers can test the optional
// alone.
std::optional<QDateTime> ChatInfoScreenState::parseTimestamp(const Json& value) {
  const auto text = jsonString(value);
  if (!text || text->isEmpty()) return std::nullopt;
  const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toLocalTime();
}

// Three sources in turn: the opener's type, the loaded chat's type, then the member count. With no
// group type known, two members still read as a personal chat and three as a group.
bool ChatInfoScreenState::isGroup() const {
  if (_args.type && isGroupLike(*_args.type)) return true;
  if (const auto type = textOf(field(_chat, "type")); type && isGroupLike(*type)) return true;
  return _members.size() >= 3;
}

// `user_id` wins when both keys are there; `id` is read only when `user_id` is missing or not an
// integer.
std::optional<int64_t> ChatInfoScreenState::memberUserId(const Json& member) {
  if (const auto id = safeInt(field(member, "user_id"))) return id;
  return safeInt(field(member, "id"));
}

// True for an owner or admin by the own member row, or for the chat's creator. The search stops at
// the first own row, and a lesser role there still leaves the creator check to decide. Without a
// signed-in id the answer is no, which also keeps an unknown `_createdBy` from matching an unknown
// user.
bool ChatInfoScreenState::canManage() const {
  const auto me = _ports.numericUserId ? _ports.numericUserId() : std::nullopt;
  if (!me) return false;
  for (const Json& member : _members) {
    if (memberUserId(member) != me) continue;
    const QString role = textOf(field(member, "role")).value_or(QString());
    if (role == u"owner" || role == u"admin") return true;
    break;
  }
  return _createdBy == me;
}

std::vector<QString> ChatInfoScreenState::tabTitles() const {
  if (_tabCount == 3) return {QStringLiteral("Участники"), QStringLiteral("Медиа"), QStringLiteral("Ссылки")};
  return {QStringLiteral("Профиль"), QStringLiteral("Медиа")};
}

QString ChatInfoScreenState::subtitle() const {
  if (isGroup()) return QString::number(_members.size()) + QStringLiteral(" участников");
  return QStringLiteral("Личный чат");
}

QCoro::Task<void> ChatInfoScreenState::loadData(bool forceRefresh) {
  _loadRun.advance();
  GuardedRun<ChatInfoScreenState> run(this, _loadRun);
  // The previous failure is cleared before the request, so the stale banner goes away while the
  // retry runs.
  if (_alive() && _error) {
    _error.reset();
    Q_EMIT changed();
  }
  QPointer<ChatService> chatService(_ports.chat);
  auto loadContacts = _ports.loadLocalContacts;
  const int64_t chatId = _args.chatId;

  std::exception_ptr failure;
  std::optional<Json> answer;
  std::vector<Contact> contacts;
  try {
    if (!chatService) throw AppException(QStringLiteral("chat service missing"));
    // Both start before either is awaited.
    auto chatLoad = chatService->getChat(chatId, forceRefresh);
    // Stays empty when no contacts port is set; the load then goes on with an empty contact list.
    std::optional<QCoro::Task<std::vector<Contact>>> contactsLoad;
    if (loadContacts) contactsLoad.emplace(loadContacts());
    try {
      answer = co_await chatLoad;
    } catch (...) {
      // Kept instead of rethrown, so the contacts task is still awaited before the run ends.
      failure = std::current_exception();
    }
    if (contactsLoad) {
      try {
        contacts = co_await *contactsLoad;
      } catch (...) {
        // The chat's failure takes precedence over the contacts' one. Either of them fails the
        // whole load, and then nothing of the answer is applied.
        if (!failure) failure = std::current_exception();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // From here on the object is reached through `self` only: during the waits it may have been
  // closed or destroyed, or a newer load may have begun.
  ChatInfoScreenState* self = run.get();
  if (!self || !self->_alive()) co_return;
  if (failure) {
    self->_error = exceptionMessage(failure, QStringLiteral("unknown"));
    // Chat, members and title keep their last values under the banner; only the verification data
    // is dropped.
    self->_verificationByUser.clear();
    self->_verificationLoading = false;
    Q_EMIT self->changed();
    co_return;
  }

  // An answer that isn't an object is handled as an empty chat, not as a failure.
  Json map = answer && answer->is_object() ? *answer : Json::object();
  std::vector<Json> members;
  if (const Json& list = field(map, "members"); list.is_array()) {
    for (const Json& element : list) {
      if (element.is_object()) members.push_back(element);
    }
  }
  self->_chat = std::move(map);
  self->_members = std::move(members);
  // `_chat` and `_members` were replaced just above, so these fields read the new answer; the
  // opener's title fills in when the answer has none.
  self->_title = textOf(field(self->_chat, "title")).value_or(self->_args.title.value_or(QString()));
  self->_description = chatInfoTrimmedText(self->_chat, "description");
  const QString avatar = chatInfoTrimmedText(self->_chat, "avatar_url");
  self->_avatarUrl = avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar);
  self->_createdBy = safeInt(field(self->_chat, "created_by"));
  self->_contactsMap = ChatNameHelper::buildContactsMap(contacts);
  self->_mutedUntil = parseTimestamp(field(self->_chat, "muted_until"));
  if (!self->_mutedUntil) self->_mutedUntil = self->_args.mutedUntil;
  self->_pinnedAt = parseTimestamp(field(self->_chat, "pinned_at"));
  if (!self->_pinnedAt) self->_pinnedAt = self->_args.pinnedAt;
  const Json& policy = field(self->_chat, "encryption_policy");
  self->_encryptionPolicy = ChatEncryptionPolicy::fromRaw(policy.is_object() ? policy : Json());
  // A loaded policy is the server's word, so it also becomes the one a refused change returns to.
  self->_confirmedPolicy = self->_encryptionPolicy;
  self->_verificationByUser.clear();
  // Must follow the new `_chat` and `_members`, which `isGroup()` reads. Set before the signal, so
  // a group shows its hints as loading from the first update on.
  self->_verificationLoading = self->isGroup();
  Q_EMIT self->changed();
  self->_startBackgroundAfterLoad();
}

void ChatInfoScreenState::_startBackgroundAfterLoad() {
  if (_ports.syncContacts) _ports.syncContacts();
  { auto scan = loadMediaAndLinks(); }
  // Started and left running; the run's number keeps a late answer from writing.
  if (isGroup()) {
    auto matrix = loadGroupVerificationMatrix();
  }
}

QCoro::Task<void> ChatInfoScreenState::loadGroupVerificationMatrix() {
  // Advanced before the early return too, so a matrix requested for an earlier member list can't
  // land after this reset.
  _matrixRun.advance();
  GuardedRun<ChatInfoScreenState> run(this, _matrixRun);
  // With fewer than two members there is no pair to compare, so the loading flag set by `loadData`
  // is taken back without a request.
  if (!isGroup() || _members.size() < 2) {
    if (_alive()) {
      _verificationLoading = false;
      _verificationByUser.clear();
      Q_EMIT changed();
    }
    co_return;
  }
  if (!_alive()) co_return;
  _verificationLoading = true;
  Q_EMIT changed();
  QPointer<ChatService> chat(_ports.chat);
  const int64_t chatId = _args.chatId;
  std::map<int64_t, MemberVerificationSummary> byUser;
  bool ok = true;
  try {
    if (!chat) throw AppException(QStringLiteral("api missing"));
    auto request = chat->endpoints().verificationMatrix(chatId);
    const Json answer = co_await request;
    if (const Json& list = field(answer, "by_user"); list.is_array()) {
      for (const Json& entry : list) {
        if (!entry.is_object()) continue;
        const auto id = safeInt(field(entry, "user_id"));
        // Entries without a usable id are skipped; if an id appears twice, the later entry
        // replaces the earlier.
        if (!id) continue;
        byUser[*id] = MemberVerificationSummary::fromJson(entry);
      }
    }
  } catch (...) {
    ok = false;
  }
  ChatInfoScreenState* self = run.get();
  if (!self || !self->_alive()) co_return;
  // A failed request empties the matrix and leaves `_error` alone, so it raises no stale banner.
  self->_verificationByUser = ok ? std::move(byUser) : std::map<int64_t, MemberVerificationSummary>{};
  self->_verificationLoading = false;
  Q_EMIT self->changed();
}

QCoro::Task<void> ChatInfoScreenState::loadMediaAndLinks() {
  _scanRun.advance();
  GuardedRun<ChatInfoScreenState> run(this, _scanRun);
  QPointer<ChatService> chatService(_ports.chat);
  if (!chatService || !_alive()) co_return;
  const FileUrlResolver resolver(_ports.chat ? std::optional<QString>(_ports.chat->baseUrl()) : std::nullopt);
  const int64_t chatId = _args.chatId;
  // Results gather in locals, so the tabs keep their old content until the last page is in. The
  // set removes repeated links and sorts them.
  std::vector<Json> items;
  std::set<QString> links;
  try {
    // 250 messages take offsets 0, 100 and 200, and the last page of 50 ends the loop. Exactly 200
    // take a third request as well, whose empty page ends it.
    for (int offset = 0;; offset += ChatInfoMediaScan::kPageSize) {
      if (!chatService) co_return;
      auto request = chatService->getMessages(chatId, ChatInfoMediaScan::kPageSize, std::nullopt, offset);
      const Json page = co_await request;
      // Checked after every page, so an outdated scan stops asking instead of reading the rest of
      // the history.
      if (!run) co_return;
      if (!page.is_array() || page.empty()) break;
      for (const Json& message : page) {
        if (auto item = ChatInfoMediaScan::mediaItemOf(message, resolver)) items.push_back(std::move(*item));
        ChatInfoMediaScan::collectLinks(message, links);
      }
      if (static_cast<int>(page.size()) < ChatInfoMediaScan::kPageSize) break;
    }
  } catch (...) {
    // A failed page keeps the tabs as they were.
    co_return;
  }
  ChatInfoScreenState* self = run.get();
  if (!self || !self->_alive()) co_return;
  self->_mediaItems = std::move(items);
  self->_links.assign(links.begin(), links.end());
  Q_EMIT self->changed();
}

// The first matching rule wins: expired or unset, five or more calendar years ahead (shown as
// muted with no end), under an hour, a day or more, and the rest as a clock time. With 45 minutes
// 30 seconds left it says 45 minutes; at 3 hours it shows the hour and minute; at exactly 24 hours
// it shows day and month.
QString ChatInfoScreenState::muteLabel(const std::optional<QDateTime>& mutedUntil, const QDateTime& now) {
  if (!mutedUntil || *mutedUntil <= now) return QStringLiteral("Звук");
  const QDateTime until = mutedUntil->toLocalTime();
  // Both times are brought to local time, so the year comparison and the printed text follow the
  // user's calendar.
  const QDateTime local = now.toLocalTime();
  if (until.date().year() >= local.date().year() + 5) return QStringLiteral("Без звука");
  const int64_t seconds = local.secsTo(until);
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return QStringLiteral("до %1 мин").arg(minutes);
  if (seconds / 3600 >= 24) return QStringLiteral("до ") + until.toString(QStringLiteral("dd.MM"));
  return QStringLiteral("до ") + until.toString(QStringLiteral("HH:mm"));
}

QString ChatInfoScreenState::muteLabel() const { return muteLabel(_mutedUntil, _now()); }

// Strictly later than now, matching `muteLabel`: at the very moment of expiry both treat the sound
// as on.
bool ChatInfoScreenState::isMuted() const { return _mutedUntil && *_mutedUntil > _now(); }

}  // namespace tamrix
