/*
 * Runs the chat list tab: it merges the list controller, folder choice, notes, pending share and
 * view inputs into one snapshot, and carries out what the user does with rows, folders, invites
 * and calls. The connected change signals lead to `_rebuild`, which replaces `_snapshot` and emits
 * `snapshotChanged`; the row getters read positions in that snapshot. `start` takes effect once,
 * and `release` ends it for good: later rebuilds do nothing. Coroutines hold QPointers and test
 * them after waiting, because the tab or the list may be gone by then.
 */
#include "features/chat_list/controllers/tab/chat_screen_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "features/chat_list/controllers/chat_list_notes.h"
#include "platform/host_channel.h"
#include "providers/chat_folder_provider.h"
#include "services/call_events/call_service_port.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

namespace tamrix {

namespace {

QString controllerErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

// The later initialisers read the member `_ports`, since the parameter has been moved from; that
// requires `_ports` to be declared before them. The clock is dereferenced here, so that port must
// be set.
ChatScreenController::ChatScreenController(Ports ports, Inputs inputs, QObject* parent)
    : QObject(parent),
      _ports(std::move(ports)),
      _inputs(std::move(inputs)),
      _startup(*this, *_ports.clock),
      _folders(_ports.folders),
      _notes(_ports.notes),
      _share(_ports.share) {
  // An empty list instead of null, so the snapshot can be read before the first rebuild.
  _snapshot.visible = std::make_shared<const std::vector<size_t>>();
}

ChatScreenController::~ChatScreenController() { release(); }

void ChatScreenController::start() {
  // A second call is ignored, and a released tab can't be started again.
  if (_started || _released) return;
  _started = true;
  // Has to come before the lines that read `_list`, which createController sets as one of the
  // start steps.
  _startup.initState();
  // A shared list may have loaded before the tab started: it sends no further change for that.
  if (_list && !_ownedList) _startup.onControllerUpdate();
  // `onChatSelected` being set marks the split view, where a chat can be open beside the list from
  // the start.
  if (_list && _ports.onChatSelected && _inputs.selectedChatId) _list->setOpenedChat(*_inputs.selectedChatId);
  if (_folders) {
    connect(_folders, &ChatFolderProvider::changed, this, &ChatScreenController::_rebuild);
    // Hosted, the header's folder menu opens this tab's create-folder dialog.
    if (_inputs.hosted) {
      // The provider may outlive this tab, so the callback holds a guarded pointer and not a bare
      // `this`.
      QPointer<ChatScreenController> self(this);
      _folders->setOnCreateFolderRequested([self] {
        if (self && !self->_released) Q_EMIT self->createFolderRequested();
      });
    }
  }
  if (_notes) connect(_notes, &ChatListNotes::changed, this, &ChatScreenController::_rebuild);
  // The rows' hints, the share card and the offered contacts follow the pending share.
  if (_share) connect(_share, &ShareIntentService::changed, this, &ChatScreenController::_rebuild);
  // The contacts load apart from the rows, so their arrival needs a rebuild of its own.
  connect(&_startup, &ChatScreenStartup::shareContactsChanged, this, &ChatScreenController::_rebuild);
  // Gives the view a first snapshot without waiting for a signal.
  _rebuild();
  // The frame after this one has the tab's first rows on screen: what the list's start held back
  // may go on then.
  if (QPointer<ChatListController> list = _list) {
    // Captures the list and not the tab, so the list still gets its notice if the tab is gone by
    // that frame.
    FrameScheduler::instance().addPostFrameCallback([list] {
      if (list) list->listShown();
    });
  }
}

bool ChatScreenController::isShareMode() const {
  // The port, when given, overrides the share service altogether.
  if (_ports.isShareMode) return _ports.isShareMode();
  return _share && _share->isShareMode();
}

void ChatScreenController::release() {
  // Makes a repeated call harmless: the destructor calls this again after an explicit release.
  if (_released) return;
  // Set before the teardown, so a signal sent during it finds `_rebuild` closed.
  _released = true;
  if (_started) _startup.dispose();
  // The hosted test keeps a tab that is not hosted from removing a callback another tab has set.
  if (_folders && _inputs.hosted && !_folders->isDisposed()) _folders->setOnCreateFolderRequested({});
  if (_folders) disconnect(_folders, nullptr, this, nullptr);
  if (_notes) disconnect(_notes, nullptr, this, nullptr);
  if (_share) disconnect(_share, nullptr, this, nullptr);
}

// --- the start order's steps ---------------------------------------------------------------------

void ChatScreenController::createController() {
  // A repeated call keeps the present list and avoids a second connection to it.
  if (_list) return;
  if (_ports.sharedList) {
    // `_ownedList` stays null for a shared list. The other methods use that to tell whether init
    // and dispose are theirs to call.
    _list = _ports.sharedList();
  } else if (_ports.makeList) {
    _ownedList = _ports.makeList();
    _list = _ownedList.get();
  }
  // Without a list the tab still works, but its snapshot stays in the loading state with
  // skeletons.
  if (!_list) return;
  // The startup hears of the change first, so the snapshot built next already reflects what it
  // did.
  connect(_list.get(), &ChatListController::changed, this, [this] {
    _startup.onControllerUpdate();
    _rebuild();
  });
}

void ChatScreenController::initController() {
  // Not awaited: the controller's first load never throws and reports through `changed`. A
  // shared list was started by its owner.
  if (_ownedList) _ownedList->init();
}

ChatListStatus ChatScreenController::controllerStatus() const {
  return _list ? _list->status() : ChatListStatus::initial;
}

QCoro::Task<std::vector<Contact>> ChatScreenController::loadLocalContacts() {
  if (!_ports.loadLocalContacts) co_return std::vector<Contact>{};
  auto load = _ports.loadLocalContacts();
  std::vector<Contact> contacts = co_await std::move(load);
  co_return contacts;
}

void ChatScreenController::disposeController() {
  // Disconnected first, so nothing the list sends while being disposed reaches this tab. A shared
  // list is only disconnected and goes on for its owner.
  if (_list) disconnect(_list.get(), nullptr, this, nullptr);
  if (_ownedList) _ownedList->dispose();
}

// --- snapshot ------------------------------------------------------------------------------------

void ChatScreenController::setInputs(const Inputs& inputs) {
  // Equal inputs cause no rebuild, so the view may pass them on freely.
  if (inputs == _inputs) return;
  // Read before `_inputs` is overwritten, as clearing needs the old id.
  const std::optional<int64_t> shown = _inputs.selectedChatId;
  _inputs = inputs;
  // The split view's chosen chat is the open one: its messages are read as they come.
  if (_list && _ports.onChatSelected && shown != _inputs.selectedChatId) {
    // Going from chat 5 to 7 only sets 7; going from 7 to none clears 7 by its id.
    if (_inputs.selectedChatId)
      _list->setOpenedChat(*_inputs.selectedChatId);
    else if (shown)
      _list->clearOpenedChat(*shown);
  }
  _rebuild();
}

QDateTime ChatScreenController::now() const { return _ports.clock->nowUtc(); }

bool ChatScreenController::notesVisible() const { return !_notes || _notes->isVisible(); }

std::optional<int64_t> ChatScreenController::selectedFolderId() const {
  return _folders ? _folders->selectedFolderId() : std::nullopt;
}

const std::vector<Json>& ChatScreenController::folders() const {
  // Lets a reference be returned even without a list.
  static const std::vector<Json> none;
  return _list ? _list->folders() : none;
}

ChatListFilter ChatScreenController::_filter() const {
  ChatListFilter filter;
  // Without a folder provider the filter keeps its defaults for folder and archive, and only the
  // search and date range narrow the rows.
  if (_folders) {
    filter.folderId = _folders->selectedFolderId();
    filter.archiveView = _folders->showArchived();
  }
  filter.searchQuery = _inputs.searchQuery;
  filter.dateRange = _inputs.dateRange;
  return filter;
}

// Builds the next snapshot completely in a local and swaps it in at the end, so a reader never
// meets a half-filled one. The order inside matters: entries first, then the filters over them,
// then the flags and the body that depend on both.
void ChatScreenController::_rebuild() {
  if (_released) return;
  ChatScreenSnapshot next;
  const int64_t notesId = _notes ? _notes->notesChatId() : ChatScreenRules::kDefaultNotesChatId;
  next.notesChatId = notesId;
  if (_list) {
    // A new list object on every notification: the view compares snapshots by identity. Entries
    // only: the rows are built for what the view shows (and for what the filters below must read).
    next.vm.entries = std::make_shared<const std::vector<ChatListEntry>>(_list->entries());
    next.vm.folders = std::make_shared<const std::vector<Json>>(_list->folders());
    // `initial` counts as loading too; otherwise the tab would claim to have no chats before the
    // first load has begun.
    next.vm.loading = _list->status() == ChatListStatus::loading || _list->status() == ChatListStatus::initial;
    next.vm.refreshing = _list->isUiBatchActive();
    next.vm.pendingRequests = _list->inviteCount();
  } else {
    // Empty lists and not null, so the code below can dereference them either way.
    next.vm.entries = std::make_shared<const std::vector<ChatListEntry>>();
    next.vm.folders = std::make_shared<const std::vector<Json>>();
    next.vm.loading = true;
  }
  // Refers into the shared vector, not into `next`. It therefore stays valid after `next` is moved
  // into `_snapshot`, where it is read once more.
  const std::vector<ChatListEntry>& rows = *next.vm.entries;
  const ChatListFilter filter = _filter();
  QPointer<ChatListController> list = _list;
  // Fetches a row only when a rule asks for it, and gives null if the list is gone. It captures
  // `rows` by reference, so it must not be kept beyond this call.
  const auto rowOf = [&rows, list](size_t position) -> const ChatListItemVM* {
    return list ? list->row(rows[position].chatId, position) : nullptr;
  };
  const bool visibleNotes = notesVisible();
  // `shown` holds positions in `rows`, not ids: they mean something only together with this
  // snapshot's entries.
  std::vector<size_t> shown = ChatScreenRules::withVirtualChats(rows, ChatScreenRules::filterChats(rows, filter, rowOf),
                                                                visibleNotes, notesId, rowOf);
  // Tells whether there is anything besides a hidden notes chat. With notes shown, one entry is
  // enough; with notes hidden, the loop looks for the first entry that is not the notes chat. A
  // list holding only hidden notes thus counts as empty.
  bool anyRows = visibleNotes && !rows.empty();
  for (size_t i = 0; i < rows.size() && !anyRows; ++i)
    anyRows = !ChatScreenRules::isNotesChatEntry(rows[i], notesId, [&] { return rowOf(i); });
  next.showInvitesBanner = next.vm.pendingRequests > 0;
  next.shareMode = isShareMode();
  // Told at each rebuild, with false as well, and before the offered contacts are read just below.
  _startup.wantShareContacts(next.shareMode);
  if (next.shareMode) next.shareContacts = offeredShareContacts();
  // A hosted tab leaves folders to the header's menu. Otherwise the bar appears once loading is
  // over and there is a folder or an archived chat to switch to.
  next.showFoldersBar =
      !_inputs.hosted && !next.vm.loading && (!next.vm.folders->empty() || ChatScreenRules::hasArchived(rows));
  next.showAddToFolderTile = filter.folderId && !filter.archiveView && _inputs.searchQuery.isEmpty();
  // The order of the tests decides: loading beats everything, then having no chats, then a search
  // without hits. A selected folder that is empty, with no search text, ends in `rows` with
  // nothing in it, which leaves room for the add-to-folder tile.
  if (next.vm.loading) {
    next.body = ChatScreenSnapshot::Body::skeletons;
  } else if (!anyRows) {
    next.body = ChatScreenSnapshot::Body::chatsEmpty;
  } else if (shown.empty() && next.shareContacts.empty() && !_inputs.searchQuery.isEmpty()) {
    next.body = ChatScreenSnapshot::Body::searchEmpty;
  } else {
    next.body = ChatScreenSnapshot::Body::rows;
  }
  next.visible = std::make_shared<const std::vector<size_t>>(std::move(shown));
  // Swapped in before the folder provider is told, so a rebuild set off by that call starts from a
  // finished snapshot. `next` is moved from and must not be read below.
  _snapshot = std::move(next);
  // Held back while loading, so the still incomplete folder list doesn't replace the one the
  // provider has.
  if (_list && !_snapshot.vm.loading && _folders && !_folders->isDisposed())
    _folders->setFoldersData(*_snapshot.vm.folders, ChatScreenRules::hasArchived(rows));
  Q_EMIT snapshotChanged();
}

// Finds only chats of the current snapshot, whether or not the filter shows them. The row belongs
// to the list controller, so copy it before running code that could change the list.
const ChatListItemVM* ChatScreenController::row(int64_t chatId) const {
  if (!_snapshot.vm.entries || !_list) return nullptr;
  for (const ChatListEntry& entry : *_snapshot.vm.entries) {
    if (entry.chatId == chatId) return _list->row(chatId);
  }
  return nullptr;
}

const ChatListItemVM* ChatScreenController::shownRow(size_t index) const {
  if (!_snapshot.visible || index >= _snapshot.visible->size() || !_list) return nullptr;
  // Two steps: with visible {0, 3}, index 1 leads to position 3 and so to the fourth entry.
  const size_t position = (*_snapshot.visible)[index];
  return _list->row((*_snapshot.vm.entries)[position].chatId, position);
}

// Answers from the entries alone, so no row has to be built for it.
std::optional<int64_t> ChatScreenController::shownChatId(size_t index) const {
  if (!_snapshot.visible || index >= _snapshot.visible->size()) return std::nullopt;
  return (*_snapshot.vm.entries)[(*_snapshot.visible)[index]].chatId;
}

size_t ChatScreenController::shownCount() const { return _snapshot.visible ? _snapshot.visible->size() : 0; }

void ChatScreenController::retainRows(const std::vector<int64_t>& chatIds) {
  // The search, the date range and share mode read every row at each change: those stay built
  // while they are on.
  if (!_list || !_inputs.searchQuery.isEmpty() || _inputs.dateRange || isShareMode()) return;
  _list->retainRows(chatIds);
}

// Copies the shown rows, building those not built yet. A row the list can't give is left out, so
// the result may be shorter than shownCount.
std::vector<ChatListItemVM> ChatScreenController::visibleRows() const {
  std::vector<ChatListItemVM> rows;
  if (!_snapshot.visible) return rows;
  rows.reserve(_snapshot.visible->size());
  for (size_t i = 0; i < _snapshot.visible->size(); ++i) {
    if (const ChatListItemVM* r = shownRow(i)) rows.push_back(*r);
  }
  return rows;
}

// --- rows ----------------------------------------------------------------------------------------

void ChatScreenController::handleChatTileTap(int64_t chatId) {
  const ChatListItemVM* found = row(chatId);
  if (!found || _released) return;
  // Copied because the handlers below run outside code, which may change the list and with it the
  // row.
  const ChatListItemVM copy = *found;
  // While sharing, a tap picks the target and doesn't open the chat.
  if (isShareMode()) {
    if (_ports.onShareTarget)
      _ports.onShareTarget(copy);
    else
      handleShareChatTarget(copy);
    return;
  }
  openChat(copy);
}

// Opens a chat unless one of three checks stops it, in this order: the notes chat goes to its own
// route, a chat already at the current location stays, and a quick second tap is dropped. The
// result tells the caller which case applied.
ChatScreenController::OpenResult ChatScreenController::openChat(const ChatListItemVM& row) {
  if (ChatScreenRules::isNotesChatItem(row, _snapshot.notesChatId)) {
    openNotes();
    return OpenResult::notesRoute;
  }
  if (_ports.currentPath && ChatScreenRules::isChatLocation(_ports.currentPath(), row.chatId))
    return OpenResult::alreadyShown;
  const int64_t nowMs = _ports.clock->monotonicMs();
  // Only the same chat is held back; another one opens at once. The time is stored for accepted
  // openings alone, so repeated taps don't lengthen the guard.
  if (_lastOpenedChatId == row.chatId && _lastOpenedAtMs && nowMs - *_lastOpenedAtMs < ChatScreenRules::kOpenGuardMs)
    return OpenResult::repeated;
  _lastOpenedChatId = row.chatId;
  _lastOpenedAtMs = nowMs;
  // One request for both layouts: the split view's pane and the conversation route open the same.
  ChatOpenRequest request;
  request.chatId = row.chatId;
  request.title = row.title;
  request.type = row.type;
  if (const std::vector<Json>* members = row.summary.members()) {
    std::vector<Json> copy;
    // A member that is not a map becomes an empty one and is not skipped, which keeps the count
    // and the positions.
    for (const Json& member : *members) copy.push_back(member.is_object() ? member : Json::object());
    request.members = std::move(copy);
  }
  request.archived = row.archivedAt.has_value();
  request.avatarUrl = row.summary.avatarUrl;
  // Without the selection port there is no pane to fill, so the conversation is reached by
  // navigation.
  if (!_ports.onChatSelected) {
    if (_ports.navigateToChat) _ports.navigateToChat(request);
    return OpenResult::navigated;
  }
  _ports.onChatSelected(request);
  return OpenResult::selected;
}

void ChatScreenController::openNotes() {
  if (!_released && _ports.push) _ports.push(QStringLiteral("/notes"));
}

void ChatScreenController::openChatInfo(int64_t chatId) {
  const ChatListItemVM* found = row(chatId);
  if (found && _ports.onOpenChatInfo) _ports.onOpenChatInfo(*found);
}

QCoro::Task<void> ChatScreenController::refresh() {
  if (!_list || _released) co_return;
  QPointer<ChatListController> list(_list.get());
  co_await list->refresh();
}

void ChatScreenController::handleNavTap(int index) {
  // A tap on the current item neither signals nor navigates again.
  if (index == _navIndex) return;
  _navIndex = index;
  Q_EMIT snapshotChanged();
  // Tested after the signal, since a listener may have released the tab. The highlighted item
  // changes in any case; only the navigation is dropped.
  if (_released) return;
  const ChatNavTarget target = ChatScreenRules::navTarget(index, _ports.isSplitLayout && _ports.isSplitLayout());
  if (target.callScreen) {
    if (_ports.navigateToCall) _ports.navigateToCall();
  } else if (target.location && _ports.go) {
    _ports.go(*target.location);
  }
}

QCoro::Task<void> ChatScreenController::moveToBackground() {
  QPointer<platform::HostChannel> host(_ports.host);
  if (!host) co_return;
  // Needed for the log after the wait, when the tab may already be destroyed.
  QPointer<ChatScreenController> self(this);
  try {
    auto call = host->invoke(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground"));
    co_await std::move(call);
  } catch (...) {
    // The page stays as it is.
    if (self)
      self->_log.info(QStringLiteral("moveToBackground failed: ") + controllerErrorText(std::current_exception()));
  }
}

void ChatScreenController::setMenuChatId(std::optional<int64_t> chatId) {
  // Setting the same chat again sends no signal.
  if (_menuChatId == chatId) return;
  _menuChatId = chatId;
  Q_EMIT snapshotChanged();
}

// --- invites and calls ---------------------------------------------------------------------------

QCoro::Task<bool> ChatScreenController::acceptInvite(int64_t chatId) {
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListController> list(_list.get());
  if (!list || _released) co_return false;
  try {
    co_await list->acceptInvite(chatId);
  } catch (...) {
    // Caught: the sheet stays open with the error told.
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + controllerErrorText(std::current_exception()));
    co_return false;
  }
  // False means no more than that the sheet shouldn't go on: the invite may well be accepted, with
  // the tab gone before the answer came.
  if (!self || !self->_alive()) co_return false;
  AppNotificationService::success(QStringLiteral("Запрос принят"));
  co_return true;
}

QCoro::Task<bool> ChatScreenController::declineInvite(int64_t chatId) {
  // Follows the same pattern as acceptInvite: an error is shown and gives false, and true needs a
  // tab that is still alive.
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListController> list(_list.get());
  if (!list || _released) co_return false;
  try {
    co_await list->declineInvite(chatId);
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + controllerErrorText(std::current_exception()));
    co_return false;
  }
  if (!self || !self->_alive()) co_return false;
  AppNotificationService::info(QStringLiteral("Запрос отклонён"));
  co_return true;
}

QCoro::Task<void> ChatScreenController::joinActiveCall(int64_t chatId) {
  const ChatListItemVM* found = row(chatId);
  // The pill check also guards the dereference of `activeCall` further down: a row without a
  // joinable call ends here.
  if (!found || _released || !ChatScreenRules::callPill(found->activeCall)) co_return;
  QPointer<CallServicePort> calls(_ports.calls);
  if (!calls) {
    _log.info(QStringLiteral("join skipped: no call service chat_id=%1").arg(chatId));
    co_return;
  }
  // Joining never replaces a running call; the tap is then ignored without a message.
  if (calls->hasActiveCall()) co_return;
  QPointer<ChatScreenController> self(this);
  // The members are copied, and the invite is built before the wait, so `found` isn't used after
  // it, when the list may have changed.
  const Json members = found->summary.membersJson();
  try {
    CallInvite invite =
        ChatScreenRules::joinInvite(*found->activeCall, chatId, members, found->title, found->type, now());
    // Read beforehand, because `invite` is moved from in the same call that takes this value.
    const bool video = invite.withVideo;
    auto accept = calls->acceptInvite(std::move(invite), video);
    co_await std::move(accept);
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Не удалось присоединиться: ") +
                                    controllerErrorText(std::current_exception()));
  }
}

// --- menu actions and folders --------------------------------------------------------------------

QCoro::Task<void> ChatScreenController::_runAction(QPointer<ChatScreenController> self,
                                                   std::function<QCoro::Task<void>()> action) {
  try {
    // `action` is a by-value parameter so that it lives in this coroutine's frame. A lambda
    // coroutine reads its captures from the closure object, and destroying that during the wait
    // would leave them dangling.
    auto run = action();
    co_await std::move(run);
  } catch (...) {
    // Dropped when the tab is gone.
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + controllerErrorText(std::current_exception()));
  }
}

// The common wrapper for menu work: it waits for the action and turns an exception into an error
// message, so callers needn't catch.
QCoro::Task<void> ChatScreenController::runChatMenuAction(std::function<QCoro::Task<void>()> action) {
  auto run = _runAction(QPointer<ChatScreenController>(this), std::move(action));
  co_await std::move(run);
}

QCoro::Task<std::optional<Json>> ChatScreenController::createFolder(QString name) {
  const QString trimmed = name.trimmed();
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListController> list(_list.get());
  // A blank name gives nothing and shows no message, as does a missing list. A failed request also
  // returns nothing, but reports its error first.
  if (trimmed.isEmpty() || !list || _released) co_return std::nullopt;
  try {
    Json created = co_await list->createFolder(trimmed);
    co_return created;
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + controllerErrorText(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<void> ChatScreenController::renameFolder(Json folder, QString name) {
  // Trimmed as in createFolder, so a name of spaces alone is never sent.
  const QString trimmed = name.trimmed();
  const std::optional<int64_t> id = ChatScreenRules::folderIdOf(folder);
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListController> list(_list.get());
  // A folder without an id is not addressed at all (there is no folder 0).
  if (trimmed.isEmpty() || !id || !list || _released) co_return;
  try {
    co_await list->renameFolder(*id, trimmed);
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + controllerErrorText(std::current_exception()));
  }
}

QCoro::Task<void> ChatScreenController::deleteFolder(Json folder) {
  const std::optional<int64_t> id = ChatScreenRules::folderIdOf(folder);
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListController> list(_list.get());
  if (!id || !list || _released) co_return;
  try {
    co_await list->deleteFolder(*id);
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + controllerErrorText(std::current_exception()));
    co_return;
  }
  // Reached only after a successful delete, so a failed one leaves the selection as it was.
  if (!self || !self->_alive()) co_return;
  ChatFolderProvider* folders = self->_folders.data();
  // Drops the selection if it is still this folder; otherwise the tab would go on filtering by a
  // folder that no longer exists. A different folder chosen meanwhile is kept.
  if (folders && folders->selectedFolderId() == id) folders->setFolder(std::nullopt);
}

QCoro::Task<void> ChatScreenController::setFolderMutedUntil(int64_t folderId, std::optional<QDateTime> until) {
  QPointer<ChatListController> list(_list.get());
  if (!list || _released) co_return;
  // Ids are collected before the first wait, because the entries and their positions may change
  // while the requests run.
  std::vector<int64_t> chatIds;
  const std::vector<ChatListEntry>& entries = list->entries();
  const std::vector<size_t> positions = ChatScreenRules::folderChats(entries, folderId);
  for (size_t position : positions) chatIds.push_back(entries[position].chatId);
  // An empty folder is a warning and a normal return, so the caller sees no failure.
  if (chatIds.empty()) {
    AppNotificationService::warning(QStringLiteral("В папке пока нет чатов"));
    co_return;
  }
  // One after another; the first refusal stops the loop and goes to the caller.
  for (int64_t chatId : chatIds) {
    // Tested each round, as the list may go away during a wait. Nothing is rolled back: if the
    // second of three chats fails, the first keeps its new state and the third is untouched.
    if (!list) co_return;
    co_await list->setChatMutedUntil(chatId, until);
  }
}

QCoro::Task<void> ChatScreenController::muteFolder(int64_t folderId, QDateTime sheetOpenedAt, int64_t seconds) {
  QPointer<ChatScreenController> self(this);
  // The end is fixed here, counted from the sheet's opening. Opened at 10:00 with 3600 chosen at
  // 10:02, the mute ends at 11:00 for each chat, however long the requests take.
  const QDateTime until = sheetOpenedAt.addSecs(seconds);
  std::function<QCoro::Task<void>()> action = [self, folderId, until]() -> QCoro::Task<void> {
    if (!self) co_return;
    co_await self->setFolderMutedUntil(folderId, until);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

QCoro::Task<void> ChatScreenController::unmuteFolder(int64_t folderId) {
  QPointer<ChatScreenController> self(this);
  std::function<QCoro::Task<void>()> action = [self, folderId]() -> QCoro::Task<void> {
    if (!self) co_return;
    // An empty time stands for no mute; the rest of the path is the one muteFolder takes.
    co_await self->setFolderMutedUntil(folderId, std::nullopt);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

bool ChatScreenController::isFolderMuted(int64_t folderId) const {
  // Goes through the full rows, not the bare entries, and compares with the current time. Without
  // a list the answer is false.
  return _list && ChatScreenRules::isFolderMuted(_list->items(), folderId, now());
}

std::optional<std::vector<ChatListItemVM>> ChatScreenController::addChatsCandidates(int64_t folderId) const {
  std::vector<ChatListItemVM> candidates;
  if (_list) {
    // The controller's rows: the search results while its search is active.
    const std::vector<ChatListItemVM>& rows = _list->items();
    for (size_t position : ChatScreenRules::addCandidates(rows, folderId)) candidates.push_back(rows[position]);
  }
  // The warning is shown here, so a caller that gets nothing needs no message of its own, and a
  // returned list always has at least one chat.
  if (candidates.empty()) {
    AppNotificationService::warning(QStringLiteral("Все чаты уже в этой папке"));
    return std::nullopt;
  }
  return candidates;
}

QCoro::Task<void> ChatScreenController::setChatFolder(int64_t chatId, std::optional<int64_t> folderId) {
  QPointer<ChatListController> list(_list.get());
  // Captures the list and not the tab, so the change itself doesn't depend on the tab being alive.
  std::function<QCoro::Task<void>()> action = [list, chatId, folderId]() -> QCoro::Task<void> {
    if (!list) co_return;
    co_await list->setChatFolder(chatId, folderId);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

QCoro::Task<void> ChatScreenController::moveChatToNewFolder(int64_t chatId, QString name) {
  QPointer<ChatScreenController> self(this);
  const std::optional<Json> created = co_await createFolder(std::move(name));
  // If creating the folder failed, createFolder has already reported it and the chat stays where
  // it is.
  if (!self || !self->_alive() || !created) co_return;
  const std::optional<int64_t> id = ChatScreenRules::folderIdOf(*created);
  if (!id) co_return;
  // A failure in this second step is reported too, but the new folder remains.
  co_await self->setChatFolder(chatId, id);
}

QCoro::Task<void> ChatScreenController::setNotesVisible(bool visible) {
  QPointer<ChatListNotes> notes(_notes);
  if (!notes) co_return;
  // Nothing is caught here: a failure goes to whoever awaits this call.
  co_await notes->setVisible(visible);
}

}  // namespace tamrix
