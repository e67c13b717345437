/*
 * Carries out the screens' changes to single chats, on the server and in the held list.
 * Preferences and history clearing wait for the server and touch the row only after it accepted,
 * while a deletion removes the row first and puts it back on failure. Local changes are written to
 * the store and followed by the `commit` port, which sorts, rebuilds, notifies and schedules
 * storing. Work that waits for the server remembers the generation it started in and changes no
 * held chat once the list is gone or the account has switched.
 */
#include "features/chat_list/controllers/chat_list_edits.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "services/chat/chat_api_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {}  // namespace

ChatListEdits::ChatListEdits(Parts parts, Ports ports, QObject* parent)
    : QObject(parent), _parts(parts), _ports(std::move(ports)) {}

QString ChatListEdits::nowIsoText() const { return _parts.clock.nowUtc().toUTC().toString(Qt::ISODateWithMs); }

void ChatListEdits::updateChatPrefsLocal(int64_t chatId, const Json& fields) {
  ChatListStore& store = _parts.store;
  for (size_t position = 0; position < store.size(); ++position) {
    if (store.at(position).id() != chatId) continue;
    // Fields are laid over a copy, top level only: keys not named keep their value, and a null is
    // stored as null rather than removing the key. With an unknown chat id the loop ends without a
    // commit.
    Json next = store.at(position).map();
    if (fields.is_object()) {
      for (const auto& [key, value] : fields.items()) next[key] = value;
    }
    store.set(position, next);
    _ports.commit(std::chrono::milliseconds(450));
    return;
  }
}

// --- preferences -------------------------------------------------------------------------------

QCoro::Task<void> ChatListEdits::applyPreference(int64_t chatId, ChatPreferencesUpdate update, Json local) {
  // Both are taken before the wait, since the object may be destroyed and the generation may move
  // on while the request is under way.
  QPointer<ChatListEdits> self(this);
  const int generation = _parts.life.generation;
  // A refusal goes to the caller before anything local changes.
  co_await _parts.chat.updateChatPreferences(chatId, std::move(update));
  // The server keeps the change either way; only the local patch is dropped, so it cannot land on
  // a chat of another account.
  if (!self || !self->_parts.life.current(generation)) co_return;
  self->updateChatPrefsLocal(chatId, local);
}

QCoro::Task<void> ChatListEdits::setChatPinned(int64_t chatId, bool pinned) {
  ChatPreferencesUpdate update;
  update.pinned = pinned;
  // The time is read before the request goes out, so it marks when the pin was asked for, not when
  // the server accepted it.
  Json local{{"pinned_at", pinned ? Json(toStd(nowIsoText())) : Json(nullptr)}};
  co_await applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListEdits::setChatArchived(int64_t chatId, bool archived) {
  ChatPreferencesUpdate update;
  update.archived = archived;
  Json local{{"archived_at", archived ? Json(toStd(nowIsoText())) : Json(nullptr)}};
  co_await applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListEdits::setChatMutedUntil(int64_t chatId, std::optional<QDateTime> until) {
  ChatPreferencesUpdate update;
  update.mutedUntil = until;
  // An empty `until` is a request too, namely to unmute. The flag marks the field as meant, which
  // the empty value alone could not.
  update.setMutedUntil = true;
  Json local{{"muted_until", until ? Json(toStd(until->toUTC().toString(Qt::ISODateWithMs))) : Json(nullptr)}};
  co_await applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListEdits::setChatManualUnread(int64_t chatId, bool manualUnread) {
  ChatPreferencesUpdate update;
  update.manualUnread = manualUnread;
  Json local{{"manual_unread", manualUnread}};
  co_await applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListEdits::setChatFolder(int64_t chatId, std::optional<int64_t> folderId) {
  ChatPreferencesUpdate update;
  update.folderId = folderId;
  // Set for the same reason as with muting: no folder id means taking the chat out of its folder,
  // not leaving it alone.
  update.setFolderId = true;
  Json local{{"folder_id", folderId ? Json(*folderId) : Json(nullptr)}};
  co_await applyPreference(chatId, std::move(update), std::move(local));
}

// --- deletion ------------------------------------------------------------------------------------

QCoro::Task<bool> ChatListEdits::deleteChat(int64_t chatId) {
  QPointer<ChatListEdits> self(this);
  const int generation = _parts.life.generation;
  // Stays empty if the list does not hold the chat; the server is still asked, but a failure then
  // has nothing to put back.
  std::optional<Json> removed;
  size_t position = 0;
  ChatListStore& store = _parts.store;
  for (size_t i = 0; i < store.size(); ++i) {
    if (store.at(i).id() != chatId) continue;
    // The map is copied before removeAt() drops the entry it lives in.
    removed = store.at(i).map();
    position = i;
    store.removeAt(i);
    break;
  }
  // Committed before the wait, so the row disappears without waiting for the answer.
  _ports.commit(std::chrono::milliseconds(450));
  try {
    co_await _parts.chat.deleteChat(chatId);
  } catch (...) {
    const QString error = exceptionString(std::current_exception(), QStringLiteral("unknown error"));
    if (!self) co_return false;
    self->_log.severe(QStringLiteral("❌ Ошибка удаления чата %1").arg(chatId), error);
    // After an account switch the old account's chat must not come back into the new list.
    if (removed && self->_parts.life.current(generation)) {
      // The list may have shrunk meanwhile: with position 8 and 5 chats left, the chat goes in at
      // 5, the end. The commit that follows sorts again.
      self->_parts.store.insertAt(std::min(position, self->_parts.store.size()), *removed);
      self->_ports.commit(std::chrono::milliseconds(450));
    }
    co_return false;
  }
  if (self) self->_log.info(QStringLiteral("✅ Чат %1 успешно удалён").arg(chatId));
  co_return true;
}

QCoro::Task<void> ChatListEdits::clearChatHistory(int64_t chatId, QString scope) {
  QPointer<ChatListEdits> self(this);
  const int generation = _parts.life.generation;
  ChatPreferencesUpdate update;
  update.clearHistory = true;
  // An empty scope is left out of the request instead of being sent as an empty value.
  if (!scope.isEmpty()) update.clearScope = scope;
  co_await _parts.chat.updateChatPreferences(chatId, std::move(update));
  if (!self || !self->_parts.life.current(generation)) co_return;
  // Reached only after the server accepted; a refusal leaves by exception with the stored messages
  // and the row untouched.
  self->_parts.cache.clearChatMessages(chatId);
  self->updateChatPrefsLocal(chatId, Json{{"cleared_at", toStd(self->nowIsoText())},
                                          {"preview_text", "Нет сообщений"},
                                          {"last_message", nullptr},
                                          {"manual_unread", false}});
}

// --- a chat just created ------------------------------------------------------------------------

void ChatListEdits::upsertOptimisticChatShell(const Json& chat) {
  if (!chat.is_object()) return;
  Json shell = chat;
  // A chat without a usable id could not be found again or merged, so it is ignored.
  const std::optional<int64_t> chatId = HeldChat::idOf(shell);
  if (!chatId) return;
  Json members = Json::array();
  if (const Json* list = mapread::present(shell, "members"); list && list->is_array()) {
    for (const Json& m : *list) {
      // Entries that are not objects are dropped, and a missing or malformed list becomes an empty
      // array, so later readers always find an array of objects.
      if (m.is_object()) members.push_back(m);
    }
  }
  shell["members"] = std::move(members);
  ChatListStore& store = _parts.store;
  std::optional<size_t> at;
  for (size_t i = 0; i < store.size(); ++i) {
    if (store.at(i).id() == chatId) {
      at = i;
      break;
    }
  }
  // `shell` is moved from only when the chat is new; for a held chat it stays intact, because the
  // loop below still reads it. Keys that only the held map has, such as a `pinned_at`, survive the
  // merge.
  Json merged = at ? store.at(*at).map() : std::move(shell);
  if (at) {
    for (const auto& [key, value] : shell.items()) merged[key] = value;
  }
  // Has to come before the store gets the map, so that the row is built from the prepared title
  // and preview.
  _ports.prepare(merged);
  if (at)
    store.set(*at, merged);
  else
    store.insertAt(0, merged);
  // A new chat was put at the front, a held one kept its place; the sort in this commit decides
  // the final position of both.
  _ports.commit(std::chrono::milliseconds(120));
}

}  // namespace tamrix
