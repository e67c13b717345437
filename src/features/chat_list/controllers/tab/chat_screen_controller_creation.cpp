// Adding chats from the chat list tab (the add-chat menu's entries, the creation sheets' server
// calls and what follows a created chat) and share mode's targets.
#include "core/errors/app_exception.h"
#include "features/chat_creation/controllers/chat_creation_operations.h"
#include "features/chat_creation/data/chat_creation_service.h"
#include "features/chat_list/controllers/tab/chat_screen_controller.h"
#include "features/chat_list/controllers/tab/chat_share_rules.h"
#include "services/contacts/contacts_service.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix {

namespace {

// Takes an exception_ptr so that a catch (...) block can hand over std::current_exception()
// without knowing the type; "unknown error" is the fallback text passed along.
QString creationErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

// --- the add-chat menu ---------------------------------------------------------------------------

std::vector<ChatListItemVM> ChatScreenController::externalSources() const {
  // The rows are copied out, so the result stays usable after the list changes. The rules return
  // positions into this same `items` vector, and without a list the result is empty.
  std::vector<ChatListItemVM> rows;
  if (!_list) return rows;
  const std::vector<ChatListItemVM>& items = _list->items();
  for (size_t position : ChatOptionsMenuRules::externalSources(items)) rows.push_back(items[position]);
  return rows;
}

// With no notes object the wait is skipped and the route still opens. If setVisible throws, the
// exception goes to the awaiting caller and the route stays closed. `self` is tested after the
// wait because the tab may be destroyed or released during it.
QCoro::Task<void> ChatScreenController::openNotesFromMenu() {
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListNotes> notes(_notes);
  if (notes) co_await notes->setVisible(true);
  if (self && self->_alive()) self->openNotes();
}

void ChatScreenController::openMyBots() {
  if (!_released && _ports.push) _ports.push(QStringLiteral("/my-bots"));
}

// The lambdas hold guarded pointers to the services and not `this`, so a sheet may outlive the
// tab; a service destroyed meanwhile reads as null inside the call.
CreateDirectChatSheetState::Operations ChatScreenController::directChatOperations() const {
  QPointer<ContactsService> contacts(_ports.contacts);
  QPointer<ChatCreationService> creation(_ports.creation);
  CreateDirectChatSheetState::Operations operations;
  operations.loadContacts = [contacts] { return ChatCreationOperations::loadContactsForGroup(contacts); };
  operations.createDirectChat = [creation](QString slotId) {
    return ChatCreationOperations::createDirectChat(creation, std::move(slotId));
  };
  operations.syncContacts = [contacts] { return ChatCreationOperations::syncContacts(contacts); };
  return operations;
}

CreateGroupChatSheetState::Operations ChatScreenController::groupChatOperations() const {
  // The services of one creation are those of the moment its sheet opens.
  QPointer<ContactsService> contacts(_ports.contacts);
  QPointer<ChatCreationService> creation(_ports.creation);
  CreateGroupChatSheetState::Operations operations;
  operations.loadContacts = [contacts] { return ChatCreationOperations::loadContactsForGroup(contacts); };
  operations.createGroupChat = [creation](QString title, CreateGroupChatSelection selection) {
    return ChatCreationOperations::createGroupChat(creation, std::move(title), std::move(selection));
  };
  operations.syncContacts = [contacts] { return ChatCreationOperations::syncContacts(contacts); };
  return operations;
}

TelegramPublicImportSheetState::Operations ChatScreenController::telegramImportOperations() const {
  return ChatCreationOperations::channelImport(_ports.creation);
}

void ChatScreenController::directChatCreated(const CreateDirectChatResult& result) {
  if (_released) return;
  AppNotificationService::success(ChatCreationOperations::directChatToast(result.title));
  // Not awaited: the chat opens at once.
  refresh();
  if (_ports.navigateToChat)
    _ports.navigateToChat(ChatOpenRequest::of(result.chatId, result.title, QStringLiteral("direct")));
}

void ChatScreenController::groupChatCreated(const CreateGroupChatResult& result) {
  if (_released) return;
  AppNotificationService::success(ChatCreationOperations::groupChatToast(result.title));
  // QCoro starts a coroutine when it is called, so the refresh goes on although its task is
  // dropped here.
  refresh();
  if (_ports.navigateToChat)
    _ports.navigateToChat(ChatOpenRequest::of(result.chatId, result.title, QStringLiteral("group")));
}

// Unlike the two handlers above, this one starts no refresh: the row comes from the result itself.
// When the result carries no chat, the toast and the navigation still happen.
void ChatScreenController::channelImported(const TelegramPublicImportResult& result) {
  if (_released) return;
  AppNotificationService::success(ChatCreationOperations::channelToast(result));
  // The imported channel shows at the top of the list at once.
  if (result.chat && _list) _list->upsertOptimisticChatShell(*result.chat);
  if (_ports.navigateToChat) {
    ChatOpenRequest request =
        ChatOpenRequest::fromExtra(result.chatId, ChatCreationOperations::importedChannelExtra(result));
    // Set after fromExtra, so these two values replace whatever title and type the extra gave.
    request.title = result.title;
    request.type = QString::fromLatin1(ChatCreationOperations::kImportedChannelType);
    _ports.navigateToChat(request);
  }
}

// --- share mode ----------------------------------------------------------------------------------

std::optional<SharePayload> ChatScreenController::pendingShare() const {
  // A share service that is already gone reads the same as no pending share.
  return _share ? _share->pending() : std::nullopt;
}

QCoro::Task<void> ChatScreenController::clearPendingShare() {
  QPointer<ShareIntentService> share(_share);
  if (share) co_await share->clearPendingShare();
}

std::vector<Contact> ChatScreenController::offeredShareContacts() const {
  if (!isShareMode() || !_list) return {};
  return ChatShareRules::offeredContacts(_inputs.searchQuery, _list->items(), _startup.shareContacts());
}

// The release check sits here, so callers resuming from a wait need to test just that the object
// still exists.
void ChatScreenController::_navigateReplacing(int64_t chatId) {
  if (_released) return;
  if (_ports.navigateToChatReplacing)
    _ports.navigateToChatReplacing(chatId);
  else if (_ports.navigateToChat)
    _ports.navigateToChat(ChatOpenRequest::of(chatId));
}

QCoro::Task<void> ChatScreenController::_sendShare(int64_t chatId) {
  QPointer<ShareIntentService> share(_share);
  if (!share || !_ports.shareSender || !_ports.shareToasts) co_return;
  QPointer<ChatScreenController> self(this);
  // Evaluated each time it is called, not once now: it turns false as soon as the tab is released
  // or destroyed, even in the middle of the send.
  std::function<bool()> mounted = [self] { return self && self->_alive(); };
  auto send = share->sendPendingToChat(*_ports.shareSender, *_ports.shareToasts, chatId, std::move(mounted));
  co_await std::move(send);
}

// `row` is taken by value because it is read again after the waits, when the list may have dropped
// its own copy. A tap takes one of three ways: plain opening, the notes hook, or a send followed
// by a page change.
QCoro::Task<void> ChatScreenController::handleShareChatTarget(ChatListItemVM row) {
  QPointer<ChatScreenController> self(this);
  // Without a pending share the tap is an ordinary opening and passes through openChat's repeat
  // guard.
  if (!pendingShare()) {
    openChat(row);
    co_return;
  }
  if (isNotesRow(row) && _ports.sendShareToNotes) {
    // A failure stops before the share is cleared and before the notes open; nothing is told.
    try {
      // Nothing suspends between the check at the top and this second read, so the optional still
      // holds the share.
      auto send = _ports.sendShareToNotes(*pendingShare());
      co_await std::move(send);
      // Just destruction stops the work here. A tab that was released but still exists goes on to
      // clear the share it has sent, and the _alive() test further down keeps the notes from
      // opening.
      if (!self) co_return;
      co_await self->clearPendingShare();
    } catch (...) {
      co_return;
    }
    if (self && self->_alive()) self->openNotes();
    co_return;
  }
  co_await _sendShare(row.chatId);
  // In that chat whether or not the send went through; a kept share is still pending there.
  if (self) self->_navigateReplacing(row.chatId);
}

QCoro::Task<void> ChatScreenController::handleShareContactTarget(Contact contact) {
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListController> list(_list.get());
  // The service is the one of this moment, as a creation sheet's is of the moment it opens.
  QPointer<ChatCreationService> creation(_ports.creation);
  // Ends silently, with no toast and no navigation.
  if (!pendingShare() || !list) co_return;
  int64_t chatId = 0;
  try {
    // An existing direct chat is reused, which skips both the creation and the refresh.
    if (const std::optional<size_t> found = ChatShareRules::directChatOf(contact, list->items())) {
      chatId = list->items()[*found].chatId;
    } else {
      auto creating = ChatCreationOperations::createDirectChat(creation, contact.id);
      const int64_t created = co_await std::move(creating);
      // Ids below 1 count as failure: a returned 0 throws here, the catch below shows the toast,
      // and the share is neither sent nor cleared.
      if (created < 1) throw AppException(QStringLiteral("Не удалось создать личный чат"));
      chatId = created;
      // The list may go while the chat is being created, hence the second test before it is used.
      if (!list) co_return;
      co_await list->refresh();
    }
  } catch (...) {
    // The toast needs a living tab, but the return below applies either way, so a failure in this
    // block never reaches the send.
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Не удалось отправить: ") +
                                    creationErrorText(std::current_exception()));
    co_return;
  }
  if (!self) co_return;
  co_await self->_sendShare(chatId);
  if (self) self->_navigateReplacing(chatId);
}

}  // namespace tamrix
