// The sheets and dialogs of the chat list tab: invites, the folder dialogs, the folder menu and
// action sheet, the folder mute sheet, adding chats to a folder and moving one chat. Each opens
// over the window and hands what the user chose to the tab's controller; a sheet that closes
// with a choice closes before the action runs.
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/chat_list/widgets/notes_visibility_card.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/anchored_menu_frame.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The adaptive sheet's box: on the desktop a centred box of the given height factor and maximum
// width over the barrier of the theme.
GlassOverlay* openBox(ChatScreen* screen, double heightFactor, int maxWidth, QWidget* card) {
  // The barrier's tint follows the style seen at the screen, while the overlay is built on its
  // top-level window, so the box is measured against the whole window and not just the tab's area.
  QWidget* window = screen->window();
  const bool dark = glassStyleOf(screen).dark;
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, ChatScreenRules::sheetBarrierAlpha(dark)));
  // The box is worked out from the size passed in, so the callback keeps its own copies of both
  // limits and does not depend on this call still running. The leftover space is halved on each
  // axis: in a 1000 by 800 area, a 600 by 400 box gets its corner at (200, 200).
  overlay->setCard(card, [heightFactor, maxWidth](const QSize& size, QWidget*) {
    const QSize box = ChatScreenRules::adaptiveSheetSize(size, heightFactor, maxWidth);
    return QRect(QPoint((size.width() - box.width()) / 2, (size.height() - box.height()) / 2), box);
  });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

// The adaptive sheet holding a glass bottom sheet with the title.
GlassOverlay* openAdaptive(ChatScreen* screen, GlassIcon icon, const QString& title, double heightFactor, int maxWidth,
                           QWidget* content) {
  GlassBottomSheet::Options options;
  options.icon = icon;
  options.title = title;
  // Smallest, largest and starting size are the same, which leaves the sheet no range to be
  // resized in. Its real dimensions come from the box that openBox computes, of which it takes
  // nearly all.
  options.maxSize = 0.98;
  options.minSize = 0.98;
  options.initialSize = 0.98;
  options.contentPadding = QMargins(16, 8, 16, 16);
  auto* sheet = new GlassBottomSheet(options, content);
  return openBox(screen, heightFactor, maxWidth, sheet);
}

// Hands back two things: the widget as the result and its layout through the pointer, which must
// not be null. The widget has no parent yet, so a caller has to pass it on to a sheet; callers do
// their early returns before calling this, so no widget is left without an owner.
QWidget* column(QVBoxLayout** layout, int spacing = 8) {
  auto* content = new QWidget;
  *layout = new QVBoxLayout(content);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return content;
}

// A list of rows that closes `overlay` before it runs the row's action.
GlassActionList* actionList(std::vector<GlassActionItem> items, std::shared_ptr<QPointer<GlassOverlay>> overlay,
                            QWidget* parent) {
  // The callback looks into the shared holder at the moment of the click, not when the list is
  // built. That lets callers build the rows first and fill the holder once the overlay exists;
  // while it is empty, or after the overlay is gone, the callback does nothing.
  auto* list = new GlassActionList(
      std::move(items),
      [overlay] {
        if (*overlay) (*overlay)->close();
      },
      std::nullopt, std::nullopt, parent);
  return list;
}

// The name dialog of creating and renaming a folder; the overlay closes with the trimmed text.
GlassOverlay* openNameDialog(ChatScreen* screen, const QString& title, const QString& confirm, const QString& text) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  GlassTextField::Options field;
  field.label = QStringLiteral("Название папки");
  field.autofocus = true;
  auto* name = new GlassTextField(field, content);
  name->setObjectName(QStringLiteral("folder_name"));
  name->setText(text);
  layout->addWidget(name);
  // The buttons have to exist before the dialog that holds them, so they share a holder that is
  // filled only after the dialog opens. Capturing a plain pointer here would copy its null value
  // for good. The inner QPointer turns null when the overlay is destroyed, so a late click is
  // harmless.
  auto slot = std::make_shared<QPointer<GlassOverlay>>();
  // Closes without a value, which the listeners of the closed signal see as an invalid result and
  // treat as no choice.
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [slot] {
    if (*slot) (*slot)->close();
  });
  cancel->setObjectName(QStringLiteral("folder_cancel"));
  // Blank input is not refused here: "  Work  " closes with "Work", and three spaces close with an
  // empty string. Both callers therefore test for an empty name and handle it like a cancel.
  auto* ok = new GlassGradientButton(GlassIcon::check, confirm, [slot, name] {
    if (*slot) (*slot)->close(name->text().trimmed());
  });
  ok->setObjectName(QStringLiteral("folder_confirm"));
  auto* dialog = new GlassDialog(GlassIcon::stickyNote, std::nullopt, title, content, {cancel, ok});
  *slot = GlassDialog::open(screen->window(), dialog, 0.54);
  return *slot;
}

}  // namespace

// Gives code outside this file the same titled sheet that the methods below use; the box limits
// are passed on unchanged.
GlassOverlay* ChatScreen::showAdaptiveBottomSheet(GlassIcon icon, const QString& title, double heightFactor,
                                                  int maxWidth, QWidget* content) {
  return openAdaptive(this, icon, title, heightFactor, maxWidth, content);
}

// The same centred box without the titled sheet around it: the card given is shown as it is, so it
// must bring its own frame and heading.
GlassOverlay* ChatScreen::showAdaptiveBox(double heightFactor, int maxWidth, QWidget* card) {
  return openBox(this, heightFactor, maxWidth, card);
}

// --- invites -------------------------------------------------------------------------------------

GlassOverlay* ChatScreen::showInvitesSheet() {
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(&layout, 10);
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  // The invites as they are now; the open sheet is not rebuilt when they change.
  const std::vector<Json> invites = _controller->list() ? _controller->list()->invites() : std::vector<Json>{};
  // With no controller list the vector is empty as well, so a list that does not exist yet and a
  // list without invites show the same text, and the loop below adds nothing.
  if (invites.empty())
    layout->addWidget(SettingsPageFrame::text(QStringLiteral("Нет запросов"), 14, content, false, true));
  // The button callbacks may run long after this method returns, so they hold the screen weakly
  // and check it before each use.
  QPointer<ChatScreen> self(this);
  for (const Json& invite : invites) {
    QVBoxLayout* cardColumn = nullptr;
    GlassCard* card = SettingsPageFrame::card(content, &cardColumn);
    const int64_t chatId = ChatScreenRules::inviteChatId(invite);
    // The chat id goes into the names of the card and its two buttons, so each can be found
    // separately: chat 42 gives invite_42, invite_decline_42 and invite_accept_42.
    card->setObjectName(QStringLiteral("invite_%1").arg(chatId));
    auto* head = new QHBoxLayout;
    CachedAvatarParams avatar;
    avatar.avatarUrl = ChatScreenRules::inviterAvatar(invite);
    avatar.name = ChatScreenRules::inviterName(invite);
    avatar.size = 44;
    head->addWidget(new CachedAvatar(avatar, _avatars, card));
    auto* names = new QVBoxLayout;
    names->addWidget(SettingsPageFrame::text(ChatScreenRules::inviterName(invite), 15, card, true));
    if (const std::optional<QString> slot = ChatScreenRules::inviterSlot(invite))
      names->addWidget(SettingsPageFrame::text(*slot, 12, card, false, true));
    head->addLayout(names, 1);
    cardColumn->addLayout(head);
    auto* buttons = new QHBoxLayout;
    // Declining leaves the sheet open with the card still in it, since the cards are built once;
    // only a successful accept closes the sheet.
    auto* decline = new GlassOutlineButton(QStringLiteral("Отклонить"), [self, chatId] {
      if (self) self->_controller->declineInvite(chatId);
    });
    decline->setObjectName(QStringLiteral("invite_decline_%1").arg(chatId));
    auto* accept = new GlassGradientButton(GlassIcon::check, QStringLiteral("Принять"), [self, chatId, overlay] {
      if (!self) return;
      // The coroutine takes its data as by-value parameters and captures nothing. Parameters are
      // copied into the coroutine's frame and survive a suspension, whereas captures would live in
      // this local lambda, which is destroyed as soon as the click handler returns.
      auto run = [](QPointer<ChatScreen> screen, int64_t id,
                    std::shared_ptr<QPointer<GlassOverlay>> sheet) -> QCoro::Task<void> {
        // Up to this call the screen is covered by the check in the click handler. During the wait
        // both the screen and the sheet may disappear, so both are tested again afterwards. A
        // failed accept keeps the sheet open, so the user can try again or pick another invite.
        const bool accepted = co_await screen->_controller->acceptInvite(id);
        if (accepted && screen && *sheet) (*sheet)->close();
      };
      run(self, chatId, overlay);
    });
    accept->setObjectName(QStringLiteral("invite_accept_%1").arg(chatId));
    buttons->addWidget(decline, 1);
    buttons->addWidget(accept, 1);
    cardColumn->addLayout(buttons);
    layout->addWidget(card);
  }
  // The stretch takes up the spare height, which keeps a few cards at the top instead of spreading
  // them over the sheet.
  layout->addStretch(1);
  *overlay = openAdaptive(this, GlassIcon::chatBubble, QStringLiteral("Запросы"), 0.88, 760, content);
  (*overlay)->setObjectName(QStringLiteral("invites_sheet"));
  return *overlay;
}

// --- folder dialogs ------------------------------------------------------------------------------

GlassOverlay* ChatScreen::showCreateFolderDialog(std::function<void(std::optional<Json>)> onCreated) {
  GlassOverlay* dialog = openNameDialog(this, QStringLiteral("Новая папка"), QStringLiteral("Создать"), QString());
  dialog->setObjectName(QStringLiteral("create_folder_dialog"));
  QPointer<ChatScreen> self(this);
  // onCreated may be empty. Otherwise it gets no value when the dialog is cancelled or the name is
  // blank, and the controller's result when a name was given, which may itself be without a value.
  // The connection is bound to the screen, so nothing is reported once the screen is destroyed.
  connect(dialog, &GlassOverlay::closed, this, [self, onCreated](const QVariant& result) {
    const QString name = result.isValid() ? result.toString() : QString();
    if (!self || name.isEmpty()) {
      if (onCreated) onCreated(std::nullopt);
      return;
    }
    auto run = [](QPointer<ChatScreen> screen, QString folder,
                  std::function<void(std::optional<Json>)> done) -> QCoro::Task<void> {
      // The callback is skipped if the screen went away during the wait, so a caller must not
      // count on it for cleaning up.
      const std::optional<Json> created = co_await screen->_controller->createFolder(folder);
      if (screen && done) done(created);
    };
    run(self, name, onCreated);
  });
  return dialog;
}

GlassOverlay* ChatScreen::showRenameFolderDialog(const Json& folder) {
  // The checks run in this order so that the key is read only when it is known to exist. A folder
  // whose name is missing or not a string opens the dialog with an empty field. The pointer leads
  // into the caller's folder and is used only before this method returns.
  const Json* name =
      folder.is_object() && folder.contains("name") && folder["name"].is_string() ? &folder["name"] : nullptr;
  GlassOverlay* dialog = openNameDialog(this, QStringLiteral("Переименовать папку"), QStringLiteral("Сохранить"),
                                        name ? toQString(name->get<std::string>()) : QString());
  dialog->setObjectName(QStringLiteral("rename_folder_dialog"));
  QPointer<ChatScreen> self(this);
  // The folder is captured as a copy because the caller's reference may be gone by the time the
  // dialog closes. The text is not compared with the old name, so confirming an unchanged name
  // still calls the controller.
  connect(dialog, &GlassOverlay::closed, this, [self, folder](const QVariant& result) {
    const QString text = result.isValid() ? result.toString() : QString();
    if (self && !text.isEmpty()) self->_controller->renameFolder(folder, text);
  });
  return dialog;
}

GlassOverlay* ChatScreen::showDeleteFolderDialog(const Json& folder) {
  // The name is used only in the question; the deletion itself works on the captured folder, so
  // two folders with the same name are not mixed up.
  const QString name = ChatScreenRules::folderName(folder);
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить папку?");
  options.message = QStringLiteral("Чаты будут перемещены в \"Все\". Удалить \"") + name + QStringLiteral("\"?");
  options.cancelLabel = QStringLiteral("Отмена");
  options.confirmLabel = QStringLiteral("Удалить");
  GlassOverlay* dialog = ConfirmDialog::open(window(), options);
  dialog->setObjectName(QStringLiteral("delete_folder_dialog"));
  QPointer<ChatScreen> self(this);
  // Only a valid result that is true deletes. Closing the dialog in some other way, without a
  // value, leaves the folder alone.
  connect(dialog, &GlassOverlay::closed, this, [self, folder](const QVariant& result) {
    if (self && result.isValid() && result.toBool()) self->_controller->deleteFolder(folder);
  });
  return dialog;
}

// --- folder menus --------------------------------------------------------------------------------

GlassOverlay* ChatScreen::showFolderContextMenu(const Json& folder, const QRect& anchor) {
  const std::optional<int64_t> id = ChatScreenRules::folderIdOf(folder);
  // Returns null when the folder has no id, so callers must check the result. The item actions
  // below rely on this check when they dereference the id.
  if (!id) return nullptr;
  // Read once, when the menu is built. Icon, label and action all use this one value, so the item
  // does what its label says even if the folder's state changes while the menu is open.
  const bool muted = _controller->isFolderMuted(*id);
  QPointer<ChatScreen> self(this);
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  std::vector<GlassActionItem> items;
  items.push_back({GlassIcon::personAdd, QStringLiteral("Добавить участников"), [self, id] {
                     if (self) self->showAddChatsToFolderSheet(*id);
                   }});
  items.push_back({GlassIcon::settings, QStringLiteral("Редактировать"), [self, folder] {
                     if (self) self->showRenameFolderDialog(folder);
                   }});
  // The two states act differently: a muted folder is unmuted at once, while one that is not muted
  // leads to a second sheet where the duration is chosen.
  items.push_back({muted ? GlassIcon::info : GlassIcon::cloudOff,
                   muted ? QStringLiteral("Включить уведомления") : QStringLiteral("Выключить уведомления"),
                   [self, id, muted, folder] {
                     if (!self) return;
                     if (muted)
                       self->_controller->unmuteFolder(*id);
                     else
                       self->showFolderMuteOptions(folder);
                   }});
  items.push_back({GlassIcon::deleteBin, QStringLiteral("Удалить папку"),
                   [self, folder] {
                     if (self) self->showDeleteFolderDialog(folder);
                   },
                   true});
  auto* menu = new AnchoredMenuFrame(actionList(std::move(items), overlay, nullptr));
  menu->setObjectName(QStringLiteral("folder_menu"));
  // The menu at the pointer, kept inside the window.
  *overlay = new GlassOverlay(window(), QColor(Qt::transparent));
  // Only the top left corner of the anchor counts, and it must be in screen coordinates; it is
  // converted here because the card is placed in window coordinates.
  const QPoint at = window()->mapFromGlobal(anchor.topLeft());
  (*overlay)->setCard(menu, [at](const QSize& size, QWidget* card) {
    const QSize hint(280, card->sizeHint().height());
    // Keeps a margin of 8 on both sides: in a window 1000 wide the largest x is 1000 - 280 - 8 =
    // 712, so a click at 900 puts the menu at 712. In a window 250 wide that limit would be -38;
    // the inner max raises it to 8, because std::clamp requires its upper bound not to be below
    // the lower one.
    const int x = std::clamp(at.x(), 8, std::max(8, size.width() - hint.width() - 8));
    const int y = std::clamp(at.y(), 8, std::max(8, size.height() - hint.height() - 8));
    return QRect(QPoint(x, y), hint);
  });
  (*overlay)->setObjectName(QStringLiteral("folder_context_menu"));
  (*overlay)->open();
  return *overlay;
}

GlassOverlay* ChatScreen::showFolderActions(const Json& folder) {
  const std::optional<int64_t> id = ChatScreenRules::folderIdOf(folder);
  // The id is tested first, so a folder without one counts as not muted and the controller is not
  // asked. Unlike the context menu, this sheet still opens in that case.
  const bool muted = id && _controller->isFolderMuted(*id);
  QPointer<ChatScreen> self(this);
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  std::vector<GlassActionItem> items;
  // Without an id only nothing is addressed: every item is disabled.
  auto when = [&id](std::function<void()> action) { return id ? std::move(action) : std::function<void()>(); };
  // The actions dereference the id without a check of their own. That holds only because the
  // wrapper drops them when there is no id, so a new item that uses the id needs the wrapper too.
  items.push_back({GlassIcon::personAdd, QStringLiteral("Добавить участников"), when([self, id] {
                     if (self) self->showAddChatsToFolderSheet(*id);
                   })});
  items.push_back({muted ? GlassIcon::info : GlassIcon::cloudOff,
                   muted ? QStringLiteral("Включить уведомления") : QStringLiteral("Выключить уведомления"),
                   when([self, id, muted, folder] {
                     if (!self) return;
                     if (muted)
                       self->_controller->unmuteFolder(*id);
                     else
                       self->showFolderMuteOptions(folder);
                   })});
  items.push_back({GlassIcon::settings, QStringLiteral("Переименовать"), when([self, folder] {
                     if (self) self->showRenameFolderDialog(folder);
                   })});
  items.push_back({GlassIcon::deleteBin, QStringLiteral("Удалить папку"), when([self, folder] {
                     if (self) self->showDeleteFolderDialog(folder);
                   }),
                   true});
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(&layout);
  layout->addWidget(actionList(std::move(items), overlay, content));
  layout->addStretch(1);
  *overlay = openAdaptive(this, GlassIcon::stickyNote, ChatScreenRules::folderName(folder), 0.5, 520, content);
  (*overlay)->setObjectName(QStringLiteral("folder_actions_sheet"));
  return *overlay;
}

GlassOverlay* ChatScreen::showFolderMuteOptions(const Json& folder) {
  const std::optional<int64_t> id = ChatScreenRules::folderIdOf(folder);
  // Checked before widgets are built, so returning null here leaves nothing behind. The choices
  // below dereference the id on the strength of this check.
  if (!id) return nullptr;
  // Every choice counts from the moment the sheet opened.
  const QDateTime opened = _controller->now();
  QPointer<ChatScreen> self(this);
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  std::vector<GlassActionItem> items;
  for (const FolderMuteChoice& choice : ChatScreenRules::muteChoices()) {
    // Copied out of the choice, since the callback runs after the loop and must not refer to the
    // loop variable.
    const int64_t seconds = choice.seconds;
    items.push_back({GlassIcon::cloudOff, choice.label, [self, id, opened, seconds] {
                       if (self) self->_controller->muteFolder(*id, opened, seconds);
                     }});
  }
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(&layout);
  layout->addWidget(actionList(std::move(items), overlay, content));
  // The notes chat's visibility, live while the sheet is open: shown, the card hides it; hidden,
  // it shows it and opens it.
  auto* notes = new NotesVisibilityCard(_controller->notesVisible(), content);
  QPointer<NotesVisibilityCard> card(notes);
  // The card is the receiver, so the connection ends with the card and a closed sheet no longer
  // follows the controller's changes.
  connect(_controller.get(), &ChatScreenController::snapshotChanged, notes, [self, card] {
    if (self && card) card->setNotesVisible(self->_controller->notesVisible());
  });
  connect(notes, &QAbstractButton::clicked, this, [self, overlay, card] {
    if (!self || !card) return;
    // The state is read before the sheet closes, because the card belongs to the sheet and may not
    // outlive it. From here on only the copied value is used.
    const bool visible = card->notesVisible();
    if (*overlay) (*overlay)->close();
    auto run = [](QPointer<ChatScreen> screen, bool wasVisible) -> QCoro::Task<void> {
      // The notes are opened after the change has finished and only when they were hidden before:
      // false becomes true and the chat opens, true becomes false and nothing more happens. The
      // screen is checked again because it may be gone after the wait.
      co_await screen->_controller->setNotesVisible(!wasVisible);
      if (screen && !wasVisible) screen->_controller->openNotes();
    };
    run(self, visible);
  });
  layout->addSpacing(8);
  layout->addWidget(notes);
  layout->addStretch(1);
  *overlay = openAdaptive(this, GlassIcon::cloudOff, QStringLiteral("Выключить уведомления папки"), 0.55, 520, content);
  (*overlay)->setObjectName(QStringLiteral("folder_mute_sheet"));
  return *overlay;
}

// --- adding and moving chats ---------------------------------------------------------------------

GlassOverlay* ChatScreen::showAddChatsToFolderSheet(int64_t folderId) {
  const std::optional<std::vector<ChatListItemVM>> candidates = _controller->addChatsCandidates(folderId);
  // No value means no sheet and a null result. An empty list is a different case: the sheet opens
  // without rows.
  if (!candidates) return nullptr;
  QPointer<ChatScreen> self(this);
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  std::vector<GlassActionItem> items;
  for (const ChatListItemVM& row : *candidates) {
    const int64_t chatId = row.chatId;
    const bool group = ChatScreenRules::isGroupLikeChatType(row.type);
    QString label = row.title;
    // The dash is added only when there is a preview, so a chat titled "Team" with the preview
    // "Hi" reads "Team — Hi", and one without a preview is just "Team".
    if (!row.preview.isEmpty()) label += QStringLiteral(" — ") + row.preview;
    // Each row assigns a single chat, and the sheet closes on that choice, so adding several chats
    // means opening it again.
    items.push_back({group ? GlassIcon::chatBubble : GlassIcon::person, label, [self, chatId, folderId] {
                       if (self) self->_controller->setChatFolder(chatId, folderId);
                     }});
  }
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(&layout);
  layout->addWidget(actionList(std::move(items), overlay, content));
  layout->addStretch(1);
  *overlay = openAdaptive(this, GlassIcon::personAdd, QStringLiteral("Добавить в папку"), 0.7, 560, content);
  (*overlay)->setObjectName(QStringLiteral("add_chats_sheet"));
  return *overlay;
}

GlassOverlay* ChatScreen::showAddToFolderSheet(const ChatListItemVM& row) {
  // The folders as they are when the sheet opens.
  const std::vector<Json> folders = _controller->folders();
  const int64_t chatId = row.chatId;
  // Taken from the row as passed in, so the check mark shows where the chat was when the sheet
  // opened.
  const std::optional<int64_t> current = row.folderId;
  QPointer<ChatScreen> self(this);
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  std::vector<GlassActionItem> items;
  // Passing no folder id is how the chat is taken out of its folder.
  items.push_back({GlassIcon::close, QStringLiteral("Без папки"), [self, chatId] {
                     if (self) self->_controller->setChatFolder(chatId, std::nullopt);
                   }});
  for (const Json& folder : folders) {
    const std::optional<int64_t> id = ChatScreenRules::folderIdOf(folder);
    // The id must exist before the two are compared. Two empty optionals are equal, so without the
    // first test a chat in no folder would mark a folder that has no id as its current one. With
    // both at 7 the row gets the check mark.
    const bool here = id && current == id;
    items.push_back({here ? GlassIcon::check : GlassIcon::stickyNote, ChatScreenRules::folderName(folder),
                     [self, chatId, id] {
                       if (self) self->_controller->setChatFolder(chatId, id);
                     },
                     false, here});
  }
  items.push_back({GlassIcon::personAdd, QStringLiteral("Создать папку"), [self, chatId] {
                     if (!self) return;
                     QPointer<ChatScreen> screen(self);
                     // Runs in steps: this sheet closes, the name dialog opens, the controller
                     // creates the folder, and then the chat is moved. If the dialog is cancelled,
                     // the creation gives no result or the new folder has no id, the chat stays
                     // where it was.
                     self->showCreateFolderDialog([screen, chatId](std::optional<Json> created) {
                       if (!screen || !created) return;
                       if (const std::optional<int64_t> id = ChatScreenRules::folderIdOf(*created))
                         screen->_controller->setChatFolder(chatId, id);
                     });
                   }});
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(&layout);
  layout->addWidget(actionList(std::move(items), overlay, content));
  layout->addStretch(1);
  *overlay = openAdaptive(this, GlassIcon::stickyNote, QStringLiteral("Папки чатов"), 0.65, 560, content);
  (*overlay)->setObjectName(QStringLiteral("move_to_folder_sheet"));
  return *overlay;
}

}  // namespace tamrix
