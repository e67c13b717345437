// What the screens change through the chat list: chat preferences (server first, then the row),
// folders, invites, deleting a chat (at once, put back when the server refuses), clearing a chat's
// history and the shell of a chat just created.
#include "features/chat_list/controllers/chat_list_controller.h"

#include "core/clock.h"
#include "features/chat/chat_service.h"
#include "services/api/api_service.h"
#include "services/chat/chat_api_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

// A missing id gives nullopt, which equals no number: in the loops below a folder without a
// readable id is never taken for the one sought.
std::optional<int64_t> idOf(const Json& map) {
  const Json* id = mapread::present(map, "id");
  return id ? safeInt(*id) : std::nullopt;
}

}  // namespace

QString ChatListController::_nowIsoText() const { return _clock.nowUtc().toUTC().toString(Qt::ISODateWithMs); }

// --- preferences -------------------------------------------------------------------------------

QCoro::Task<void> ChatListController::_applyPreference(int64_t chatId, ChatPreferencesUpdate update, Json local) {
  // The controller may be destroyed or move on to another generation while the request is out.
  // Both are noted before the wait, and `self` is tested first because `_current` is called
  // through it.
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  // A refusal goes to the caller before anything local changes.
  co_await _chat.updateChatPreferences(chatId, std::move(update));
  if (!self || !self->_current(generation)) co_return;
  self->updateChatPrefsLocal(chatId, local);
}

// The pin is held as a time, not a flag: now when pinned, JSON null when not. The time is read
// before the request goes out, and it is this one, not one from the server's answer, that the
// local update gets.
QCoro::Task<void> ChatListController::setChatPinned(int64_t chatId, bool pinned) {
  ChatPreferencesUpdate update;
  update.pinned = pinned;
  Json local{{"pinned_at", pinned ? Json(toStd(_nowIsoText())) : Json(nullptr)}};
  co_await _applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListController::setChatArchived(int64_t chatId, bool archived) {
  ChatPreferencesUpdate update;
  update.archived = archived;
  Json local{{"archived_at", archived ? Json(toStd(_nowIsoText())) : Json(nullptr)}};
  co_await _applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListController::setChatMutedUntil(int64_t chatId, std::optional<QDateTime> until) {
  ChatPreferencesUpdate update;
  update.mutedUntil = until;
  // Set even when `until` is empty, so the update itself says that the field is meant; an empty
  // `until` is kept locally as JSON null.
  update.setMutedUntil = true;
  // The moment is written in UTC: 15:00 at UTC+3 is stored as 12:00.
  Json local{{"muted_until", until ? Json(toStd(until->toUTC().toString(Qt::ISODateWithMs))) : Json(nullptr)}};
  co_await _applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListController::setChatManualUnread(int64_t chatId, bool manualUnread) {
  ChatPreferencesUpdate update;
  update.manualUnread = manualUnread;
  Json local{{"manual_unread", manualUnread}};
  co_await _applyPreference(chatId, std::move(update), std::move(local));
}

QCoro::Task<void> ChatListController::setChatFolder(int64_t chatId, std::optional<int64_t> folderId) {
  ChatPreferencesUpdate update;
  update.folderId = folderId;
  update.setFolderId = true;
  Json local{{"folder_id", folderId ? Json(*folderId) : Json(nullptr)}};
  co_await _applyPreference(chatId, std::move(update), std::move(local));
}

// --- folders -------------------------------------------------------------------------------------

QCoro::Task<Json> ChatListController::createFolder(QString name) {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  Json answer = co_await _chat.createChatFolder(std::move(name));
  // The server has answered by now, so the caller gets that answer even when this list can no
  // longer take the folder up.
  if (!self || !self->_current(generation)) co_return answer;
  std::vector<Json> folders = self->_folders;
  folders.push_back(answer);
  self->_folders = std::move(folders);
  self->notifyListeners();
  co_return answer;
}

QCoro::Task<Json> ChatListController::renameFolder(int64_t folderId, QString name) {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  Json answer = co_await _chat.updateChatFolder(folderId, std::move(name));
  if (!self || !self->_current(generation)) co_return answer;
  for (Json& folder : self->_folders) {
    if (idOf(folder) != folderId) continue;
    Json copy = folder;
    // The answer is laid over the held folder: {id: 4, name: "A", position: 2} with an answer
    // {name: "B"} keeps its id and position. An answer that is not an object leaves the folder as
    // it was, yet the listeners are still told.
    if (answer.is_object()) {
      for (const auto& [key, value] : answer.items()) copy[key] = value;
    }
    folder = std::move(copy);
    break;
  }
  self->notifyListeners();
  co_return answer;
}

QCoro::Task<void> ChatListController::deleteFolder(int64_t folderId) {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  co_await _chat.deleteChatFolder(folderId);
  if (!self || !self->_current(generation)) co_return;
  // Reached only once the server request has succeeded; a failure is thrown from the wait above
  // and leaves folders and chats alone.
  std::vector<Json> folders;
  for (const Json& folder : self->_folders) {
    if (idOf(folder) != folderId) folders.push_back(folder);
  }
  self->_folders = std::move(folders);
  // The folder's chats leave it at once, a folder id stored as text included.
  for (size_t i = 0; i < self->_chats.size(); ++i) {
    Json chat = self->_chats[i].map();
    const Json* folder = mapread::present(chat, "folder_id");
    if (!folder || safeInt(*folder) != folderId) continue;
    chat["folder_id"] = nullptr;
    self->_setChat(i, chat);
  }
  self->_rebuildViewModels();
  self->notifyListeners();
}

// --- invites -------------------------------------------------------------------------------------

QCoro::Task<void> ChatListController::acceptInvite(int64_t chatId) {
  QPointer<ChatListController> self(this);
  // A failed request throws out of here, so the reload runs only after a successful one.
  co_await _chat.acceptChatInvite(chatId);
  if (!self) co_return;
  co_await _reloadAfterInvite(self);
}

QCoro::Task<void> ChatListController::declineInvite(int64_t chatId) {
  QPointer<ChatListController> self(this);
  co_await _chat.declineChatInvite(chatId);
  if (!self) co_return;
  co_await _reloadAfterInvite(self);
}

QCoro::Task<void> ChatListController::_reloadAfterInvite(QPointer<ChatListController> self) {
  // Both reloads start together; each handles its own failures.
  QCoro::Task<void> invites = self->refreshInvites();
  // The second call is made before the first wait, and nothing after the waits goes through
  // `self`, so this coroutine itself needs the controller only up to here.
  QCoro::Task<void> list = self->refresh();
  co_await invites;
  co_await list;
}

// --- deletion ------------------------------------------------------------------------------------

void ChatListController::_commitOperation(std::chrono::milliseconds persistDelay) {
  // The order matters: rows are built after the chats are sorted, and listeners are told only once
  // both are done. Storing is left for later, after the given delay.
  _sortChats();
  _rebuildViewModels();
  notifyListeners();
  _scheduleChatsCachePersist(persistDelay);
}

// The row goes before the server is asked. On failure the result is false rather than an
// exception, and the chat is put back if the generation still holds; true means the request
// succeeded, even if the controller is gone by then. A chat the list lacks is still deleted on the
// server, with nothing to put back.
QCoro::Task<bool> ChatListController::deleteChat(int64_t chatId) {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  std::optional<Json> removed;
  size_t position = 0;
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (_chats[i].id() != chatId) continue;
    // The map has to be copied before the removal; afterwards index `i` names another chat or
    // none.
    removed = _chats[i].map();
    position = i;
    _removeChatAt(i);
    break;
  }
  _commitOperation(std::chrono::milliseconds(450));
  try {
    co_await _chat.deleteChat(chatId);
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    if (!self) co_return false;
    self->_log.severe(QStringLiteral("❌ Ошибка удаления чата %1").arg(chatId), error);
    if (removed && self->_current(generation)) {
      // The list may have shrunk during the wait: a chat removed from position 5 goes in at 3 when
      // only three are left. The commit sorts again, so the index needs only to be valid.
      self->_insertChatAt(std::min(position, self->_chats.size()), *removed);
      self->_commitOperation(std::chrono::milliseconds(450));
    }
    co_return false;
  }
  if (self) self->_log.info(QStringLiteral("✅ Чат %1 успешно удалён").arg(chatId));
  co_return true;
}

QCoro::Task<void> ChatListController::clearChatHistory(int64_t chatId, QString scope) {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  ChatPreferencesUpdate update;
  update.clearHistory = true;
  // An empty scope leaves `clearScope` unset rather than passing on an empty text.
  if (!scope.isEmpty()) update.clearScope = scope;
  co_await _chat.updateChatPreferences(chatId, std::move(update));
  if (!self || !self->_current(generation)) co_return;
  // Cached messages go only after the server request has succeeded; a failure leaves through the
  // wait above with the cache intact.
  self->_cache.clearChatMessages(chatId);
  self->updateChatPrefsLocal(chatId, Json{{"cleared_at", toStd(self->_nowIsoText())},
                                          {"preview_text", "Нет сообщений"},
                                          {"last_message", nullptr},
                                          {"manual_unread", false}});
}

// --- a chat just created ------------------------------------------------------------------------

void ChatListController::upsertOptimisticChatShell(const Json& chat) {
  if (!chat.is_object()) return;
  Json shell = chat;
  const std::optional<int64_t> chatId = idOf(shell);
  if (!chatId) return;
  Json members = Json::array();
  if (const Json* list = mapread::present(shell, "members"); list && list->is_array()) {
    for (const Json& m : *list) {
      if (m.is_object()) members.push_back(m);
    }
  }
  shell["members"] = std::move(members);
  std::optional<size_t> at;
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (_chats[i].id() == chatId) {
      at = i;
      break;
    }
  }
  // `shell` is moved from only when no chat is held; when one is, the loop below still reads it.
  // Fields of the shell win and the others stay: held {title: "A", unread_count: 3} with a shell
  // {title: "B"} gives "B" and 3.
  Json merged = at ? _chats[*at].map() : std::move(shell);
  if (at) {
    for (const auto& [key, value] : shell.items()) merged[key] = value;
  }
  _hydrateStableUiCacheFromChat(merged);
  _updatePreviewText(merged, false);
  if (at)
    _setChat(*at, merged);
  else
    _insertChatAt(0, merged);
  // Position 0 for a new chat is provisional: the commit sorts the list before the rows are built.
  _commitOperation(std::chrono::milliseconds(120));
}

}  // namespace tamrix
