// The conversation screen's group management: the actions sheet of the header's "Меню группы",
// the members, add and archive sheets, the rename and removal dialogs and the photo picker, over
// `ConversationGroupActions`; and the banner of a Telegram channel copy.
#include "features/conversation/screen_state/conversation_group_actions.h"
#include "features/conversation/screen_state/telegram_channel_sync.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_group_sheets.h"
#include "features/conversation/widgets/telegram_sync_banner.h"
#include "features/tasks/controllers/conversation_task_creation.h"
#include "features/tasks/widgets/create_task_chat_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QFileDialog>

namespace tamrix {

namespace {

// Asks for the new group photo with the system's file dialog. The dialog blocks until it is
// answered, so nothing is awaited here; a cancelled dialog gives an empty path, which becomes
// nullopt.
QCoro::Task<std::optional<QString>> pickGroupImage(QPointer<QWidget> window) {
  if (!window) co_return std::nullopt;
  const QString path =
      QFileDialog::getOpenFileName(window, QStringLiteral("Фото группы"), QString(),
                                   QStringLiteral("Изображения (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"));
  if (path.isEmpty()) co_return std::nullopt;
  co_return path;
}

// Asks before the group photo is removed. A window that is gone counts as "no", so a removal never
// goes ahead without an answer.
QCoro::Task<bool> confirmRemovePhoto(QPointer<QWidget> window) {
  if (!window) co_return false;
  auto asking = ConversationGroupSheets::askYes(ConversationGroupSheets::openRemovePhotoDialog(window));
  const bool yes = co_await asking;
  co_return yes;
}

// The same question for a member, with the name shown in the dialog. The name is taken by value
// because the coroutine outlives the call that started it.
QCoro::Task<bool> confirmRemoveMember(QPointer<QWidget> window, QString name) {
  if (!window) co_return false;
  auto asking = ConversationGroupSheets::askYes(ConversationGroupSheets::openRemoveMemberDialog(window, name));
  const bool yes = co_await asking;
  co_return yes;
}

// Sends the slots picked in the add sheet and reports whether they were added. If the actions are
// already gone it answers false, the same as a failed add.
QCoro::Task<bool> submitAdd(QPointer<ConversationGroupActions> actions, std::vector<QString> slots) {
  if (!actions) co_return false;
  auto adding = actions->addMembers(std::move(slots));
  const bool added = co_await adding;
  co_return added;
}

// "Добавить задачу": the targets from the chat list, the sheet over the window, then the toast
// and the refresh of a created task.
QCoro::Task<void> openTaskSheet(QPointer<ConversationTaskCreation> creation, QPointer<QWidget> window) {
  if (!creation || !window) co_return;
  auto gathering = creation->gatherTargets();
  std::vector<CreateTaskTargetChatOption> targets = co_await gathering;
  // Gathering the targets may take a while and the screen can close meanwhile, so both pointers
  // are checked again before a sheet is put over the window.
  if (!creation || !window) co_return;
  CreateTaskChatSheetState::Submit submit = [creation](CreateTaskSubmission submission) {
    // The sheet can outlive the screen. Submitting then fails with an error, so the sheet does not
    // take the task for created.
    if (!creation) throw std::runtime_error("Экран закрыт");
    return creation->submit(std::move(submission));
  };
  auto asking = CreateTaskChatSheet::ask(window, std::move(targets), std::move(submit), nullptr,
                                         CreateTaskChatSheet::Presentation::bottomSheet);
  const std::optional<CreateTaskChatResult> result = co_await asking;
  // Called for a sheet closed without a task too; the result is then nullopt and the handler tells
  // the two apart.
  if (creation) creation->handleSheetClosed(result);
}

}  // namespace

// Connects the group actions to this screen: dialogs over its window, the server and chat info
// ports, and the task creation. The state must exist first, since its ports are copied here and
// the actions are given the state itself.
void ChatConversationScreen::_buildGroupActions() {
  ConversationGroupActions::Ports ports;
  ports.server = _state->ports().server;
  QPointer<QWidget> screen(this);
  ports.pickImage = [screen] { return pickGroupImage(screen ? screen->window() : nullptr); };
  ports.confirmRemovePhoto = [screen] { return confirmRemovePhoto(screen ? screen->window() : nullptr); };
  ports.confirmRemoveMember = [screen](QString name) {
    return confirmRemoveMember(screen ? screen->window() : nullptr, std::move(name));
  };
  ports.openChatInfo = _state->ports().openChatInfo;
  ConversationTaskCreation::Ports taskPorts;
  taskPorts.tasks = _state->ports().tasks;
  taskPorts.currentUserId = _state->ports().currentUserId;
  taskPorts.slotId = _state->ports().slotId;
  QPointer<ChatConversationScreenState> state(_state);
  // The contacts are asked for at each use and not copied, so task targets are named from the
  // current contact book; null means the state is gone.
  taskPorts.contactsMap = [state]() -> const ChatNameHelper::ContactsMap* {
    return state ? &state->contactsMap() : nullptr;
  };
  // A destroyed state counts as disposed as well, so one check covers both ends of the screen's
  // life.
  taskPorts.disposed = [state] { return !state || state->isDisposed(); };
  // Not awaited.
  taskPorts.refreshLatest = [state] {
    if (state) state->controller().refreshLatest();
  };
  // Owned by the screen as its Qt parent. The guarded pointer turns null when the screen deletes
  // it, which is what the task sheet checks for.
  QPointer<ConversationTaskCreation> tasks(new ConversationTaskCreation(std::move(taskPorts), this));
  ports.openCreateTaskSheet = [tasks, screen] { openTaskSheet(tasks, screen ? screen->window() : nullptr); };
  _groupActions = std::make_unique<ConversationGroupActions>(*_state, std::move(ports));
}

// Copies the channel's sync state into the banner. An unchanged view model returns early, which
// spares a layout of the whole screen on each state change.
void ChatConversationScreen::_syncTelegramBanner() {
  const TelegramSyncBannerVM vm = _state->telegramSync().banner();
  if (vm == _telegramBanner->vm()) return;
  _telegramBanner->setVM(vm);
  _layout();
}

// These entry points wrap the screen in a guarded pointer and pass it to static coroutines. A
// member coroutine would hold a bare this across its waits, and closing the screen meanwhile would
// leave it dangling.
QCoro::Task<void> ChatConversationScreen::showGroupHeaderActionsSheet() { return _groupMenu(this); }
QCoro::Task<void> ChatConversationScreen::showGroupChatMembersSheet() { return _membersSheet(this); }
QCoro::Task<void> ChatConversationScreen::showRenameDialog() { return _rename(this); }

void ChatConversationScreen::handleTitleTap() {
  // Only group-like chats can be renamed from the title; in a direct chat the tap does nothing.
  if (_state->isDisposed() || !_state->headerKind().groupLike) return;
  // Not awaited: the task runs on by itself and checks the screen after each wait.
  showRenameDialog();
}

QCoro::Task<void> ChatConversationScreen::_groupMenu(QPointer<ChatConversationScreen> self) {
  if (!self || self->_state->isDisposed()) co_return;
  // The right and the photo as they are when the sheet opens.
  auto picking = ConversationGroupSheets::pickAction(self->window(), self->_groupActions->actionsSheet());
  const std::optional<GroupAction> action = co_await picking;
  // The sheet may stay open for long. No choice, a destroyed screen or a disposed state all end
  // here, before any action runs.
  if (!action || !self || self->_state->isDisposed()) co_return;
  switch (*action) {
    case GroupAction::chatInfo:
      self->_groupActions->openChatInfo();
      break;
    case GroupAction::members: {
      auto showing = _membersSheet(self);
      // Awaited, so the menu's task ends only when the chosen action's task has ended.
      co_await showing;
      break;
    }
    case GroupAction::rename: {
      auto renaming = _rename(self);
      co_await renaming;
      break;
    }
    case GroupAction::changePhoto: {
      auto changing = self->_groupActions->changeGroupChatAvatar();
      co_await changing;
      break;
    }
    case GroupAction::removePhoto: {
      auto removing = self->_groupActions->removeGroupChatAvatar();
      co_await removing;
      break;
    }
    case GroupAction::addTask:
      self->_groupActions->openCreateTaskSheet();
      break;
  }
}

QCoro::Task<void> ChatConversationScreen::_membersSheet(QPointer<ChatConversationScreen> self) {
  if (!self || self->_state->isDisposed()) co_return;
  auto preparing = self->_groupActions->prepareMembersSheet();
  const std::optional<GroupMembersSheetVM> vm = co_await preparing;
  // No view model means the members could not be prepared, and no sheet opens.
  if (!vm || !self || self->_state->isDisposed()) co_return;
  QPointer<ConversationGroupActions> actions(self->_groupActions.get());
  ConversationGroupSheets::MembersSheetHandlers handlers;
  // The sheet reports a member by row index, so the rows it was opened with are kept beside it. If
  // the group changes while it is open, index 2 still means the person shown in the third row.
  const std::vector<GroupMemberRow> rows = vm->rows;
  handlers.removeMember = [actions, rows](int index) {
    if (actions && index >= 0 && index < static_cast<int>(rows.size())) actions->removeMember(rows[index]);
  };
  handlers.changePhoto = [actions] {
    // Started without waiting, because the handler is a plain callback.
    if (actions) actions->changeGroupChatAvatar();
  };
  handlers.removePhoto = [actions] {
    if (actions) actions->removeGroupChatAvatar();
  };
  handlers.addMembers = [self] {
    if (self) _addMembersSheet(self);
  };
  // The menu is handed the members sheet itself, so that it can close the sheet once restoring is
  // confirmed.
  handlers.openArchiveMenu = [self](QPointer<GlassOverlay> members) {
    if (self) _archiveMenu(self, QPointer<QWidget>(members.data()));
  };
  ConversationGroupSheets::openMembersSheet(self->window(), *vm, std::move(handlers));
}

// Loads the people who can be added, then opens the add sheet. Nothing opens if loading gives no
// list or the screen closes meanwhile. The sheet sends its picks through the helper above, guarded
// in case it outlives the actions.
QCoro::Task<void> ChatConversationScreen::_addMembersSheet(QPointer<ChatConversationScreen> self) {
  if (!self || self->_state->isDisposed()) co_return;
  auto loading = self->_groupActions->loadAddCandidates();
  std::optional<std::vector<GroupAddCandidate>> candidates = co_await loading;
  if (!candidates || !self || self->_state->isDisposed()) co_return;
  QPointer<ConversationGroupActions> actions(self->_groupActions.get());
  ConversationGroupSheets::openAddMembersSheet(
      self->window(), std::move(*candidates),
      [actions](std::vector<QString> slots) { return submitAdd(actions, std::move(slots)); });
}

// Asks whether to take the chat out of the archive. On "no" the members sheet stays open.
QCoro::Task<void> ChatConversationScreen::_archiveMenu(QPointer<ChatConversationScreen> self,
                                                       QPointer<QWidget> membersSheet) {
  if (!self) co_return;
  auto asking = ConversationGroupSheets::askUnarchive(self->window());
  const bool restore = co_await asking;
  if (!restore || !self) co_return;
  // Both sheets close before the request.
  if (auto* sheet = qobject_cast<GlassOverlay*>(membersSheet.data())) sheet->close();
  auto restoring = self->_groupActions->unarchive();
  co_await restoring;
}

QCoro::Task<void> ChatConversationScreen::_rename(QPointer<ChatConversationScreen> self) {
  if (!self || self->_state->isDisposed()) co_return;
  // The dialog starts from the current title. A nullopt answer leaves the name alone; any other
  // text goes to the group actions as it was returned.
  auto asking = ConversationGroupSheets::askRename(self->window(), self->_state->title());
  const std::optional<QString> title = co_await asking;
  if (!title || !self || self->_state->isDisposed()) co_return;
  auto renaming = self->_groupActions->renameChat(*title);
  co_await renaming;
}

}  // namespace tamrix
