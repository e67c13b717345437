/*
 * Turns a set of selected messages into plain descriptions of a toolbar, sheets and clipboard
 * text, and carries out the user's choices against the chat controller. The static functions work
 * from their arguments alone; the members read the current selection from the controller, feed it
 * through them and show the outcome through the ports or as toasts. Operations that wait for an
 * answer are static coroutines holding a QPointer to the object instead of `this`. After a wait
 * they look at that pointer again before using the object, and the mounted flag decides whether
 * toasts may still appear.
 */
#include "features/conversation/screen_state/conversation_selection.h"

#include "features/conversation/controller/chat_controller.h"
#include "services/notifications/app_notification_service.h"

#include <algorithm>
#include <exception>

namespace tamrix {

namespace {

const QString kCallsNotCopied = QStringLiteral("Сообщения о звонках нельзя копировать");
const QString kCallsNotForwarded = QStringLiteral("Сообщения о звонках нельзя пересылать");

// An unset isMine counts as someone else's message, so a "mixed" delete removes such a message for
// the user alone.
bool ownMessage(const Message& m) { return m.isMine.value_or(false); }

}  // namespace

// The controller is kept as a reference and not owned, so it has to exist for as long as these
// methods are called.
ConversationSelection::ConversationSelection(ChatController& controller, Ports ports, QObject* parent)
    : QObject(parent), _controller(controller), _ports(std::move(ports)) {}

bool ConversationSelection::holdsCallSummary(const QList<Message>& messages) {
  return std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.type == MessageType::call; });
}

// The count alone switches the buttons on; the list is searched only for calls. With three
// selected and one of them a call, "more" and delete react while forward and copy do not.
ConversationSelection::ToolbarVM ConversationSelection::toolbarFor(int selectedCount, const QList<Message>& selected) {
  ToolbarVM vm;
  vm.count = selectedCount;
  const bool any = selectedCount > 0;
  const bool calls = holdsCallSummary(selected);
  vm.moreEnabled = any;
  vm.deleteEnabled = any;
  vm.forwardEnabled = any && !calls;
  vm.copyEnabled = any && !calls;
  return vm;
}

QString ConversationSelection::countText(int selectedCount) {
  return QStringLiteral("Выбрано: ") + QString::number(selectedCount);
}

// Takes the list by value because it sorts its own copy. Contents " hi ", "" and "ok", in time
// order, give "hi" and "ok" on two lines; the toast counts the whole selection, so it says 3.
ConversationSelection::CopyResult ConversationSelection::copyTextOf(QList<Message> selected) {
  CopyResult result;
  // The selection may arrive in any order, and the text must read chronologically. The stable sort
  // leaves messages with equal timestamps in the order they came.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Message& a, const Message& b) { return a.timestamp < b.timestamp; });
  // One call refuses the whole copy: the text stays absent and the caller leaves the clipboard as
  // it was.
  if (holdsCallSummary(selected)) {
    result.errorToast = kCallsNotCopied;
    return result;
  }
  QString joined;
  bool first = true;
  for (const Message& m : selected) {
    const QString text = m.content.trimmed();
    if (text.isEmpty()) continue;
    if (!first) joined += QLatin1Char('\n');
    joined += text;
    first = false;
  }
  // Still true when the selection was empty or held only blank texts. The result then has neither
  // text nor toast, and the caller does nothing.
  if (first) return result;
  result.text = joined;
  result.successToast = QStringLiteral("Текст скопирован (%1 сообщ.)").arg(selected.size());
  return result;
}

// Two cases give a sheet: only own messages offers "for everyone", own and others' together offers
// "mixed" in its place.
std::optional<ConversationSelection::ScopeSheet> ConversationSelection::batchScopeSheet(int count, bool hasOthers,
                                                                                        bool hasMine,
                                                                                        bool includeMixedDescription) {
  // No sheet means there is nothing to choose, not that the user declined; pickDeleteScopeForBatch
  // turns it into "for_me".
  if (!hasMine) return std::nullopt;
  ScopeSheet sheet;
  // The word form stays "сообщений" whatever the number: the sheet has always read so.
  sheet.title = QStringLiteral("Удалить %1 сообщений?").arg(count);
  // The starting height follows hasOthers alone, so a mixed sheet opens at 0.42 whether or not it
  // carries the note.
  sheet.heights = {0.6, 0.24, hasOthers ? 0.42 : 0.35};
  sheet.tiles.push_back({TileIcon::person, QStringLiteral("Удалить у себя"), kForMe});
  if (hasOthers)
    sheet.tiles.push_back({TileIcon::people, QStringLiteral("Удалить у всех (свои)"), kMixed});
  else
    sheet.tiles.push_back({TileIcon::people, QStringLiteral("Удалить у всех"), kForEveryone});
  if (hasOthers && includeMixedDescription)
    sheet.note = QStringLiteral("Свои сообщения будут удалены у всех, чужие — только у вас.");
  return sheet;
}

// This sheet never answers "mixed", so _deleteOne hands the answer to the controller without going
// through scopeFor.
ConversationSelection::ScopeSheet ConversationSelection::singleScopeSheet(bool canDeleteForEveryone) {
  ScopeSheet sheet;
  sheet.title = QStringLiteral("Удалить сообщение?");
  sheet.heights = {0.55, 0.24, canDeleteForEveryone ? 0.4 : 0.31};
  sheet.tiles.push_back({TileIcon::person, QStringLiteral("Удалить у себя"), kForMe});
  if (canDeleteForEveryone) sheet.tiles.push_back({TileIcon::people, QStringLiteral("Удалить у всех"), kForEveryone});
  return sheet;
}

// All four tiles are listed even when a call is selected. The flag travels with the sheet for the
// screen, and _actions refuses the first two on its own side.
ConversationSelection::ActionsSheet ConversationSelection::actionsSheet(int selectedCount, bool calls) {
  ActionsSheet sheet;
  sheet.title = QStringLiteral("Действия (%1)").arg(selectedCount);
  sheet.heights = {0.62, 0.24, 0.36};
  sheet.holdsCallSummary = calls;
  sheet.tiles = {{ActionsItem::forward, TileIcon::forward, QStringLiteral("Переслать")},
                 {ActionsItem::copyText, TileIcon::copy, QStringLiteral("Копировать текст")},
                 {ActionsItem::remove, TileIcon::remove, QStringLiteral("Удалить")},
                 {ActionsItem::clearSelection, TileIcon::close, QStringLiteral("Снять выделение")}};
  return sheet;
}

// Answers other than "mixed" pass through unchanged. For "mixed", an own message gives
// "for_everyone" and any other gives "for_me", so the controller is never sent "mixed" from here.
QString ConversationSelection::scopeFor(const QString& answer, const Message& message) {
  if (answer != kMixed) return answer;
  return ownMessage(message) ? kForEveryone : kForMe;
}

// Outside selection mode every key is ignored, which makes handleKey return false and leaves the
// key to others. Copy also needs a non-empty selection, while select-all works from a count of
// zero.
ConversationSelection::KeyAction ConversationSelection::keyAction(Key key, bool commandOrControl, bool selectionMode,
                                                                  int selectedCount) {
  if (!selectionMode) return KeyAction::ignored;
  switch (key) {
    case Key::escape:
      return KeyAction::cancelSelection;
    case Key::a:
      return commandOrControl ? KeyAction::selectAll : KeyAction::ignored;
    case Key::c:
      return commandOrControl && selectedCount > 0 ? KeyAction::copy : KeyAction::ignored;
    case Key::other:
      break;
  }
  return KeyAction::ignored;
}

ConversationSelection::ToolbarVM ConversationSelection::toolbar() const {
  return toolbarFor(_controller.selectedCount(), _controller.selectedMessages());
}

// A copy counts as consumed even if it ends in an error toast or copies nothing.
bool ConversationSelection::handleKey(Key key, bool commandOrControl) {
  switch (keyAction(key, commandOrControl, _controller.isSelectionMode(), _controller.selectedCount())) {
    case KeyAction::ignored:
      return false;
    case KeyAction::cancelSelection:
      _controller.cancelSelection();
      return true;
    case KeyAction::selectAll:
      _controller.selectAllMessages();
      return true;
    case KeyAction::copy:
      copySelectedMessagesText();
      return true;
  }
  return false;
}

// The mounted flag holds back only the toasts; the clipboard is written regardless of it.
void ConversationSelection::copySelectedMessagesText() {
  const CopyResult result = copyTextOf(_controller.selectedMessages());
  if (result.errorToast) {
    if (_alive()) AppNotificationService::error(*result.errorToast);
    return;
  }
  if (!result.text) return;
  if (_ports.setClipboardText) _ports.setClipboardText(*result.text);
  if (_alive() && result.successToast) AppNotificationService::success(*result.successToast);
}

// An absent answer means the sheet was dismissed or no picker is set, and callers must then delete
// nothing. After the wait only the local answer is used, so the object may be gone by then.
QCoro::Task<std::optional<QString>> ConversationSelection::pickDeleteScopeForBatch(int count, bool hasOthers,
                                                                                   bool hasMine,
                                                                                   bool includeMixedDescription) {
  std::optional<ScopeSheet> sheet = batchScopeSheet(count, hasOthers, hasMine, includeMixedDescription);
  if (!sheet) co_return kForMe;
  if (!_ports.pickScope) co_return std::nullopt;
  auto asked = _ports.pickScope(std::move(*sheet));
  std::optional<QString> answer = co_await std::move(asked);
  co_return answer;
}

// Not a coroutine itself: it only wraps `this` in a QPointer. A QCoro task starts at once, so
// _deleteSelected runs up to its first wait while the object surely exists and needs no check
// before that.
QCoro::Task<void> ConversationSelection::handleDeleteSelected() {
  return _deleteSelected(QPointer<ConversationSelection>(this));
}

QCoro::Task<void> ConversationSelection::_deleteSelected(QPointer<ConversationSelection> self) {
  // A snapshot from before the question: changes to the selection while the sheet is open do not
  // alter what is deleted, and the loop below still has its messages after the selection is
  // cancelled.
  const QList<Message> selected = self->_controller.selectedMessages();
  const bool hasMine = std::any_of(selected.begin(), selected.end(), ownMessage);
  const bool hasOthers = std::any_of(selected.begin(), selected.end(), [](const Message& m) { return !ownMessage(m); });
  auto asked = self->pickDeleteScopeForBatch(static_cast<int>(selected.size()), hasOthers, hasMine, true);
  const std::optional<QString> answer = co_await std::move(asked);
  // Leaving here, on a dismissed sheet for instance, keeps the selection as it was.
  if (!self || !answer || !self->_alive()) co_return;
  self->_controller.cancelSelection();
  // One after another: each removes its row at once and waits for the server, and a failed one
  // is put back by the controller; the batch shows no toast of its own.
  QPointer<ChatController> controller(&self->_controller);
  for (const Message& message : selected) {
    // Only the controller is checked, not the screen: a confirmed batch goes on after the screen
    // has closed and stops when the controller is destroyed during a wait.
    if (!controller) co_return;
    auto deletion = controller->deleteMessage(message, scopeFor(*answer, message));
    co_await std::move(deletion);
  }
}

QCoro::Task<void> ConversationSelection::showDeleteScopeDialog(Message message, bool canDeleteForEveryone) {
  return _deleteOne(QPointer<ConversationSelection>(this), std::move(message), canDeleteForEveryone);
}

// The message is taken by value so that it lives in the coroutine's frame across both waits.
QCoro::Task<void> ConversationSelection::_deleteOne(QPointer<ConversationSelection> self, Message message,
                                                    bool forEveryone) {
  if (!self->_ports.pickScope) co_return;
  auto asked = self->_ports.pickScope(singleScopeSheet(forEveryone));
  const std::optional<QString> answer = co_await std::move(asked);
  if (!self || !answer || !self->_alive()) co_return;
  QPointer<ChatController> controller(&self->_controller);
  auto deletion = controller->deleteMessage(message, *answer);
  // A present value is the error text for the toast; an absent one ends the operation silently.
  const std::optional<QString> error = co_await std::move(deletion);
  if (!self || !error || !self->_alive()) co_return;
  AppNotificationService::error(QStringLiteral("Ошибка удаления: ") + *error);
}

QCoro::Task<void> ConversationSelection::handleForwardSelected() {
  return _forward(QPointer<ConversationSelection>(this));
}

QCoro::Task<void> ConversationSelection::_forward(QPointer<ConversationSelection> self) {
  // Checked before the picker opens, so the user is not asked for a chat when the forward would be
  // refused.
  if (holdsCallSummary(self->_controller.selectedMessages())) {
    if (self->_alive()) AppNotificationService::error(kCallsNotForwarded);
    co_return;
  }
  if (!self->_ports.pickTargetChat) co_return;
  auto picked = self->_ports.pickTargetChat();
  const std::optional<int64_t> target = co_await std::move(picked);
  if (!self || !target || !self->_alive()) co_return;
  // Every path from here has to reach the dismiss below, which is why a thrown error is caught and
  // kept instead of leaving the coroutine.
  AppNotificationService::loading(QStringLiteral("Пересылка..."));
  QStringList errors;
  std::optional<QString> thrown;
  try {
    auto forwarding = self->_controller.forwardSelectedMessages(*target);
    errors = co_await std::move(forwarding);
  } catch (const std::exception& e) {
    thrown = QString::fromUtf8(e.what());
  }
  // The loading toast goes in any case, the screen still shown or not.
  AppNotificationService::dismiss();
  if (!self || !self->_alive()) co_return;
  // A thrown error takes precedence over the returned list, and of several listed errors only the
  // first is shown.
  if (thrown)
    AppNotificationService::error(QStringLiteral("Ошибка пересылки: ") + *thrown);
  else if (errors.isEmpty())
    AppNotificationService::success(QStringLiteral("Переслано"));
  else
    AppNotificationService::error(errors.first());
}

QCoro::Task<void> ConversationSelection::showSelectionActionsMenu() {
  return _actions(QPointer<ConversationSelection>(this));
}

QCoro::Task<void> ConversationSelection::_actions(QPointer<ConversationSelection> self) {
  const int count = self->_controller.selectedCount();
  if (count == 0 || !self->_alive() || !self->_ports.pickAction) co_return;
  // Read before the sheet opens, so the answer is judged by the same value the sheet was given.
  const bool calls = holdsCallSummary(self->_controller.selectedMessages());
  auto asked = self->_ports.pickAction(actionsSheet(count, calls));
  const std::optional<ActionsItem> item = co_await std::move(asked);
  if (!self || !item) co_return;
  switch (*item) {
    case ActionsItem::forward:
      // With a call selected this choice ends without a toast, unlike handleForwardSelected called
      // directly, which reports the refusal.
      if (!calls) {
        auto forwarding = self->handleForwardSelected();
        co_await std::move(forwarding);
      }
      break;
    case ActionsItem::copyText:
      if (!calls) self->copySelectedMessagesText();
      break;
    case ActionsItem::remove: {
      auto deletion = self->handleDeleteSelected();
      co_await std::move(deletion);
      break;
    }
    case ActionsItem::clearSelection:
      self->_controller.cancelSelection();
      break;
  }
}

}  // namespace tamrix
