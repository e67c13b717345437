// The conversation's members with their presence, and what the composer shows about encryption
// before a message is written: the outgoing decision, the group's key coverage, the chat's policy
// and whether every member has keys.
#include "features/conversation/controller/chat_members.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/realtime/realtime_handler.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QCryptographicHash>

#include <exception>
#include <map>
#include <set>

namespace tamrix {
namespace {

QString membersErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Tests anything that converts to bool, such as a std::function, where an empty one gives false.
// Failing here names the missing port; calling an empty std::function later would throw
// std::bad_function_call with no hint which one it was.
template <typename F>
F membersRequired(F port, const char* name) {
  if (!port) throw AppException(QStringLiteral("ChatMembers: не передан %1").arg(QLatin1String(name)));
  return port;
}

// Runs in the constructor's initializer list, so a missing port stops construction before a
// presence listener or a load can exist. The results of the two checks are dropped because they
// matter just for their throw.
ChatMembers::Ports membersChecked(ChatMembers::Ports ports) {
  membersRequired(ports.currentSlotId, "currentSlotId");
  membersRequired(ports.notifyListeners, "notifyListeners");
  return ports;
}

// What was found for one chat of one account, and under which keys: the status says nothing once
// this device's keys or the account changed.
struct RememberedStatus {
  bool allMembersHaveKeys = false;
  int64_t keyGeneration = 0;
  // Either "none" (no own keys) or the SHA-256 of the own public key in hex, as `_checkStatus`
  // builds it. The two forms can't be confused: a hex digest has 64 characters.
  QString ownKeyStamp;
  std::set<int64_t> memberIds;  // empty: found before the members were known
};

// One map for the whole process, shared by all conversations, so an answer survives closing and
// reopening a chat. It takes no lock, so its users have to stay on one thread. A function-local
// static keeps its address, which lets coroutines hold the reference across an await; iterators
// into it are not held that long.
std::map<QString, RememberedStatus>& encryptionStatusCache() {
  static std::map<QString, RememberedStatus> cache;
  return cache;
}

// Takes "user_id" and turns to "id" when that is absent or null: {"user_id":null,"id":7} gives 7.
// A row that is not an object has no id.
std::optional<int64_t> chatMembersMemberUserId(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  auto it = member.find("user_id");
  if (it == member.end() || it->is_null()) it = member.find("id");
  if (it == member.end()) return std::nullopt;
  return safeInt(*it);
}

// The first spelling that is present and not null decides, even when its text is empty. A value
// that is not a string is read through its JSON text, so 12 becomes "12". Upper case makes "ab1"
// and "AB1" the same key in the merge.
std::optional<QString> chatMembersMemberSlotId(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  for (const char* key : {"slot_id", "slotId"}) {
    auto it = member.find(key);
    if (it == member.end() || it->is_null()) continue;
    const QString text = (it->is_string() ? toQString(it->get<std::string>()) : toQString(it->dump())).toUpper();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
  }
  return std::nullopt;
}

bool absentOrNull(const Json& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() || it->is_null();
}

// Rows without a readable id are left out, and a set makes order and repeats irrelevant: ids 2, 1,
// 2 give {1, 2}. An empty result is read by the status cache as "members unknown", not as a chat
// without members.
std::set<int64_t> memberUserIds(const Json& members) {
  std::set<int64_t> ids;
  if (!members.is_array()) return ids;
  for (const Json& member : members) {
    if (auto id = chatMembersMemberUserId(member)) ids.insert(*id);
  }
  return ids;
}

// Two kinds of absence differ here. Without a "preferences" object the answer says nothing and
// `otherwise` stays; with one that lacks a usable "encryption_policy", the policy is built by
// fromRaw from a null value. The contains() checks must come before the lookups, since operator[]
// on a const JSON object needs an existing key.
ChatEncryptionPolicy policyFromPreferences(const Json& answer, const ChatEncryptionPolicy& otherwise) {
  const Json* preferences = answer.is_object() && answer.contains("preferences") ? &answer["preferences"] : nullptr;
  if (!preferences || !preferences->is_object()) return otherwise;
  const Json* raw = preferences->contains("encryption_policy") ? &(*preferences)["encryption_policy"] : nullptr;
  return ChatEncryptionPolicy::fromRaw(raw && raw->is_object() ? *raw : Json());
}

}  // namespace

// An empty or non-array initial list is ignored. A given list counts as members at once but sets
// no load time, so it doesn't by itself hold back the first `reload`. `_revision` has to exist
// before the `_touch` in the body.
ChatMembers::ChatMembers(Clock& clock, int64_t chatId, Services services, Ports ports, Json initialMembers,
                         QObject* parent)
    : QObject(parent),
      _clock(clock),
      _chatId(chatId),
      _services(services),
      _ports(membersChecked(std::move(ports))),
      _revision(new RevisionNotifier(this)) {
  if (initialMembers.is_array() && !initialMembers.empty()) {
    _members = std::move(initialMembers);
    _touch();
  }
}

ChatMembers::~ChatMembers() { dispose(); }

// The flag is set before anything else, so a second call, the destructor's included, returns at
// once, and `_touch` no longer bumps a notifier that is about to be disposed.
void ChatMembers::dispose() {
  if (_isDisposed) return;
  _isDisposed = true;
  if (_presenceListener) {
    auto remove = std::move(_presenceListener);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    _presenceListener = nullptr;
    remove();
  }
  _revision->dispose();
}

// Drops the answers of all accounts and chats in the process, not just those of one conversation.
void ChatMembers::forgetEncryptionStatuses() { encryptionStatusCache().clear(); }

// Account and chat together, so two accounts on one device don't share an answer: slot " ab1 " and
// chat 42 give "AB1:42". The slot is read through the port at each call, so the key follows an
// account change.
QString ChatMembers::_statusKey() const {
  return _ports.currentSlotId().value_or(QString()).trimmed().toUpper() + QLatin1Char(':') + QString::number(_chatId);
}

void ChatMembers::_touch() {
  if (_isDisposed) return;
  _revision->bump();
}

// Needs no check for an empty port because the constructor refused one. It is separate from
// `_touch`: that marks a new member list, while this also announces changes of the mode, the
// summary or the policy.
void ChatMembers::_notify() { _ports.notifyListeners(); }

// --- Members ----------------------------------------------------------------------------------

QCoro::Task<void> ChatMembers::load() { return _load(QPointer<ChatMembers>(this)); }

// Static, with a guarded pointer in place of `this`: the conversation can be destroyed while the
// coroutine waits, so `self` is tested again after each co_await before it is used. The other
// static coroutines below follow the same rule.
QCoro::Task<void> ChatMembers::_load(QPointer<ChatMembers> self) {
  if (!self) co_return;
  auto load = self->_services.repository.getChatMembers(self->_chatId);
  const Result<Json> result = co_await std::move(load);
  if (!self) co_return;
  // A failed answer keeps the old members and the old load time and ends normally, so callers have
  // to look at `_members` instead of expecting an exception.
  if (!result.ok()) {
    self->_logger.warning(QStringLiteral("Failed to load members: ") + result.failure().message());
    co_return;
  }
  // An answer that is not an array counts as an empty list, and the merge below then empties the
  // members too.
  const Json fresh = result.value().is_array() ? result.value() : Json::array();
  // Another set of members may cover the chat differently: what was found for the old one goes.
  auto& cache = encryptionStatusCache();
  const auto remembered = cache.find(self->_statusKey());
  // Example: an answer found for {1, 2} is erased when {1, 2, 3} arrives, and kept when the same
  // two come in another order. An entry with no ids was stored before the members were known, so
  // there is nothing to compare and it stays.
  if (remembered != cache.end() && !remembered->second.memberIds.empty() &&
      remembered->second.memberIds != memberUserIds(fresh))
    cache.erase(remembered);
  // Presence arrives by realtime events between loads. Plain assignment would lose it wherever the
  // fresh rows don't carry it.
  self->_members = mergeMembersWithExistingPresence(self->_members, fresh);
  self->_lastLoadAt = self->_clock.nowUtc();
  self->_touch();
  // Decided for the list just loaded: an empty one must not send the decision back to load again,
  // which would ask the server without end while it answers no members.
  _refreshComposeMode(self, false);
  // Neither refresh is awaited. A QCoro task starts when it is called and runs on after its handle
  // is dropped, so a load can complete before the mode and the summary are ready; both notify the
  // listeners themselves.
  self->refreshGroupComposeSecuritySummary();
}

QCoro::Task<void> ChatMembers::reload(bool force) {
  QPointer<ChatMembers> self(this);
  if (_isDisposed) co_return;
  // Tested before the time limit: a caller that arrives during a running load waits for that load
  // instead of returning early with the old list. `force` makes no difference here, as it lifts
  // just the time limit below.
  if (_reloadFlight.inFlight()) {
    auto shared = _reloadFlight.run([self] { return _reloadNow(self); });
    co_await std::move(shared);
    co_return;
  }
  // Skips the server when members are present and the last successful load is younger than
  // kReloadInterval. An empty list passes through whatever its age.
  if (!force && !_members.empty() && _lastLoadAt &&
      _lastLoadAt->msecsTo(_clock.nowUtc()) < std::chrono::milliseconds(kReloadInterval).count())
    co_return;
  // The lambda hands `self` by value to a static coroutine, so the pointer lives in that
  // coroutine's frame and not in the lambda, which may be gone at the first suspension. Nothing
  // after the await uses `this`.
  auto run = _reloadFlight.run([self] { return _reloadNow(self); });
  co_await std::move(run);
}

// Turns a standard exception into a log line, so it doesn't reach the callers sharing the flight,
// and notifies after failure as well as success.
QCoro::Task<void> ChatMembers::_reloadNow(QPointer<ChatMembers> self) {
  try {
    auto load = _load(self);
    co_await std::move(load);
  } catch (const std::exception& e) {
    if (self) self->_logger.warning(QStringLiteral("Failed to reload members: ") + QString::fromUtf8(e.what()));
  }
  if (self) self->_notify();
}

// The fresh list decides who is a member and in which order; the current one just fills gaps in
// presence and slot. Example: fresh {"user_id":5,"last_seen_at":null} over current
// {"user_id":5,"isOnline":true,"lastSeenAt":"T"} gives is_online true and last_seen_at "T".
// Someone missing from the fresh list is gone.
Json ChatMembers::mergeMembersWithExistingPresence(const Json& current, const Json& fresh) {
  if (!fresh.is_array()) return Json::array();
  if (!current.is_array() || current.empty() || fresh.empty()) return fresh;
  // The maps point into `current`, which must stay unchanged until the function returns; the
  // caller assigns the result afterwards. Of two rows with the same key the later one wins.
  std::map<int64_t, const Json*> byUser;
  std::map<QString, const Json*> bySlot;
  for (const Json& member : current) {
    if (auto id = chatMembersMemberUserId(member)) byUser[*id] = &member;
    if (auto slot = chatMembersMemberSlotId(member)) bySlot[*slot] = &member;
  }
  Json merged = Json::array();
  for (const Json& member : fresh) {
    Json copy = member;
    const Json* previous = nullptr;
    // A user id names the member: another member's slot never lends its presence.
    if (auto id = chatMembersMemberUserId(member)) {
      auto it = byUser.find(*id);
      previous = it == byUser.end() ? nullptr : it->second;
    } else if (auto slot = chatMembersMemberSlotId(member)) {
      auto it = bySlot.find(*slot);
      previous = it == bySlot.end() ? nullptr : it->second;
    }
    if (previous && copy.is_object()) {
      // Here the key itself counts, so a fresh null blocks the old value, whereas last_seen_at and
      // slot_id below treat null as absent. Filled values are written under the snake_case names,
      // whichever spelling they came from.
      if (!copy.contains("is_online") && !copy.contains("isOnline") &&
          (previous->contains("is_online") || previous->contains("isOnline"))) {
        copy["is_online"] = mapread::isTrue(*previous, "is_online") || mapread::isTrue(*previous, "isOnline");
      }
      if (absentOrNull(copy, "last_seen_at") && absentOrNull(copy, "lastSeenAt")) {
        if (!absentOrNull(*previous, "last_seen_at")) {
          copy["last_seen_at"] = (*previous)["last_seen_at"];
        } else if (!absentOrNull(*previous, "lastSeenAt")) {
          copy["last_seen_at"] = (*previous)["lastSeenAt"];
        }
      }
      if (absentOrNull(copy, "slot_id") && absentOrNull(copy, "slotId")) {
        if (!absentOrNull(*previous, "slot_id")) {
          copy["slot_id"] = (*previous)["slot_id"];
        } else if (!absentOrNull(*previous, "slotId")) {
          copy["slot_id"] = (*previous)["slotId"];
        }
      }
    }
    merged.push_back(std::move(copy));
  }
  return merged;
}

// --- Presence ---------------------------------------------------------------------------------

void ChatMembers::listenForPresence() {
  ChatService* chat = _services.chatService;
  // A filled `_presenceListener` means the handler is registered, so repeated calls don't register
  // a second one and deliver an event twice.
  if (!chat || _isDisposed || _presenceListener) return;
  QPointer<ChatMembers> self(this);
  RealtimeHandler presence = makeRealtimeHandler([self](const Json& payload) {
    if (!self || self->_isDisposed) return;
    self->applyPresenceUpdate(payload);
  });
  chat->onWebSocketEvent(QStringLiteral("presence_updated"), presence);
  // The removal uses the same handler object that was registered, and a guarded pointer, because
  // the chat service may be destroyed before this object is disposed.
  QPointer<ChatService> chatGuard(chat);
  _presenceListener = [chatGuard, presence] {
    if (chatGuard) chatGuard->offWebSocketEvent(QStringLiteral("presence_updated"), presence);
  };
}

// Applies one realtime event to the rows it names and returns whether a row changed. The event has
// to carry a user id or a slot; without both it is dropped.
bool ChatMembers::applyPresenceUpdate(const Json& payload) {
  const Json* rawUser = mapread::firstPresent(payload, {"user_id", "userId", "linked_user_id"});
  const std::optional<int64_t> userId = rawUser ? safeInt(*rawUser) : std::nullopt;
  const QString slot = mapread::textOr(mapread::firstPresent(payload, {"slot_id", "slotId"})).trimmed().toUpper();
  // Stays unset when the event says nothing about being online, so an event with just a last-seen
  // time doesn't turn a member offline.
  std::optional<bool> online;
  if (mapread::has(payload, "is_online") || mapread::has(payload, "isOnline"))
    online = mapread::isTrue(payload, "is_online") || mapread::isTrue(payload, "isOnline");
  const std::optional<QString> lastSeen =
      mapread::textForm(mapread::firstPresent(payload, {"last_seen_at", "lastSeenAt"}));
  if (!userId && slot.isEmpty()) return false;
  if (!_members.is_array()) return false;
  bool changed = false;
  Json members = Json::array();
  for (const Json& member : _members) {
    Json copy = member;
    // Rows that are not objects are copied as they are, so the list keeps its length and order.
    if (!copy.is_object()) {
      members.push_back(copy);
      continue;
    }
    const Json* memberUser = mapread::firstPresent(copy, {"user_id", "id"});
    const std::optional<int64_t> memberId = memberUser ? safeInt(*memberUser) : std::nullopt;
    const QString memberSlot = mapread::textOr(mapread::firstPresent(copy, {"slot_id", "slotId"})).trimmed().toUpper();
    // Either identifier is enough. Both sides of the "or" need their guard: without it an event
    // lacking a user id would match all rows lacking one, and an empty slot would match all rows
    // without a slot.
    const bool matches = (userId && memberId == userId) || (!slot.isEmpty() && memberSlot == slot);
    if (matches) {
      if (online) {
        const Json* a = mapread::present(copy, "is_online");
        const Json* b = mapread::present(copy, "isOnline");
        // Anything but a boolean equal to the new state differs, so a stored 1 is replaced by true
        // when the member comes online.
        auto differsFrom = [&online](const Json* v) { return !(v->is_boolean() && v->get<bool>() == *online); };
        const bool differs = (!a && !b) || (a && differsFrom(a)) || (b && differsFrom(b));
        if (differs) {
          copy["is_online"] = *online;
          changed = true;
        }
      }
      if (lastSeen && !lastSeen->isEmpty() && mapread::textForm(mapread::present(copy, "last_seen_at")) != lastSeen) {
        copy["last_seen_at"] = toStd(*lastSeen);
        changed = true;
      }
      // A row matched by its user id learns its slot here, so a later event that carries just the
      // slot can find it too. A slot already present is not overwritten.
      if (!mapread::has(copy, "slot_id") && !mapread::has(copy, "slotId") && !slot.isEmpty()) {
        copy["slot_id"] = toStd(slot);
        changed = true;
      }
    }
    members.push_back(std::move(copy));
  }
  _members = std::move(members);
  // An event that repeats the known state ends without a new revision or a repaint. The revision
  // goes first, so listeners that run in `_notify` already see it.
  if (changed) {
    _touch();
    _notify();
  }
  return changed;
}

// --- The outgoing decision ----------------------------------------------------------------------

QCoro::Task<OutgoingEncryptionDecision> ChatMembers::resolveOutgoingEncryptionDecision() {
  return _decide(QPointer<ChatMembers>(this), true);
}

// Standard and other exceptions alike end as encryptionUnavailable, so a caller gets a decision
// rather than an error. The reason tells the cases apart: "missing_members" when the list is
// empty, "encryption_exception" for a failure, absent services or a destroyed conversation.
QCoro::Task<OutgoingEncryptionDecision> ChatMembers::_decide(QPointer<ChatMembers> self, bool mayLoadMembers) {
  const OutgoingEncryptionDecision failed{
      OutgoingEncryptionMode::encryptionUnavailable, QStringLiteral("encryption_exception"), {}, false};
  std::exception_ptr failure;
  try {
    if (!self) co_return failed;
    // At most one load per decision. With no members: this loads, `_load` starts a compose refresh
    // that passes false, and that refresh ends at "missing_members" below instead of loading
    // again.
    if (mayLoadMembers && (!self->_members.is_array() || self->_members.empty())) {
      auto load = _load(self);
      co_await std::move(load);
      if (!self) co_return failed;
    }
    if (!self->_members.is_array() || self->_members.empty())
      co_return OutgoingEncryptionDecision{
          OutgoingEncryptionMode::encryptionUnavailable, QStringLiteral("missing_members"), {}, false};
    // Thrown so that absent services take the same path as a failed lookup: logged, then answered
    // with `failed`.
    if (!self->_services.decrypt || !self->_services.identity)
      throw std::runtime_error("no end-to-end services for this conversation");
    auto decide = self->_services.server->encryptionModeForSend(*self->_services.decrypt, *self->_services.identity,
                                                                self->_members);
    OutgoingEncryptionDecision decision = co_await std::move(decide);
    co_return decision;
  } catch (...) {
    failure = std::current_exception();
  }
  if (self)
    self->_logger.warning(QStringLiteral("⚠️ Ошибка resolveOutgoingEncryptionDecision: ") +
                          membersErrorText(failure));
  co_return failed;
}

QCoro::Task<void> ChatMembers::refreshComposeEncryptionMode() {
  return _refreshComposeMode(QPointer<ChatMembers>(this), true);
}

// Stores what the composer displays. A caller of `resolveOutgoingEncryptionDecision` gets its own
// fresh decision and does not read this field.
QCoro::Task<void> ChatMembers::_refreshComposeMode(QPointer<ChatMembers> self, bool mayLoadMembers) {
  auto decide = _decide(self, mayLoadMembers);
  const OutgoingEncryptionDecision decision = co_await std::move(decide);
  if (!self) co_return;
  self->_composeEncryptionMode = decision.mode;
  self->_notify();
}

QCoro::Task<void> ChatMembers::refreshGroupComposeSecuritySummary() {
  return _refreshGroupSummary(QPointer<ChatMembers>(this));
}

QCoro::Task<void> ChatMembers::_refreshGroupSummary(QPointer<ChatMembers> self) {
  if (!self) co_return;
  std::exception_ptr failure;
  try {
    if (!self->_services.decrypt || !self->_services.identity)
      throw std::runtime_error("no end-to-end services for this conversation");
    auto resolve = self->_services.server->groupComposeSecurity(*self->_services.decrypt, *self->_services.identity,
                                                                self->_members);
    const GroupComposeSecuritySummary summary = co_await std::move(resolve);
    if (!self) co_return;
    self->_groupComposeSecuritySummary = summary;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A failed lookup replaces the earlier summary, so the composer doesn't go on showing coverage
  // that could not be confirmed. If the conversation is gone, the check above has already ended
  // the coroutine.
  if (failure) {
    self->_logger.warning(QStringLiteral("⚠️ Ошибка refreshGroupComposeSecuritySummary: ") +
                          membersErrorText(failure));
    // Counts just the rows that are objects: two members and one stray null give 2. That count
    // fills the first and the last number of the summary, with zeros between.
    int count = 0;
    if (self->_members.is_array()) {
      for (const Json& member : self->_members) count += member.is_object() ? 1 : 0;
    }
    self->_groupComposeSecuritySummary = GroupComposeSecuritySummary{OutgoingEncryptionMode::encryptionUnavailable,
                                                                     QStringLiteral("encryption_exception"),
                                                                     count,
                                                                     0,
                                                                     0,
                                                                     count,
                                                                     false};
  }
  self->_notify();
}

// --- The chat's policy --------------------------------------------------------------------------

QCoro::Task<void> ChatMembers::updateEncryptionPolicyForType(ChatPolicyMessageType type) {
  return _updatePolicy(QPointer<ChatMembers>(this), type);
}

// Changes the policy locally and notifies before the server is asked, so the choice shows at once.
// The answer then replaces the local policy if it carries preferences.
QCoro::Task<void> ChatMembers::_updatePolicy(QPointer<ChatMembers> self, ChatPolicyMessageType type) {
  if (!self) co_return;
  const ChatEncryptionPolicyEntry entry = self->_encryptionPolicy.forType(type).copyWith(std::nullopt, true);
  self->_encryptionPolicy = self->_encryptionPolicy.copyWithType(type, entry);
  self->_notify();
  try {
    ChatService* chat = self->_services.chatService;
    if (!chat) throw std::runtime_error("no chat service");
    ChatPreferencesUpdate update;
    // Sends the whole policy, with the entries of the other message types, not just the changed
    // one.
    update.encryptionPolicy = self->_encryptionPolicy;
    auto save = chat->updateChatPreferences(self->_chatId, update);
    const Json answer = co_await std::move(save);
    if (!self) co_return;
    // The fallback is read after the await, so when the answer has no preferences, a change made
    // to another type during the save is kept.
    self->_encryptionPolicy = policyFromPreferences(answer, self->_encryptionPolicy);
  } catch (const std::exception& e) {
    if (!self) co_return;
    // The local change stays: the user's choice holds for this session even unsaved.
    self->_logger.warning(QStringLiteral("⚠️ Не удалось обновить encryption_policy: ") +
                          QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  self->_notify();
  // The policy has changed, so the displayed mode is worked out again. It is not awaited and
  // notifies by itself when done.
  self->refreshComposeEncryptionMode();
}

QCoro::Task<void> ChatMembers::loadEncryptionPolicy() { return _loadPolicy(QPointer<ChatMembers>(this)); }

// Unlike an update, a failed load falls back to secureDefaults and drops the policy held so far.
// It ends without notifying the listeners.
QCoro::Task<void> ChatMembers::_loadPolicy(QPointer<ChatMembers> self) {
  if (!self) co_return;
  try {
    ChatService* chat = self->_services.chatService;
    if (!chat) throw std::runtime_error("no chat service");
    auto load = chat->getChatPreferences(self->_chatId);
    const Json answer = co_await std::move(load);
    if (!self) co_return;
    self->_encryptionPolicy = policyFromPreferences(answer, ChatEncryptionPolicy::secureDefaults());
  } catch (const std::exception& e) {
    if (!self) co_return;
    self->_logger.warning(QStringLiteral("⚠️ Не удалось загрузить encryption_policy: ") +
                          QString::fromUtf8(e.what()));
    self->_encryptionPolicy = ChatEncryptionPolicy::secureDefaults();
  }
}

// --- Whether every member has keys --------------------------------------------------------------

QCoro::Task<void> ChatMembers::checkEncryptionStatus() { return _checkStatus(QPointer<ChatMembers>(this)); }

// Works in order: own keys, the cached answer, the server's coverage, then the contact keys stored
// on this device. The cheap steps come first, so a matching cache entry saves the request. Like
// the policy load, it sets its fields without notifying.
QCoro::Task<void> ChatMembers::_checkStatus(QPointer<ChatMembers> self) {
  if (!self) co_return;
  const int64_t chatId = self->_chatId;
  const QString key = self->_statusKey();
  // The services outlive the conversation; only the part's own state needs the guard.
  EncryptionService& encryption = self->_services.encryption;
  ContactKeysService& contactKeys = self->_services.contactKeys;
  // A copy of the shared pointer keeps the server object alive through the request even if the
  // conversation is destroyed meanwhile.
  std::shared_ptr<ConversationServer> server = self->_services.server;
  try {
    auto hasKeysTask = encryption.hasKeys();
    const bool hasKeys = co_await std::move(hasKeysTask);
    if (!self) co_return;
    // Which own key pair the status was found under: new keys make an old answer meaningless.
    QString stamp = QStringLiteral("none");
    if (hasKeys) {
      auto publicKeyTask = encryption.getPublicKey();
      const std::optional<QString> publicKey = co_await std::move(publicKeyTask);
      if (!self) co_return;
      stamp = QString::fromLatin1(
          QCryptographicHash::hash(publicKey.value_or(QString()).toUtf8(), QCryptographicHash::Sha256).toHex());
    }
    // Read before the request and stored with the answer. If the generation moves on while the
    // request runs, the entry carries the old number and fails the comparison at the next check.
    const int64_t generation = encryption.keyCacheScope().generation();
    auto& cache = encryptionStatusCache();
    if (auto it = cache.find(key); it != cache.end()) {
      const std::set<int64_t> members = memberUserIds(self->_members);
      // Unknown members on either side count as a match. Remembered {1, 2} fits a list not loaded
      // yet, but not {1, 3}, which erases the entry and asks again.
      const bool sameMembers = it->second.memberIds.empty() || members.empty() || it->second.memberIds == members;
      if (it->second.keyGeneration == generation && it->second.ownKeyStamp == stamp && sameMembers) {
        self->_encryptionStatusKnown = true;
        self->_allMembersHaveKeys = it->second.allMembersHaveKeys;
        self->_logger.info(QStringLiteral("⚡ Encryption status from cache: hasContactKeys=%1")
                               .arg(it->second.allMembersHaveKeys ? QStringLiteral("true") : QStringLiteral("false")));
        co_return;
      }
      cache.erase(it);
    }
    if (!hasKeys) {
      self->_encryptionStatusKnown = false;
      self->_allMembersHaveKeys = false;
      cache[key] = RememberedStatus{false, generation, stamp, memberUserIds(self->_members)};
      self->_logger.info(QStringLiteral("🔐 No own keys on this device: hasContactKeys=false"));
      co_return;
    }
    auto fetch = server->encryptionCoverage(chatId);
    const Json answer = co_await std::move(fetch);
    if (!self) co_return;
    std::vector<int64_t> missingContacts;
    if (answer.is_object() && answer.contains("missing_contacts")) {
      const Json& list = answer["missing_contacts"];
      // A value of the wrong shape goes to the catch below and leaves the status unknown, instead
      // of passing for an empty list of missing contacts.
      if (!list.is_array()) throw std::runtime_error("missing_contacts is not a list");
      for (const Json& value : list) {
        if (auto id = safeInt(value)) missingContacts.push_back(*id);
      }
    }
    // The server's gaps can be closed by keys this device already stores. Missing 4 and 7 with a
    // stored record for 7 leaves 4, so the chat is not covered; records for both leave none. The
    // ids in missing_user_keys get no such second look.
    if (!missingContacts.empty()) {
      auto stored = contactKeys.getContactKeysForUserIds(missingContacts);
      const auto found = co_await std::move(stored);
      if (!self) co_return;
      std::set<int64_t> known;
      for (const auto& [userId, record] : found) known.insert(userId);
      std::erase_if(missingContacts, [&known](int64_t id) { return known.contains(id); });
    }
    bool missingUserKeys = false;
    if (answer.is_object() && answer.contains("missing_user_keys")) {
      const Json& list = answer["missing_user_keys"];
      if (!list.is_array()) throw std::runtime_error("missing_user_keys is not a list");
      missingUserKeys = !list.empty();
    }
    self->_encryptionStatusKnown = true;
    self->_allMembersHaveKeys = missingContacts.empty() && !missingUserKeys;
    cache[key] = RememberedStatus{self->_allMembersHaveKeys, generation, stamp, memberUserIds(self->_members)};
  } catch (const std::exception& e) {
    // Errors are not cached, so the next check asks again. The fields are reset so that an earlier
    // positive result doesn't outlive a failed check.
    if (!self) co_return;
    self->_logger.warning(QStringLiteral("Error checking encryption status"), QString::fromUtf8(e.what()));
    self->_encryptionStatusKnown = false;
    self->_allMembersHaveKeys = false;
  }
}

}  // namespace tamrix
