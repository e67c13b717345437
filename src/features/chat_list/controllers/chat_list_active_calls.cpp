// The call going on in a chat, on its row: kept as the chat map's `active_call` from the realtime
// call events and the server's lists of incoming and rejoinable calls, removed when the call ends,
// is answered elsewhere or is cleaned up by the call session, pruned when stale and carried across
// a refresh for a while.
#include "features/chat_list/controllers/chat_list_active_calls.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "features/chat_list/data/chat_list_server.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

using namespace std::chrono_literals;

namespace {

// The snake_case key is read before the camelCase one, and the result is trimmed. An empty text
// means that the entry has no id, so callers must test for it before comparing. With `withId` a
// bare `id` counts too, which the merging and pruning of the server's lists use on both sides.
QString entryCallId(const Json& entry, bool withId = false) {
  std::optional<QString> id = mapread::textAt(entry, {"call_id", "callId"});
  if (!id && withId) id = mapread::textAt(entry, {"id"});
  return id.value_or(QString()).trimmed();
}

// `with_video` as the boolean or the text "true"; for updates also a `media` map with `video` true.
bool eventSaysVideo(const Json& event, bool mediaCounts) {
  // A `with_video` that does not say true does not settle the matter: for updates the `media` map
  // is still asked.
  if (const Json* v = mapread::present(event, "with_video")) {
    if ((v->is_boolean() && v->get<bool>()) || (v->is_string() && v->get<std::string>() == "true")) return true;
  }
  if (mediaCounts) {
    const Json* media = mapread::present(event, "media");
    if (media && media->is_object() && mapread::isTrue(*media, "video")) return true;
  }
  return false;
}

}  // namespace

ChatListActiveCalls::ChatListActiveCalls(Parts parts, Ports ports, QObject* parent)
    : QObject(parent), _parts(parts), _ports(std::move(ports)) {}

// The text is trimmed and lowered first, so " Ended " counts as terminal. An empty status does
// not, so an entry without one is treated as a call still going on.
bool ChatListActiveCalls::isTerminalCallStatus(const QString& status) {
  static const QStringList terminal{
      QStringLiteral("ended"),     QStringLiteral("cancelled"), QStringLiteral("canceled"),
      QStringLiteral("declined"),  QStringLiteral("busy"),      QStringLiteral("no_answer"),
      QStringLiteral("completed"), QStringLiteral("failed"),    QStringLiteral("timeout")};
  const QString s = status.trimmed().toLower();
  return !s.isEmpty() && terminal.contains(s);
}

// Anything but "group" or "direct" gives no value, so a caller can go on to its next source for
// the type.
std::optional<QString> ChatListActiveCalls::normalizeCallType(const Json* value) {
  const QString t = mapread::textOr(value).trimmed().toLower();
  if (t == QLatin1String("group") || t == QLatin1String("direct")) return t;
  return std::nullopt;
}

// Returns a copy, so changes to it reach the row only through `replaceActiveCall`. A key that
// holds something other than an object is passed over and the second spelling is tried.
std::optional<Json> ChatListActiveCalls::activeCallOf(const Json& chat) {
  for (const char* key : {"active_call", "activeCall"}) {
    const Json* entry = mapread::present(chat, key);
    if (entry && entry->is_object()) return *entry;
  }
  return std::nullopt;
}

// Both spellings must change together: `activeCallOf` reads either one, so a call erased under one
// key alone would still be found under the other.
void ChatListActiveCalls::setActiveCallOnChat(Json& chat, const std::optional<Json>& entry) {
  if (entry) {
    chat["active_call"] = *entry;
    chat["activeCall"] = *entry;
  } else {
    chat.erase("active_call");
    chat.erase("activeCall");
  }
}

// A position past the end of the store gives no call, as does a row without an entry.
std::optional<Json> ChatListActiveCalls::heldCallAt(size_t position) const {
  // Most chats have no call: their maps are not read back to learn it.
  if (position >= _parts.store.size() || !_parts.store.at(position).hasCallEntry()) return std::nullopt;
  return activeCallOf(_parts.store.at(position).map());
}

std::optional<size_t> ChatListActiveCalls::findChatIndexByCallId(const QString& callId) const {
  const QString wanted = callId.trimmed();
  // Entries without an id read as an empty text, so an empty wanted id would match the first of
  // them.
  if (wanted.isEmpty()) return std::nullopt;
  for (size_t i = 0; i < _parts.store.size(); ++i) {
    const std::optional<Json> entry = heldCallAt(i);
    if (entry && entryCallId(*entry) == wanted) return i;
  }
  return std::nullopt;
}

// Reads the whole chat map, changes the call in it and writes the map back. The position is not
// checked here, so it must come fresh from the store, as it does from `positionOf`,
// `findChatIndexByCallId` and the loops over the rows.
void ChatListActiveCalls::replaceActiveCall(size_t position, const std::optional<Json>& entry) {
  Json chat = _parts.store.at(position).map();
  setActiveCallOnChat(chat, entry);
  _parts.store.set(position, chat);
}

// Builds the entry anew instead of patching the old one. For most fields the event's value comes
// first and the previous entry's second; whatever is not copied here is lost with the old entry,
// as the chat title is when the event has none.
Json ChatListActiveCalls::callEntryFromEvent(const Json& event, const QString& callId, const Json& previous,
                                             bool invitation) {
  Json entry = Json::object();
  entry["call_id"] = toStd(callId);
  QString status = mapread::textAt(event, {"status"}).value_or(QString());
  // The previous status is asked for only when the event has no `status` of its own. Whatever is
  // still blank after trimming becomes "ringing" for an invitation and "active" for an update.
  if (!mapread::present(event, "status")) status = mapread::textAt(previous, {"status"}).value_or(QString());
  status = status.trimmed();
  if (status.isEmpty()) status = invitation ? QStringLiteral("ringing") : QStringLiteral("active");
  entry["status"] = toStd(status);
  // Video only ever switches on for a held call: a previous entry with video keeps it even when
  // the event says nothing of it or says false. For an invitation the event's own `media` map is
  // not counted, only `with_video`.
  bool video = eventSaysVideo(event, !invitation);
  if (const Json* media = mapread::present(previous, "media"); media && media->is_object())
    video = video || mapread::isTrue(*media, "video");
  entry["media"] = Json{{"audio", true}, {"video", video}};
  // An empty text counts as missing, both in the event and in the previous entry. When neither has
  // a value the field is left out rather than stored empty.
  auto take = [&](const char* field, std::initializer_list<const char*> keys, const char* previousKey) {
    std::optional<QString> value = mapread::textAt(event, keys);
    if (!value || value->isEmpty()) value = mapread::textAt(previous, {previousKey});
    if (value && !value->isEmpty()) entry[field] = toStd(*value);
  };
  take("call_type", {"call_type", "callType", "type"}, "call_type");
  std::optional<int64_t> creator = mapread::intAt(event, {"created_by", "host_id", "caller_id"});
  if (!creator) creator = mapread::intAt(previous, {"created_by"});
  // The creator is stored under two names, but only `created_by` is read back from a previous
  // entry, so the two must be written together.
  if (creator) {
    entry["created_by"] = *creator;
    entry["host_id"] = *creator;
  }
  take("host_name", {"host_name", "caller_name"}, "host_name");
  take("host_slot_id", {"host_slot_id", "caller_slot_id"}, "host_slot_id");
  take("caller_avatar", {"host_avatar", "caller_avatar", "callerAvatarUrl"}, "caller_avatar");
  // The start is copied as it came and parsed only when `callAgeMs` needs it. An event with its
  // own time replaces the held start, so the age of the call is then counted from that time.
  if (const Json* start = mapread::firstPresent(event, {"created_at", "timestamp"}))
    entry["created_at"] = *start;
  else if (const Json* held = mapread::present(previous, "created_at"))
    entry["created_at"] = *held;
  if (const std::optional<QString> title = mapread::textAt(event, {"chat_title", "chatTitle"});
      title && !title->isEmpty())
    entry["chat_title"] = toStd(*title);
  return entry;
}

// Finds the row by chat id and, failing that, by the call id an entry already holds. False means
// that no row was written, which `onCallEvent` answers with a refresh and `mergeList` passes over.
bool ChatListActiveCalls::upsertFromEvent(const Json& event) {
  const QString callId = mapread::textAt(event, {"call_id", "callId"}).value_or(QString()).trimmed();
  if (callId.isEmpty()) return false;
  std::optional<size_t> at;
  if (const std::optional<int64_t> chatId = mapread::intAt(event, {"chat_id", "chatId"}))
    at = _parts.store.positionOf(*chatId);
  if (!at) at = findChatIndexByCallId(callId);
  if (!at) return false;
  const Json previous = heldCallAt(*at).value_or(Json::object());
  replaceActiveCall(*at, callEntryFromEvent(event, callId, previous, false));
  return true;
}

// One "group" among the three sources is enough, whatever the others say: an event of type
// "direct" in a chat of type "group" still keeps the call. A chat without an entry has nothing to
// keep.
bool ChatListActiveCalls::shouldKeepOnAnsweredElsewhere(const Json& chat, const Json& event) {
  const std::optional<Json> entry = activeCallOf(chat);
  if (!entry) return false;
  const Json* candidates[] = {mapread::firstPresent(event, {"call_type", "callType"}),
                              mapread::firstPresent(*entry, {"call_type", "callType", "type"}),
                              mapread::firstPresent(chat, {"type", "chat_type", "chatType"})};
  for (const Json* c : candidates) {
    if (normalizeCallType(c) == QLatin1String("group")) return true;
  }
  return false;
}

// Each known event ends in one of two ways: the rows were changed, or the list must be read again
// because the event could not be placed. The ports are called once at the end, when all affected
// rows are written.
void ChatListActiveCalls::onCallEvent(const QString& type, const Json& event) {
  if (_parts.life.disposed) return;
  const std::optional<int64_t> chatId = mapread::intAt(event, {"chat_id", "chatId"});
  const std::optional<QString> rawCallId = mapread::textAt(event, {"call_id", "callId"});
  const QString callId = rawCallId.value_or(QString()).trimmed();
  bool changed = false;
  bool refresh = false;
  // The chats an ending names: its chat, else every chat holding its call (untrimmed ids compared).
  auto endingChats = [&]() -> std::optional<std::vector<size_t>> {
    std::vector<size_t> found;
    // A named chat decides alone: if the store does not hold it, the call ids are not searched and
    // the caller asks for a refresh.
    if (chatId) {
      if (const std::optional<size_t> at = _parts.store.positionOf(*chatId)) found.push_back(*at);
      return found.empty() ? std::nullopt : std::optional<std::vector<size_t>>(found);
    }
    if (!rawCallId || rawCallId->isEmpty()) return std::nullopt;
    for (size_t i = 0; i < _parts.store.size(); ++i) {
      const std::optional<Json> entry = heldCallAt(i);
      if (entry && mapread::textAt(*entry, {"call_id", "callId"}) == rawCallId) found.push_back(i);
    }
    return found.empty() ? std::nullopt : std::optional<std::vector<size_t>>(found);
  };

  if (type == QLatin1String("call_invite")) {
    // An invitation without a chat or a call id is dropped without a refresh.
    if (!chatId || callId.isEmpty()) return;
    const std::optional<size_t> at = _parts.store.positionOf(*chatId);
    if (!at) {
      refresh = true;
    } else {
      // The previous entry is passed as empty so that no field of an earlier call in this chat
      // flows into the new one.
      replaceActiveCall(*at, callEntryFromEvent(event, callId, Json::object(), true));
      changed = true;
    }
  } else if (type == QLatin1String("call_user_joined") || type == QLatin1String("call_updated") ||
             type == QLatin1String("call_user_left")) {
    const std::optional<int64_t> remaining = mapread::intAt(event, {"remaining_participants", "remainingParticipants"});
    const std::optional<size_t> holder = findChatIndexByCallId(callId);
    // The row is cleared only when the event says that nobody remains. With
    // `remaining_participants` 0 the call goes; with 1, or with no count at all, the event is
    // handled as an update and the call stays.
    if (type == QLatin1String("call_user_left") && remaining && *remaining < 1 && !callId.isEmpty() && holder) {
      replaceActiveCall(*holder, std::nullopt);
      changed = true;
    } else if (upsertFromEvent(event)) {
      changed = true;
    } else {
      refresh = true;
    }
  } else if (type == QLatin1String("call_ended") || type == QLatin1String("call_cancel") ||
             type == QLatin1String("call_answered_elsewhere")) {
    const std::optional<std::vector<size_t>> found = endingChats();
    if (!found) {
      refresh = true;
    } else {
      for (size_t at : *found) {
        // Left empty, `next` removes the call. It is filled only for a group call answered
        // elsewhere, which goes on for the others and stays on the row.
        std::optional<Json> next;
        if (type == QLatin1String("call_answered_elsewhere") &&
            shouldKeepOnAnsweredElsewhere(_parts.store.at(at).map(), event)) {
          // The status comes from the event, then from the held entry, then is "active". The
          // dereferences count on `heldCallAt` finding the entry that
          // `shouldKeepOnAnsweredElsewhere` has just seen.
          next = heldCallAt(at);
          QString status = mapread::textAt(event, {"status"}).value_or(QString()).trimmed();
          if (status.isEmpty()) status = mapread::textAt(*next, {"status"}).value_or(QString()).trimmed();
          if (status.isEmpty()) status = QStringLiteral("active");
          (*next)["status"] = toStd(status);
        }
        replaceActiveCall(at, next);
      }
      changed = true;
    }
  }
  if (refresh) _ports.requestRefresh();
  if (changed) _ports.changed();
}

// The chat id clears whatever call that chat holds; the call id then clears every other row with
// the same call. The result is true only when an entry was really removed, so a repeated cleanup
// does not rebuild the rows.
bool ChatListActiveCalls::clearLocally(const QString& callId, std::optional<int64_t> chatId) {
  bool changed = false;
  if (chatId) {
    if (const std::optional<size_t> at = _parts.store.positionOf(*chatId); at && heldCallAt(*at)) {
      replaceActiveCall(*at, std::nullopt);
      changed = true;
    }
  }
  const QString wanted = callId.trimmed();
  if (!wanted.isEmpty()) {
    // Unlike `findChatIndexByCallId` this does not stop at the first match, since several rows may
    // hold the same call.
    for (size_t i = 0; i < _parts.store.size(); ++i) {
      const std::optional<Json> entry = heldCallAt(i);
      if (entry && entryCallId(*entry) == wanted) {
        replaceActiveCall(i, std::nullopt);
        changed = true;
      }
    }
  }
  return changed;
}

void ChatListActiveCalls::onCallChatSync(const CallChatSyncEvent& event) {
  if (_parts.life.disposed) return;
  if (clearLocally(event.callId, event.chatId)) _ports.changed();
}

// --- stale entries and refreshes ----------------------------------------------------------------

std::optional<int64_t> ChatListActiveCalls::callAgeMs(const Json& entry) const {
  // A start that is missing or cannot be read gives no age, and the callers take that differently:
  // `canPersist` keeps such an entry, `pruneNotIn` removes it. A start in the future gives a
  // negative age, which passes as fresh.
  const std::optional<QDateTime> start =
      ChatListStore::parseChatTimestamp(mapread::firstPresent(entry, {"created_at", "createdAt", "timestamp"}));
  if (!start) return std::nullopt;
  return _parts.clock.nowUtc().toMSecsSinceEpoch() - start->toMSecsSinceEpoch();
}

// The limit is two minutes, inclusive: a call that started 90 seconds ago is carried across a
// refresh, one of 121 seconds is not.
bool ChatListActiveCalls::canPersist(const Json& entry) const {
  if (entryCallId(entry).isEmpty()) return false;
  if (isTerminalCallStatus(mapread::textAt(entry, {"status"}).value_or(QString()))) return false;
  const std::optional<int64_t> age = callAgeMs(entry);
  return !age || *age <= 120'000;
}

bool ChatListActiveCalls::pruneNotIn(const std::set<QString>& ids) {
  bool removed = false;
  for (size_t i = 0; i < _parts.store.size(); ++i) {
    const std::optional<Json> entry = heldCallAt(i);
    if (!entry) continue;
    const QString id = entryCallId(*entry, true);
    // A row whose entry has no id cannot be compared with the lists and is left alone.
    if (id.isEmpty() || ids.count(id)) continue;
    const std::optional<int64_t> age = callAgeMs(*entry);
    // A young call is spared because it may have begun after the server made its lists. A ringing
    // call of 15 seconds stays, one of 25 seconds goes, and an ended one goes at any age.
    if (isTerminalCallStatus(mapread::textAt(*entry, {"status"}).value_or(QString())) || !age || *age > 20'000) {
      replaceActiveCall(i, std::nullopt);
      removed = true;
    }
  }
  return removed;
}

std::map<int64_t, Json> ChatListActiveCalls::snapshot() const {
  std::map<int64_t, Json> snapshot;
  for (size_t i = 0; i < _parts.store.size(); ++i) {
    const std::optional<Json> entry = heldCallAt(i);
    if (!entry) continue;
    const std::optional<int64_t> id = mapread::intAt(_parts.store.at(i).map(), {"id"});
    // Rows without a readable chat id are left out, as `restoreTo` could not match them again.
    if (id && entry && canPersist(*entry)) snapshot[*id] = *entry;
  }
  return snapshot;
}

void ChatListActiveCalls::restoreTo(Json& chat, const std::map<int64_t, Json>& snapshot) const {
  if (snapshot.empty()) return;
  if (activeCallOf(chat)) return;  // the server's own entry wins
  const std::optional<int64_t> id = HeldChat::idOf(chat);
  if (!id) return;
  const auto held = snapshot.find(*id);
  // The age is checked a second time because time has passed since the snapshot: a call taken at
  // 110 seconds and restored 15 seconds later is dropped.
  if (held != snapshot.end() && canPersist(held->second)) setActiveCallOnChat(chat, held->second);
}

// Static, with its arguments by value, because the coroutine may outlive the object: after an
// await only `self` may be used, and only once it is tested. A failed fetch is logged and ends
// with the ids gathered so far, so the other list is still merged.
QCoro::Task<std::set<QString>> ChatListActiveCalls::mergeList(QPointer<ChatListActiveCalls> self, int generation,
                                                              bool rejoinable, QString failureLine) {
  std::set<QString> ids;
  try {
    Json answer;
    if (rejoinable)
      answer = co_await self->_parts.server.rejoinableCalls();
    else
      answer = co_await self->_parts.server.incomingCalls();
    // Calls of an older account never land on the new one's rows.
    if (!self || !self->_parts.life.current(generation)) co_return ids;
    const Json* calls = answer.is_object() ? mapread::present(answer, "calls") : nullptr;
    if (!calls || !calls->is_array()) co_return ids;
    for (const Json& call : *calls) {
      if (!call.is_object()) continue;
      const QString id = entryCallId(call, true);
      // The id is noted whether or not the call finds a row, and a bare `id` is enough here, so a
      // listed call is not pruned just because it could not be written.
      if (!id.isEmpty()) ids.insert(id);
      self->upsertFromEvent(call);
    }
  } catch (...) {
    const QString error = exceptionString(std::current_exception(), QStringLiteral("unknown error"));
    if (self) self->_log.fine(failureLine.arg(error));
  }
  co_return ids;
}

QCoro::Task<void> ChatListActiveCalls::mergeFromServer() {
  QPointer<ChatListActiveCalls> self(this);
  const int generation = _parts.life.generation;
  // QCoro tasks start at once, so both requests are under way before the first is awaited.
  QCoro::Task<std::set<QString>> incoming =
      mergeList(self, generation, false, QStringLiteral("incoming calls fetch skipped: %1"));
  QCoro::Task<std::set<QString>> rejoinable =
      mergeList(self, generation, true, QStringLiteral("rejoinable group calls fetch skipped: %1"));
  // Both lists must be in before pruning: with only one of them, the calls of the other would look
  // unknown and older ones would be removed.
  std::set<QString> ids = co_await incoming;
  const std::set<QString> more = co_await rejoinable;
  if (!self || !self->_parts.life.current(generation)) co_return;
  ids.insert(more.begin(), more.end());
  self->pruneNotIn(ids);
}

}  // namespace tamrix
