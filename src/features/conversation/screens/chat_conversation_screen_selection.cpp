// Selection mode on the conversation screen: the toolbar in the composer's place, its buttons,
// the keys, and the sheets the selection asks with.
#include "features/chat/chat_service.h"
#include "features/chat_list/widgets/chat_picker_dialog.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_sheets.h"
#include "features/conversation/screens/conversation_swipe_layer.h"
#include "features/conversation/screens/selection_toolbar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

namespace tamrix {

namespace {
// pickTargetChat is no coroutine itself, it hands on tasks made elsewhere, so its early exit needs
// a ready task too: this one finishes at once with no chat.
QCoro::Task<std::optional<int64_t>> noTarget() { co_return std::nullopt; }
}  // namespace

// Takes the screen as a QPointer because the port that calls it may be kept longer than the
// screen; a null one ends with no target before any port is read.
QCoro::Task<std::optional<int64_t>> ChatConversationScreen::pickTargetChat(QPointer<ChatConversationScreen> self) {
  if (!self) return noTarget();
  const ChatConversationScreenPorts& p = self->_state->ports();
  // The warm-up takes a plain string, so a missing slot id goes in as an empty one; the Viewer
  // below gets the optional itself.
  const QString slot = p.slotId.value_or(QString());
  const ChatListLoader* chats = &p.chatService->chatListLoader();
  // The warm-up and the picker's own load join into one request.
  ChatPickerDialog::warmupCache(chats, slot);
  auto* picker = new ChatPickerDialog(chats, *p.avatars, ChatPickerDialog::Viewer{p.slotId, p.currentUserId},
                                      self->_state->contactsMap(), {});
  return ChatPickerDialog::pick(self->window(), picker);
}

// The callbacks hold a QPointer and test it when called: once the screen is gone, the two sheets
// get a null window and pickTargetChat yields no chat.
ConversationSelection::Ports ChatConversationScreen::_selectionPorts() {
  ConversationSelection::Ports ports;
  QPointer<ChatConversationScreen> self(this);
  ports.pickScope = [self](ConversationSelection::ScopeSheet sheet) {
    return ConversationSheets::pickScope(self ? self->window() : nullptr, std::move(sheet));
  };
  ports.pickAction = [self](ConversationSelection::ActionsSheet sheet) {
    return ConversationSheets::pickAction(self ? self->window() : nullptr, std::move(sheet));
  };
  ports.pickTargetChat = [self] { return pickTargetChat(self); };
  ports.setClipboardText = [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  return ports;
}

void ChatConversationScreen::_syncSelection() {
  // The controller's mode decides whether toolbar or composer is seen. The toolbar gets its model
  // before it is shown, so it can't appear with the buttons of an earlier selection, and the
  // layout runs last, when visibility and header are settled.
  const bool on = _state->controller().isSelectionMode();
  _toolbar->setModel(_selection->toolbar());
  _toolbar->setVisible(on);
  // The composer's slot comes back when selection ends.
  _footer->setVisible(!on);
  if (_swipe) _swipe->selectionChanged();
  // The pill under the header gives way to the selection.
  _syncHeader();
  _layout();
}

void ChatConversationScreen::_onToolbarButton(int button) {
  // The button arrives as an int. There is no default, so a value outside the enum does nothing.
  switch (static_cast<SelectionToolbar::Button>(button)) {
    case SelectionToolbar::Button::close:
      _state->controller().cancelSelection();
      break;
    case SelectionToolbar::Button::more:
      _selection->showSelectionActionsMenu();
      break;
    case SelectionToolbar::Button::forward:
      _selection->handleForwardSelected();
      break;
    case SelectionToolbar::Button::copy:
      _selection->copySelectedMessagesText();
      break;
    case SelectionToolbar::Button::remove:
      _selection->handleDeleteSelected();
      break;
  }
}

void ChatConversationScreen::keyPressEvent(QKeyEvent* event) {
  ConversationSelection::Key key = ConversationSelection::Key::other;
  if (event->key() == Qt::Key_Escape)
    key = ConversationSelection::Key::escape;
  else if (event->key() == Qt::Key_A)
    key = ConversationSelection::Key::a;
  else if (event->key() == Qt::Key_C)
    key = ConversationSelection::Key::c;
  // Command on a Mac keyboard arrives as Control.
  const bool command =
      event->modifiers().testFlag(Qt::ControlModifier) || event->modifiers().testFlag(Qt::MetaModifier);
  // Keys without a mapping are offered too, as Key::other. What the selection doesn't take goes on
  // to QWidget, which normally ignores the event so that a parent can have it.
  if (_selection->handleKey(key, command)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamrix
