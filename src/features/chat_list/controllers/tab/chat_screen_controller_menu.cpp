// The chat options menu's operations of the chat list tab: every server change goes through the
// tab's list controller and the menu action runner, so a refusal is told once and the row keeps
// its state.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat_list/controllers/tab/chat_screen_controller.h"
#include "platform/process/window_launcher.h"
#include "services/call_events/call_service_port.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

namespace tamrix {

namespace {

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

}  // namespace

bool ChatScreenController::isNotesRow(const ChatListItemVM& row) const {
  return ChatScreenRules::isNotesChatItem(row, _snapshot.notesChatId);
}

// Worked out anew on each call, because the flags depend on the clock and on the selected folder
// as well as on the row.
ChatMenuFlags ChatScreenController::menuFlags(const ChatListItemVM& row) const {
  return ChatOptionsMenuRules::flags(row, now(), selectedFolderId());
}

// The onOpenChatInfo port wins over openChatInfoPage, so a caller that sets both gets just the
// first. With neither set the call does nothing.
void ChatScreenController::showChatInfo(const ChatListItemVM& row) {
  if (_released) return;
  if (_ports.onOpenChatInfo) {
    _ports.onOpenChatInfo(row);
    return;
  }
  if (_ports.openChatInfoPage) _ports.openChatInfoPage(row);
}

// The row is taken by value and copied into the action, so it stays readable even if the snapshot
// it came from is replaced while the action waits. If no window opens, the chat opens on this page
// and the error is told afterwards.
QCoro::Task<void> ChatScreenController::openInSeparateWindow(ChatListItemVM row) {
  QPointer<ChatScreenController> self(this);
  const QString argument = ChatOptionsMenuRules::separateWindowArgument(row.chatId, row.title, row.type);
  // A coroutine lambda reads its captures from the closure object and not from its own frame, so
  // the closure has to stay alive until the coroutine ends.
  std::function<QCoro::Task<void>()> action = [self, row, argument]() -> QCoro::Task<void> {
    if (!self) co_return;
    try {
      // Thrown so that a missing windows port takes the same path as a failing openWindow(): the
      // catch below opens the chat here.
      if (!self->_ports.windows) throw AppException(QStringLiteral("окна не поддерживаются"));
      self->_ports.windows->openWindow(argument);
    } catch (...) {
      // The chat opens here instead.
      const QString text = errorText(std::current_exception());
      self->openChat(row);
      if (self->_alive()) AppNotificationService::error(QStringLiteral("Не удалось открыть окно: ") + text);
    }
    co_return;
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

// The action keeps a weak pointer to the list controller and tests it when it starts, so an action
// that begins after the controller is gone sends nothing. The unread, archive and mute operations
// below follow the same pattern and differ in the call they make.
QCoro::Task<void> ChatScreenController::setChatPinned(int64_t chatId, bool pinned) {
  QPointer<ChatListController> list(_list.get());
  std::function<QCoro::Task<void>()> action = [list, chatId, pinned]() -> QCoro::Task<void> {
    if (!list) co_return;
    co_await list->setChatPinned(chatId, pinned);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

QCoro::Task<void> ChatScreenController::setChatManualUnread(int64_t chatId, bool marked) {
  QPointer<ChatListController> list(_list.get());
  std::function<QCoro::Task<void>()> action = [list, chatId, marked]() -> QCoro::Task<void> {
    if (!list) co_return;
    co_await list->setChatManualUnread(chatId, marked);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

QCoro::Task<void> ChatScreenController::setChatArchived(int64_t chatId, bool archived) {
  QPointer<ChatListController> list(_list.get());
  std::function<QCoro::Task<void>()> action = [list, chatId, archived]() -> QCoro::Task<void> {
    if (!list) co_return;
    co_await list->setChatArchived(chatId, archived);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

// A chat that is not among the rows counts as not muted. For a row that is found, the mute is
// judged against the current time, so the answer can change without any change to the row.
bool ChatScreenController::isChatMuted(int64_t chatId) const {
  const ChatListItemVM* found = row(chatId);
  return found && ChatScreenRules::isChatMuted(*found, now());
}

QCoro::Task<void> ChatScreenController::unmuteChat(int64_t chatId) {
  QPointer<ChatListController> list(_list.get());
  std::function<QCoro::Task<void>()> action = [list, chatId]() -> QCoro::Task<void> {
    if (!list) co_return;
    // An empty end time is what lifts the mute; muteChat() passes a real one through the same
    // call.
    co_await list->setChatMutedUntil(chatId, std::nullopt);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

// The time spent choosing in the sheet is part of the mute. A sheet opened at 15:00 in UTC+3 with
// 3600 seconds gives 13:00 UTC, even if the choice is made at 15:01.
QCoro::Task<void> ChatScreenController::muteChat(int64_t chatId, QDateTime sheetOpenedAt, int64_t seconds) {
  QPointer<ChatListController> list(_list.get());
  // Counted from the sheet's opening, in UTC: the wire form carries its zone.
  const QDateTime until = sheetOpenedAt.toUTC().addSecs(seconds);
  std::function<QCoro::Task<void>()> action = [list, chatId, until]() -> QCoro::Task<void> {
    if (!list) co_return;
    co_await list->setChatMutedUntil(chatId, until);
  };
  auto run = runChatMenuAction(std::move(action));
  co_await std::move(run);
}

QCoro::Task<std::vector<ChatPreviewLine>> ChatScreenController::loadPreview(int64_t chatId) {
  // An unset port, a released controller and a failed load all give an empty list, so the caller
  // cannot tell them from a chat without messages.
  if (!_ports.loadMessages || _released) co_return std::vector<ChatPreviewLine>{};
  try {
    auto load = _ports.loadMessages(chatId, ChatOptionsMenuRules::kPreviewLimit);
    const Json answer = co_await std::move(load);
    // No member of the controller is read after the wait, so the result does not depend on the
    // controller still being there.
    co_return ChatOptionsMenuRules::previewLines(answer);
  } catch (...) {
    // Told as an empty chat.
    co_return std::vector<ChatPreviewLine>{};
  }
}

// Runs outside runChatMenuAction() and reports its own failure. The exception stops here, so a
// caller that awaits this cannot learn from it whether the history was cleared.
QCoro::Task<void> ChatScreenController::clearChatHistory(int64_t chatId, QString scope) {
  QPointer<ChatScreenController> self(this);
  QPointer<ChatListController> list(_list.get());
  if (!list || _released) co_return;
  try {
    co_await list->clearChatHistory(chatId, scope);
  } catch (...) {
    // The controller may have been destroyed during the wait, so self is tested before _alive() is
    // called on it.
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + errorText(std::current_exception()));
  }
}

void ChatScreenController::deleteChat(int64_t chatId) {
  if (!_list || _released) return;
  // Never throws; the controller restores the row when the server refuses.
  _list->deleteChat(chatId);
}

// Gives nothing when the chat is not among the rows. A missing accountSlot port is passed on as an
// empty slot and does not stop the profile from being built.
std::optional<Json> ChatScreenController::contactProfile(int64_t chatId) const {
  const ChatListItemVM* found = row(chatId);
  if (!found) return std::nullopt;
  const std::optional<QString> slot = _ports.accountSlot ? _ports.accountSlot() : std::nullopt;
  return ChatOptionsMenuRules::contactProfile(*found, slot);
}

QCoro::Task<std::optional<ContactPublicKey>> ChatScreenController::contactKey(int64_t userId) {
  if (!_ports.contactKey || _released) co_return std::nullopt;
  try {
    auto lookup = _ports.contactKey(userId);
    std::optional<ContactPublicKey> key = co_await std::move(lookup);
    co_return key;
  } catch (...) {
    // A missing key never shows an error: the sheet opens without the QR card.
    co_return std::nullopt;
  }
}

void ChatScreenController::callFromProfile(int64_t chatId, const QString& name, const Json& profile) {
  QPointer<CallServicePort> calls(_ports.calls);
  if (!calls || _released) return;
  Json member = Json::object();
  member["slot_id"] = toStd(mapread::textOr(mapread::present(profile, "slot_id")));
  const Json* user = mapread::firstPresent(profile, {"user_id", "linked_user_id"});
  if (user && user->is_number_integer()) {
    member["user_id"] = *user;
  } else if (user) {
    // An id that is not a JSON integer is read as text: " 42 " is trimmed and sent as the number
    // 42, while "abc" leaves user_id out and the call still starts.
    bool ok = false;
    const qlonglong id = mapread::textOr(user).trimmed().toLongLong(&ok);
    if (ok) member["user_id"] = id;
  }
  if (const Json* avatar = mapread::present(profile, "avatar_url")) member["avatar_url"] = *avatar;
  // Both name fields come from the name argument; a name inside the profile is not looked at.
  member["display_name"] = toStd(name);
  member["name"] = toStd(name);
  // Not awaited: the call screen takes over.
  calls->startCallFromChat(chatId, name, Json::array({member}), false, QStringLiteral("direct"));
}

}  // namespace tamrix
