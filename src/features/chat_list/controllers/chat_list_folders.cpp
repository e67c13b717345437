/*
 * Holds the user's folders and chat invitations as JSON lists and keeps them in step with the chat
 * service. Each request takes a guarded pointer to the object before it waits, and those that
 * write state here also take the list's generation. After the wait both are checked, and an answer
 * for a destroyed object or an older generation changes nothing. Creating, renaming and deleting
 * touch the local lists only once the server call has succeeded, and their errors go to the
 * caller.
 */
#include "features/chat_list/controllers/chat_list_folders.h"

#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

using namespace std::chrono_literals;

namespace {

std::optional<int64_t> folderIdOf(const Json& map) {
  const Json* id = mapread::present(map, "id");
  return id ? safeInt(*id) : std::nullopt;
}

QString foldersErrorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace

ChatListFolders::ChatListFolders(Parts parts, Ports ports, QObject* parent)
    : QObject(parent), _parts(parts), _ports(std::move(ports)), _invitesDeferTimer(parts.clock, this) {}

std::optional<QString> ChatListFolders::folderName(int64_t folderId) const {
  for (const Json& f : _folders) {
    // A folder whose id is missing or unreadable gives an empty optional, which equals no id.
    if (folderIdOf(f) == folderId) return mapread::textForm(mapread::present(f, "name"));
  }
  return std::nullopt;
}

// Requests under way are not cancelled here: only a changed generation keeps their answers from
// filling the lists again.
void ChatListFolders::reset() {
  _invitesDeferTimer.cancel();
  _folders.clear();
  _invites.clear();
  _inviteCount = 0;
}

// Does not tell the listeners, unlike the reload of the invitations.
QCoro::Task<void> ChatListFolders::refreshFolders() {
  QPointer<ChatListFolders> self(this);
  const int generation = _parts.life.generation;
  try {
    Json folders = co_await _parts.chat.getChatFolders();
    if (!self || !self->_parts.life.current(generation)) co_return;
    std::vector<Json> list;
    // An answer that is not an array leaves the list empty without counting as a failure.
    if (folders.is_array()) {
      for (const Json& f : folders) list.push_back(f);
    }
    _folders = std::move(list);
  } catch (...) {
    const QString error = foldersErrorText(std::current_exception());
    // Checked on failure too, so that an outdated request cannot empty folders loaded since.
    if (!self || !self->_parts.life.current(generation)) co_return;
    _log.warning(QStringLiteral("Failed to load chat folders"), error);
    _folders.clear();
  }
}

// --- invites -----------------------------------------------------------------------------------

QCoro::Task<void> ChatListFolders::refreshInvites() {
  QPointer<ChatListFolders> self(this);
  const int generation = _parts.life.generation;
  // A port that is not set counts as a closed keyboard. With the keyboard open the task ends at
  // once, so whoever awaits it goes on before the invitations are loaded.
  if (_ports.keyboardOpen && _ports.keyboardOpen()) {
    _invitesDeferTimer.start(450ms, [this, generation]() {
      // Looks at the keyboard again and may defer once more. The task is not awaited: a QCoro task
      // starts when called and runs on after its handle is dropped.
      if (_parts.life.current(generation)) refreshInvites();
    });
    co_return;
  }
  co_await invitesRun(self, generation);
}

// Static, with the pointer held by value in the coroutine, so that after a wait members are
// reached only through a checked `self`.
QCoro::Task<void> ChatListFolders::invitesRun(QPointer<ChatListFolders> self, int generation) {
  if (!self || !self->_parts.life.current(generation)) co_return;
  try {
    Json invites = co_await self->_parts.chat.getChatInvites();
    if (!self || !self->_parts.life.current(generation)) co_return;
    std::vector<Json> list;
    if (invites.is_array()) {
      for (const Json& i : invites) list.push_back(i);
    }
    self->_invites = std::move(list);
  } catch (...) {
    const QString error = foldersErrorText(std::current_exception());
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->_log.warning(QStringLiteral("Failed to load chat invites"), error);
    self->_invites.clear();
  }
  // Reached after success and failure alike, so the count matches the list (0 after a failure)
  // before listeners are told.
  self->_inviteCount = static_cast<int>(self->_invites.size());
  self->_ports.notify();
}

// --- folders -------------------------------------------------------------------------------------

QCoro::Task<Json> ChatListFolders::createFolder(QString name) {
  QPointer<ChatListFolders> self(this);
  const int generation = _parts.life.generation;
  Json answer = co_await _parts.chat.createChatFolder(std::move(name));
  // The folder exists on the server by now, so the caller gets the answer even when the local list
  // is left alone.
  if (!self || !self->_parts.life.current(generation)) co_return answer;
  std::vector<Json> folders = self->_folders;
  folders.push_back(answer);
  self->_folders = std::move(folders);
  self->_ports.notify();
  co_return answer;
}

QCoro::Task<Json> ChatListFolders::renameFolder(int64_t folderId, QString name) {
  QPointer<ChatListFolders> self(this);
  const int generation = _parts.life.generation;
  Json answer = co_await _parts.chat.updateChatFolder(folderId, std::move(name));
  if (!self || !self->_parts.life.current(generation)) co_return answer;
  for (Json& folder : self->_folders) {
    if (folderIdOf(folder) != folderId) continue;
    Json copy = folder;
    // The answer is laid over the stored folder, and fields it lacks stay: {"id":3,"name":"A"}
    // with the answer {"name":"B"} becomes {"id":3,"name":"B"}. An answer that is not an object
    // changes nothing.
    if (answer.is_object()) {
      for (const auto& [key, value] : answer.items()) copy[key] = value;
    }
    folder = std::move(copy);
    break;
  }
  self->_ports.notify();
  co_return answer;
}

QCoro::Task<void> ChatListFolders::deleteFolder(int64_t folderId) {
  QPointer<ChatListFolders> self(this);
  const int generation = _parts.life.generation;
  co_await _parts.chat.deleteChatFolder(folderId);
  if (!self || !self->_parts.life.current(generation)) co_return;
  std::vector<Json> folders;
  for (const Json& folder : self->_folders) {
    if (folderIdOf(folder) != folderId) folders.push_back(folder);
  }
  self->_folders = std::move(folders);
  // The folder's chats leave it at once, a folder id stored as text included.
  ChatListStore& store = self->_parts.store;
  for (size_t i = 0; i < store.size(); ++i) {
    Json chat = store.at(i).map();
    const Json* folder = mapread::present(chat, "folder_id");
    // An unreadable folder id also differs from `folderId`, so such a chat is left as it is.
    if (!folder || safeInt(*folder) != folderId) continue;
    chat["folder_id"] = nullptr;
    store.set(i, chat);
  }
  // Rows first, then the listeners, who would otherwise still find the chats in the deleted
  // folder.
  self->_ports.rebuildRows();
  self->_ports.notify();
}

// --- invites -------------------------------------------------------------------------------------

QCoro::Task<void> ChatListFolders::acceptInvite(int64_t chatId) {
  QPointer<ChatListFolders> self(this);
  // A refusal by the server leaves through here to the caller, and nothing is reloaded.
  co_await _parts.chat.acceptChatInvite(chatId);
  if (!self) co_return;
  co_await reloadAfterInvite(self);
}

QCoro::Task<void> ChatListFolders::declineInvite(int64_t chatId) {
  QPointer<ChatListFolders> self(this);
  co_await _parts.chat.declineChatInvite(chatId);
  if (!self) co_return;
  co_await reloadAfterInvite(self);
}

QCoro::Task<void> ChatListFolders::reloadAfterInvite(QPointer<ChatListFolders> self) {
  // Both reloads start together; each handles its own failures.
  QCoro::Task<void> invites = self->refreshInvites();
  // QCoro tasks run from the moment they are created, so both requests are under way before the
  // first wait. `self` is not used after this line, so the object may go away during either wait.
  QCoro::Task<void> list = self->_ports.refreshList();
  co_await invites;
  co_await list;
}

}  // namespace tamrix
