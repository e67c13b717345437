// The chat options menu of the chat list tab and what its entries open: the mute sheet, the
// preview of the newest messages, and the clear-history and delete dialogs. The menu's flags are
// those of the moment it opened; every server change goes through the tab's controller.
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/chat_list/widgets/chat_context_preview.h"
#include "features/chat_list/widgets/chat_options_menu.h"
#include "features/contacts/controllers/conversation_profile_rules.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/authorized_contact_qr_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The preview's progress indicator while the messages load.
class PreviewSpinner : public QWidget {
public:
  explicit PreviewSpinner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_preview_spinner"));
    setFixedSize(28, 28);
  }

protected:
  // The inset of 3 px on each side leaves a 22 x 22 square of the 28 x 28 widget. The accent is
  // looked up on each paint, so a repaint after a theme change uses the new colour.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassSpinner(p, QRectF(rect()).adjusted(3, 3, -3, -3), glassStyleOf(this).accent, 3, 0);
  }
};

}  // namespace

// Searches only the window of rows the painted list holds. A chat outside that window, or one
// without a visible rectangle, falls back to the 1 x 1 box at the pointer.
QRect ChatScreen::resolveChatTileAnchorRect(int64_t chatId, const QPoint& globalPos) const {
  QWidget* win = window();
  if (_shownRows) {
    for (size_t i = 0; i < _shownRows->size(); ++i) {
      if ((*_shownRows)[i].item.chatId != chatId) continue;
      // `rowRect` takes a position in the whole list, while `i` counts from the start of the
      // window: with `_shownFirst` at 40, the entry at `i` = 3 is row 43.
      const QRect local = _rows->rowRect(_shownFirst + int(i)).toRect();
      if (local.isEmpty() || !_rows->isVisible()) break;
      // The rectangle is in the painted list's own coordinates; the menu is opened on the window
      // and needs the window's.
      return QRect(_rows->mapTo(win, local.topLeft()), local.size());
    }
  }
  return QRect(win->mapFromGlobal(globalPos), QSize(1, 1));
}

ChatOptionsMenu* ChatScreen::_openMenu(const ChatListItemVM& row, const QRect& anchor,
                                       std::vector<ChatMenuEntry> entries, std::function<void(ChatMenuAction)> run,
                                       bool hidesRow) {
  // Both menus come through here; they differ in their entries, in `run` and in whether the row is
  // hidden behind its lifted copy.
  const bool groupLike = ChatScreenRules::isGroupLikeChatType(row.type);
  auto* preview = new ChatContextPreview(row, groupLike);
  preview->setObjectName(QStringLiteral("chat_context_preview"));
  std::vector<ChatOptionsMenu::Entry> items;
  for (const ChatMenuEntry& entry : entries) {
    const ChatMenuAction action = entry.action;
    // Each item holds its own copy of `run` bound to its action, since the menu calls it long
    // after this method has returned.
    items.push_back({entry, [run, action] { run(action); }});
  }
  auto* menu = new ChatOptionsMenu(window(), _clock, preview, std::move(items), QRectF(anchor));
  if (hidesRow) {
    // The row is drawn transparent while its lifted copy shows, until the menu has closed.
    const int64_t chatId = row.chatId;
    _controller->setMenuChatId(chatId);
    QPointer<ChatScreen> self(this);
    // The id is cleared only while it is still this menu's. If the menu of chat 7 reports its
    // closing after one for chat 9 has set its id, 9 stays and its row is not drawn again too
    // early.
    connect(menu, &ChatOptionsMenu::closed, this, [self, chatId] {
      if (self && self->_controller->menuChatId() == chatId) self->_controller->setMenuChatId(std::nullopt);
    });
  }
  // Opened last, with the hidden row and the `closed` handler already in place, so even an
  // immediate close brings the row back.
  menu->open();
  return menu;
}

ChatOptionsMenu* ChatScreen::showChatOptionsMenu(int64_t chatId, const QRect& anchor) {
  const ChatListItemVM* found = _controller->row(chatId);
  if (!found) return nullptr;
  // Copied, because `found` points into the controller's rows, and these may change while the menu
  // is open. The callbacks then work on the row as it was at opening.
  const ChatListItemVM row = *found;
  if (_controller->isNotesRow(row)) return showNotesChatOptionsMenu(row, anchor);
  // Taken once: a later change of the row does not change the open menu.
  const ChatMenuFlags flags = _controller->menuFlags(row);
  QPointer<ChatScreen> self(this);
  // The same flags choose the entries and are captured for the action, so what an entry offers and
  // what it does agree.
  ChatOptionsMenu* menu = _openMenu(
      row, anchor, ChatOptionsMenuRules::entries(flags),
      [self, row, flags](ChatMenuAction action) {
        if (self) self->_runMenuAction(row, flags, action);
      },
      true);
  menu->setObjectName(QStringLiteral("chat_options_menu"));
  return menu;
}

ChatOptionsMenu* ChatScreen::showNotesChatOptionsMenu(const ChatListItemVM& row, const QRect& anchor) {
  // Read once for both the entries and the toggle: a menu opened while the notes are visible hides
  // them, whatever has changed since.
  const bool visible = _controller->notesVisible();
  QPointer<ChatScreen> self(this);
  ChatOptionsMenu* menu = _openMenu(
      row, anchor, ChatOptionsMenuRules::notesEntries(visible),
      [self, row, visible](ChatMenuAction action) {
        if (!self) return;
        if (action == ChatMenuAction::openNotes) self->_controller->openChat(row);
        if (action == ChatMenuAction::toggleNotesVisible) self->_controller->setNotesVisible(!visible);
      },
      false);
  menu->setObjectName(QStringLiteral("notes_options_menu"));
  return menu;
}

// The toggles send the opposite of the flag taken at opening, not of the current state: with
// `flags.pinned` false the call is `setChatPinned(id, true)`, and it stays so if the chat was
// pinned elsewhere meanwhile.
void ChatScreen::_runMenuAction(const ChatListItemVM& row, const ChatMenuFlags& flags, ChatMenuAction action) {
  ChatScreenController& c = *_controller;
  switch (action) {
    case ChatMenuAction::chatInfo:
      c.showChatInfo(row);
      return;
    case ChatMenuAction::separateWindow:
      c.openInSeparateWindow(row);
      return;
    case ChatMenuAction::togglePinned:
      c.setChatPinned(row.chatId, !flags.pinned);
      return;
    case ChatMenuAction::mute:
      // The flags are not passed on: `showMuteOptions` asks for the current mute state itself.
      showMuteOptions(row);
      return;
    case ChatMenuAction::toggleManualUnread:
      c.setChatManualUnread(row.chatId, !flags.markedUnread);
      return;
    case ChatMenuAction::preview:
      showChatPreviewDialog(row);
      return;
    case ChatMenuAction::toggleArchived:
      c.setChatArchived(row.chatId, !flags.archived);
      return;
    case ChatMenuAction::removeFromFolder:
      // No folder id takes the chat out of its folder.
      c.setChatFolder(row.chatId, std::nullopt);
      return;
    case ChatMenuAction::addToFolder:
      showAddToFolderSheet(row);
      return;
    case ChatMenuAction::clearHistory:
      showClearHistoryDialog(row);
      return;
    case ChatMenuAction::deleteChat:
      showDeleteChatDialog(row);
      return;
    // These two belong to the notes menu, which handles them in its own callback; they are listed
    // so that the switch covers them without a default.
    case ChatMenuAction::openNotes:
    case ChatMenuAction::toggleNotesVisible:
      return;
  }
}

GlassOverlay* ChatScreen::showMuteOptions(const ChatListItemVM& row) {
  const int64_t chatId = row.chatId;
  // Muted now (the mute may have run out since the menu opened): straight back on.
  if (_controller->isChatMuted(chatId)) {
    _controller->unmuteChat(chatId);
    return nullptr;
  }
  // Taken once for all choices. With the sheet opened at 12:00 and a choice of 3600 seconds tapped
  // at 12:05, `muteChat` gets 12:00 and 3600.
  const QDateTime opened = _controller->now();
  QPointer<ChatScreen> self(this);
  // Filled after the sheet has opened. The tiles are made earlier and reach the overlay through
  // this holder when tapped.
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  for (const ChatMuteChoice& choice : ChatOptionsMenuRules::muteChoices()) {
    const int64_t seconds = choice.seconds;
    auto* tile = new GlassActionList(
        {{ChatOptionsMenu::iconOf(choice.icon), choice.label,
          [self, chatId, opened, seconds] {
            if (self) self->_controller->muteChat(chatId, opened, seconds);
          }}},
        [overlay] {
          if (*overlay) (*overlay)->close();
        },
        std::nullopt, std::nullopt, content);
    layout->addWidget(tile);
  }
  layout->addStretch(1);
  *overlay = showAdaptiveBottomSheet(ChatOptionsMenu::iconOf(ChatMenuIcon::bellMuted),
                                     QStringLiteral("Выключить уведомления"), 0.55, 520, content);
  (*overlay)->setObjectName(QStringLiteral("chat_mute_sheet"));
  return *overlay;
}

// The dialog opens at once with a spinner, and a coroutine puts the lines, or a note that there
// are none, in its place. The content widget's life decides whether the loaded lines are still
// wanted.
GlassOverlay* ChatScreen::showChatPreviewDialog(const ChatListItemVM& row) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("chat_preview_content"));
  content->setMinimumWidth(520);
  // The list's height from the start, so the dialog does not grow when the messages come.
  content->setMinimumHeight(260);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new PreviewSpinner(content);
  layout->addWidget(spinner, 0, Qt::AlignCenter);
  auto slot = std::make_shared<QPointer<GlassOverlay>>();
  auto* close = new GlassOutlineButton(QStringLiteral("Закрыть"), [slot] {
    if (*slot) (*slot)->close();
  });
  close->setObjectName(QStringLiteral("chat_preview_close"));
  QPointer<ChatScreen> self(this);
  // Closes the preview first and then opens the chat, with a copy of the row that does not depend
  // on the caller's.
  auto* open = new GlassGradientButton(GlassIcon::chatBubble, row.title, [slot, self, row] {
    if (*slot) (*slot)->close();
    if (self) self->_controller->openChat(row);
  });
  open->setObjectName(QStringLiteral("chat_preview_open"));
  auto* dialog = new GlassDialog(ChatOptionsMenu::iconOf(ChatMenuIcon::eye), QColor::fromRgba(ChatScreenRules::kAccent),
                                 QStringLiteral("Предпросмотр"), content, {close, open});
  *slot = GlassDialog::open(window(), dialog, 0.54);
  (*slot)->setObjectName(QStringLiteral("chat_preview_dialog"));
  // The lines come in while the dialog shows; a dialog closed meanwhile takes nothing.
  QPointer<QWidget> box(content);
  // Everything comes in as a parameter and nothing as a capture: parameters are copied into the
  // coroutine's frame, while captures would live in the lambda object, which is gone once this
  // method returns.
  auto fill = [](QPointer<ChatScreen> screen, QPointer<QWidget> target, int64_t chatId) -> QCoro::Task<void> {
    if (!screen) co_return;
    auto load = screen->_controller->loadPreview(chatId);
    const std::vector<ChatPreviewLine> lines = co_await std::move(load);
    // The content may have been deleted during the wait. The screen is not used after this point,
    // so only the target is checked.
    if (!target) co_return;
    auto* column = qobject_cast<QVBoxLayout*>(target->layout());
    // `deleteLater` removes the spinner when control is back in the event loop, not at this line.
    for (QWidget* child : target->findChildren<PreviewSpinner*>()) child->deleteLater();
    if (lines.empty()) {
      auto* none = SettingsPageFrame::text(QStringLiteral("Нет сообщений для предпросмотра"), 14, target, false, true);
      none->setObjectName(QStringLiteral("chat_preview_empty"));
      column->addWidget(none);
      co_return;
    }
    auto* scroll = new QScrollArea(target);
    scroll->setObjectName(QStringLiteral("chat_preview_lines"));
    scroll->setFixedHeight(260);
    // The list takes the viewport's width, which lets the message texts wrap instead of scrolling
    // sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll);
    // In the dialog before its rows are made, so that they take the dialog's theme.
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(6);
    scroll->setWidget(list);
    for (size_t i = 0; i < lines.size(); ++i) {
      const ChatPreviewLine& line = lines[i];
      auto* item = new QWidget(list);
      auto* h = new QHBoxLayout(item);
      h->setContentsMargins(0, 4, 0, 4);
      // A hollow circle marks the user's own messages, a filled one those of others.
      auto* icon =
          SettingsPageFrame::text(line.mine ? QStringLiteral("◯") : QStringLiteral("●"), 12, item, false, true);
      h->addWidget(icon, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(SettingsPageFrame::text(line.sender, 13, item, true));
      QLabel* body = SettingsPageFrame::text(line.text, 13, item, false, true);
      body->setWordWrap(true);
      // Room for two lines of text and 2 px more: a line spacing of 17 gives 36 px. Whatever wraps
      // beyond that is cut off.
      body->setMaximumHeight(body->fontMetrics().lineSpacing() * 2 + 2);
      texts->addWidget(body);
      h->addLayout(texts, 1);
      rows->addWidget(item);
      // Rules go between messages only, so three lines get two of them and none follows the last.
      if (i + 1 < lines.size()) {
        auto* rule = new QFrame(list);
        rule->setFrameShape(QFrame::HLine);
        rule->setStyleSheet(QStringLiteral("color: rgba(127,127,127,60);"));
        rows->addWidget(rule);
      }
    }
    rows->addStretch(1);
  };
  // A QCoro task starts running when called and goes on after its task object is dropped, so the
  // result needs no keeping. If the load finishes without suspending, the lines are in place
  // before the dialog is returned.
  fill(self, box, row.chatId);
  return *slot;
}

// The buttons only close the dialog with a value, "self", "all" or none, and the clearing happens
// in the `closed` handler. Every way of closing thus passes one decision.
GlassOverlay* ChatScreen::showClearHistoryDialog(const ChatListItemVM& row) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  QLabel* text = SettingsPageFrame::text(QStringLiteral("Выберите режим очистки истории чата."), 14, content);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto slot = std::make_shared<QPointer<GlassOverlay>>();
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [slot] {
    if (*slot) (*slot)->close();
  });
  cancel->setObjectName(QStringLiteral("clear_cancel"));
  auto* self_ = new GlassOutlineButton(QStringLiteral("Только у меня"), [slot] {
    if (*slot) (*slot)->close(QStringLiteral("self"));
  });
  self_->setObjectName(QStringLiteral("clear_self"));
  auto* all = new GlassGradientButton(GlassIcon::deleteBin, QStringLiteral("У всех участников"), [slot] {
    if (*slot) (*slot)->close(QStringLiteral("all"));
  });
  all->setObjectName(QStringLiteral("clear_all"));
  const GlassStyle& style = glassStyleOf(this);
  // Both confirming gradient ends come from the theme's destructive colours, taken when the dialog
  // is built.
  all->setGradientColors({style.destructive, style.destructiveEnd});
  auto* dialog = new GlassDialog(ChatOptionsMenu::iconOf(ChatMenuIcon::sweep), style.destructive,
                                 QStringLiteral("Очистить историю?"), content, {cancel, self_, all});
  *slot = GlassDialog::open(window(), dialog, 0.54);
  (*slot)->setObjectName(QStringLiteral("clear_history_dialog"));
  QPointer<ChatScreen> self(this);
  const int64_t chatId = row.chatId;
  connect(*slot, &GlassOverlay::closed, this, [self, chatId](const QVariant& result) {
    // Cancelling closes without a value, which gives an empty scope here, and an empty scope
    // clears nothing.
    const QString scope = result.isValid() ? result.toString() : QString();
    if (self && !scope.isEmpty()) self->_controller->clearChatHistory(chatId, scope);
  });
  return *slot;
}

GlassOverlay* ChatScreen::showDeleteChatDialog(const ChatListItemVM& row) {
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить чат?");
  options.message = ChatOptionsMenuRules::deleteChatText(row.title);
  options.cancelLabel = QStringLiteral("Отмена");
  options.confirmLabel = QStringLiteral("Удалить");
  GlassOverlay* dialog = ConfirmDialog::open(window(), options);
  dialog->setObjectName(QStringLiteral("delete_chat_dialog"));
  QPointer<ChatScreen> self(this);
  // The id is copied because the handler runs after this method has returned, when the caller's
  // row may be gone.
  const int64_t chatId = row.chatId;
  // Only a confirmation deletes: "Отмена", a tap outside and Escape all leave the chat.
  connect(dialog, &GlassOverlay::closed, this, [self, chatId](const QVariant& result) {
    if (self && result.isValid() && result.toBool()) self->_controller->deleteChat(chatId);
  });
  return dialog;
}

// Opens the sheet straight away when the profile carries no user id, and otherwise after a key
// lookup. Both the profile and a listed row are needed; nullptr if either is missing.
GlassOverlay* ChatScreen::showContactProfile(int64_t chatId) {
  const std::optional<Json> profile = _controller->contactProfile(chatId);
  const ChatListItemVM* found = _controller->row(chatId);
  if (!profile || !found) return nullptr;
  const ChatListItemVM row = *found;
  ProfileSheetVM vm;
  vm.profile = *profile;
  vm.facts = ConversationProfileRules::derive(ProfileSource::participant, *profile, row.title);
  // Set only where calls are possible; otherwise the sheet's view model keeps its default.
  if (_controller->canCall()) vm.callRequest = ConversationProfileRules::callRequest(chatId, row.title, vm.facts);
  // Without a user id there is no key to look up. This return also guarantees that the coroutine
  // below can dereference `userId`.
  if (!vm.facts.userId) return _openContactProfile(row, vm);
  // The QR card only with the contact's stored key: the sheet opens once it has been looked up.
  auto open = [](QPointer<ChatScreen> self, ChatListItemVM target, ProfileSheetVM sheet) -> QCoro::Task<void> {
    if (!self) co_return;
    auto lookup = self->_controller->contactKey(*sheet.facts.userId);
    const std::optional<ContactPublicKey> key = co_await std::move(lookup);
    // The screen may be destroyed while the lookup runs, so it is checked again before its members
    // are used.
    if (!self) co_return;
    // A key that is missing or not allowed for this slot leaves `qrKey` unset; the sheet still
    // opens, only without the QR action.
    if (key && ConversationProfileRules::qrAllowed(key->publicKey, sheet.facts.slotId)) sheet.qrKey = key;
    self->_openContactProfile(target, sheet);
  };
  open(QPointer<ChatScreen>(this), row, vm);
  // Looks for the name given in `_openContactProfile`. The sheet is found if the lookup finished
  // without suspending. While the lookup is pending and no such sheet is open this is nullptr, and
  // the sheet still comes later, so nullptr does not mean that nothing will open.
  return window()->findChild<GlassOverlay*>(QStringLiteral("contact_profile_sheet"));
}

// Builds the actions the sheet gets from its opener. An action that is not possible stays unset.
// Row, peer and key are captured as copies, because `vm` and `row` may belong to a coroutine frame
// that ends before a button is pressed.
GlassOverlay* ChatScreen::_openContactProfile(const ChatListItemVM& row, const ProfileSheetVM& vm) {
  QPointer<ChatScreen> self(this);
  const int64_t chatId = row.chatId;
  const Json peer = vm.profile;
  UserProfileSheet::OpenerActions actions;
  actions.writeMessage = [self, row] {
    if (self) self->_controller->openChat(row);
  };
  if (vm.qrKey) {
    const QString name = row.title;
    const ContactPublicKey key = *vm.qrKey;
    const QString slot = vm.facts.slotId;
    actions.showQr = [self, name, key, slot] {
      if (self) showAuthorizedContactQrDialog(self->window(), name, key, slot);
    };
  }
  // Asked again at this moment, since the key lookup may have taken a while since
  // `showContactProfile` first asked.
  if (_controller->canCall()) {
    actions.call = [self, chatId, row, peer] {
      if (self) self->_controller->callFromProfile(chatId, row.title, peer);
    };
  }
  GlassOverlay* sheet = UserProfileSheet::openFromProfile(window(), _avatars, vm, std::move(actions), _profileLoading);
  // The name is what `showContactProfile` searches the window for, so the two strings must stay
  // the same.
  if (sheet) sheet->setObjectName(QStringLiteral("contact_profile_sheet"));
  return sheet;
}

}  // namespace tamrix
