#pragma once

#include "core/json.h"
#include "features/chat_creation/controllers/create_direct_chat_sheet_state.h"
#include "features/chat_creation/controllers/create_group_chat_sheet_state.h"
#include "features/chat_creation/controllers/telegram_public_import_sheet_state.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/chat_list/controllers/chat_list_notes.h"
#include "features/chat_list/controllers/chat_list_vm.h"
#include "features/chat_list/controllers/chat_screen_rules.h"
#include "features/chat_list/controllers/tab/chat_options_menu_rules.h"
#include "features/chat_list/controllers/tab/chat_screen_startup.h"
#include "logging/leveled_logger.h"
#include "models/chat_open_request.h"
#include "models/contact.h"
#include "providers/chat_folder_provider.h"
#include "services/crypto/contact_public_key.h"
#include "services/host/share_intent_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tamrix {

class CallServicePort;
class ChatCreationService;
class ContactsService;
class ChatFolderProvider;
class ChatListNotes;
class Clock;
namespace platform {
class HostChannel;
class WindowLauncher;
}  // namespace platform

// What the chat list tab shows now: the controller's snapshot and the rows that pass the filters,
// with the body that follows from them.
struct ChatScreenSnapshot {
  enum class Body { skeletons, chatsEmpty, searchEmpty, rows };

  ChatListVM vm;
  // Positions into `*vm.entries` of the rows shown, in order.
  std::shared_ptr<const std::vector<size_t>> visible;
  Body body = Body::skeletons;
  bool showFoldersBar = false;
  bool showAddToFolderTile = false;
  bool showInvitesBanner = false;
  int64_t notesChatId = ChatScreenRules::kDefaultNotesChatId;
  // Share mode: the contacts offered above the rows (none outside it).
  bool shareMode = false;
  std::vector<Contact> shareContacts;
};

// The chat list tab without its widgets: it owns the tab's `ChatListController` from start to
// release (in the start and release order of `ChatScreenStartup`), publishes a new snapshot on
// every notification of the controller, the folder provider, the notes chat and the pending share,
// and does what the tab's rows, banner, pills, menus, sheets and dialogs ask for: opening a chat
// behind its repeat guard, invites, joining a running call, folder changes, the options menu's
// actions, creating chats and share mode's targets. Results are told by toasts while the tab is
// alive; anything that ends after the tab was released does nothing.
class ChatScreenController : public QObject, private ChatScreenPorts {
  Q_OBJECT
public:
  struct Inputs {
    QString searchQuery;
    std::optional<DateRange> dateRange;
    bool hosted = false;
    std::optional<int64_t> selectedChatId;
    bool isActive = true;
    bool operator==(const Inputs&) const = default;
  };
  // What the split view is told to show.
  struct Ports {
    Clock* clock = nullptr;
    // Builds the tab's own list controller; called once, when the tab starts (when no
    // `sharedList` is given).
    std::function<std::unique_ptr<ChatListController>()> makeList;
    // The window's signed-in list, owned and disposed by whoever holds the session: the tab
    // follows it but neither starts nor disposes it. Read once, when the tab starts.
    std::function<ChatListController*()> sharedList;
    ChatFolderProvider* folders = nullptr;
    // None: notes are recognised by title and always shown.
    ChatListNotes* notes = nullptr;
    // None: the pill shows but a tap joins nothing.
    CallServicePort* calls = nullptr;
    platform::HostChannel* host = nullptr;
    // The router's current location path.
    std::function<QString()> currentPath;
    std::function<void(const ChatOpenRequest& request)> navigateToChat;
    std::function<void(const QString& location)> go;
    std::function<void(const QString& location)> push;
    std::function<void()> navigateToCall;
    std::function<bool()> isSplitLayout;
    // Split view only.
    std::function<void(const ChatOpenRequest& request)> onChatSelected;
    std::function<void(const ChatListItemVM&)> onOpenChatInfo;
    // The local contacts of share mode; none: no contacts.
    std::function<QCoro::Task<std::vector<Contact>>()> loadLocalContacts;
    // Share mode's hooks: while `isShareMode` says so a tap hands the row to `onShareTarget`.
    std::function<bool()> isShareMode;
    std::function<void(const ChatListItemVM&)> onShareTarget;

    // --- the chat options menu ---
    // Starts a second window of the program; none: "Открыть в отдельном окне" falls back to
    // opening the chat here.
    platform::WindowLauncher* windows = nullptr;
    // "Свойства чата" outside the split view: the pushed chat info page (none: nothing opens yet).
    std::function<void(const ChatListItemVM&)> openChatInfoPage;
    // The signed-in account's slot id (the peer of a direct row is the member that is not it).
    std::function<std::optional<QString>()> accountSlot;
    // The stored key of a contact, for the QR card of a profile; none: the card is never offered.
    std::function<QCoro::Task<std::optional<ContactPublicKey>>(int64_t userId)> contactKey;
    // The newest messages of a chat for the preview dialog (GET /chat/<id>/messages).
    std::function<QCoro::Task<Json>(int64_t chatId, int limit)> loadMessages;

    // --- creation and share mode ---
    // The calls that make chats (the sheets' and share mode's POST /chat, the Telegram import);
    // none: creation fails in the sheet, and a share to a contact without a direct chat fails.
    ChatCreationService* creation = nullptr;
    // The contact book of the creation sheets; none: the sheets list no contacts.
    ContactsService* contacts = nullptr;
    // The pending share; none: never in share mode (unless `isShareMode` says otherwise).
    ShareIntentService* share = nullptr;
    ShareIntentService::Sender* shareSender = nullptr;
    ShareIntentService::Toasts* shareToasts = nullptr;
    // Sends the share into the notes chat; none: the notes chat is a target like any other.
    std::function<QCoro::Task<void>(SharePayload payload)> sendShareToNotes;
    // Opens a chat in place of the current page (share mode's targets); none: `navigateToChat`.
    std::function<void(int64_t chatId)> navigateToChatReplacing;
  };
  enum class OpenResult { notesRoute, alreadyShown, repeated, selected, navigated };

  ChatScreenController(Ports ports, Inputs inputs, QObject* parent = nullptr);
  ~ChatScreenController() override;

  // The state's start: notes, the list controller and its first load, the share contacts.
  void start();
  // The state's release; nothing runs after it.
  void release();
  bool isReleased() const { return _released; }

  void setInputs(const Inputs& inputs);
  const Inputs& inputs() const { return _inputs; }
  ChatListController* list() const { return _list.get(); }
  ChatScreenStartup& startup() { return _startup; }
  const ChatScreenSnapshot& snapshot() const { return _snapshot; }
  // The row of the chat among all rows, or nullptr; built now when it was not. Valid until the
  // list changes or drops rows.
  const ChatListItemVM* row(int64_t chatId) const;
  // The shown rows by their place among them, built when asked for.
  size_t shownCount() const;
  std::optional<int64_t> shownChatId(size_t index) const;
  const ChatListItemVM* shownRow(size_t index) const;
  // The rows near what the view shows stay built; the list may drop the others.
  void retainRows(const std::vector<int64_t>& chatIds);
  // Every shown row (all of them built).
  std::vector<ChatListItemVM> visibleRows() const;
  QDateTime now() const;
  bool notesVisible() const;
  std::optional<int64_t> selectedFolderId() const;
  const std::vector<Json>& folders() const;

  // --- rows ------------------------------------------------------------------------------------
  bool isShareMode() const;
  // The pending share came or went: the rows' hints follow.
  void shareModeChanged() { _rebuild(); }
  void handleChatTileTap(int64_t chatId);
  OpenResult openChat(const ChatListItemVM& row);
  void openChatInfo(int64_t chatId);
  // The notes chat's own route.
  void openNotes();
  QCoro::Task<void> refresh();
  void handleNavTap(int index);
  int navIndex() const { return _navIndex; }
  QCoro::Task<void> moveToBackground();
  // The chat whose options menu is open (its row is drawn transparent).
  void setMenuChatId(std::optional<int64_t> chatId);
  std::optional<int64_t> menuChatId() const { return _menuChatId; }

  // --- invites and calls -----------------------------------------------------------------------
  // True when the invite was answered (the sheet then closes).
  QCoro::Task<bool> acceptInvite(int64_t chatId);
  QCoro::Task<bool> declineInvite(int64_t chatId);
  QCoro::Task<void> joinActiveCall(int64_t chatId);

  // --- menu actions and folders ----------------------------------------------------------------
  // Awaits `action`; a failure while the tab is alive shows "Ошибка: <text>".
  QCoro::Task<void> runChatMenuAction(std::function<QCoro::Task<void>()> action);
  // The created folder map; none for a blank name or a failure (toasted).
  QCoro::Task<std::optional<Json>> createFolder(QString name);
  QCoro::Task<void> renameFolder(Json folder, QString name);
  QCoro::Task<void> deleteFolder(Json folder);
  // The folder's rows, one after another; the first failure goes to the caller.
  QCoro::Task<void> setFolderMutedUntil(int64_t folderId, std::optional<QDateTime> until);
  // The mute sheet's choice: from the moment the sheet opened, through the menu action runner.
  QCoro::Task<void> muteFolder(int64_t folderId, QDateTime sheetOpenedAt, int64_t seconds);
  QCoro::Task<void> unmuteFolder(int64_t folderId);
  bool isFolderMuted(int64_t folderId) const;
  // The rows the add-chats sheet offers; none (with the warning toast) when there are none.
  std::optional<std::vector<ChatListItemVM>> addChatsCandidates(int64_t folderId) const;
  QCoro::Task<void> setChatFolder(int64_t chatId, std::optional<int64_t> folderId);
  // "Создать папку" of the move sheet: the chat goes into the folder made of `name`.
  QCoro::Task<void> moveChatToNewFolder(int64_t chatId, QString name);
  QCoro::Task<void> setNotesVisible(bool visible);

  // --- the chat options menu (chat_screen_controller_menu.cpp) ---------------------------------
  bool isNotesRow(const ChatListItemVM& row) const;
  ChatMenuFlags menuFlags(const ChatListItemVM& row) const;
  // "Свойства чата": the split view's pane, else the pushed page.
  void showChatInfo(const ChatListItemVM& row);
  // A second window at the chat's route; on failure the chat opens here with
  // "Не удалось открыть окно: <text>".
  QCoro::Task<void> openInSeparateWindow(ChatListItemVM row);
  QCoro::Task<void> setChatPinned(int64_t chatId, bool pinned);
  QCoro::Task<void> setChatManualUnread(int64_t chatId, bool marked);
  QCoro::Task<void> setChatArchived(int64_t chatId, bool archived);
  bool isChatMuted(int64_t chatId) const;
  QCoro::Task<void> unmuteChat(int64_t chatId);
  // The mute sheet's choice: `seconds` from the moment the sheet opened.
  QCoro::Task<void> muteChat(int64_t chatId, QDateTime sheetOpenedAt, int64_t seconds);
  // The newest twelve messages; a failure reads as none.
  QCoro::Task<std::vector<ChatPreviewLine>> loadPreview(int64_t chatId);
  // "self" or "all"; a failure shows "Ошибка: <text>", success nothing.
  QCoro::Task<void> clearChatHistory(int64_t chatId, QString scope);
  // Started, not awaited: the row leaves at once and comes back if the server refuses.
  void deleteChat(int64_t chatId);
  // The peer's profile of a direct row's avatar; none for group-like rows and rows without a peer.
  std::optional<Json> contactProfile(int64_t chatId) const;
  bool canCall() const { return _ports.calls != nullptr; }
  // The stored key of the user; none when there is none or no way to look.
  QCoro::Task<std::optional<ContactPublicKey>> contactKey(int64_t userId);
  // "Позвонить" of the profile: an audio call of the chat with that one member, not awaited.
  void callFromProfile(int64_t chatId, const QString& name, const Json& profile);

  // --- adding chats (chat_screen_controller_creation.cpp) --------------------------------------
  std::vector<ChatListItemVM> externalSources() const;
  int externalSourcesCount() const { return int(externalSources().size()); }
  // "Заметки" of the add-chat menu: the notes chat shown, then its route.
  QCoro::Task<void> openNotesFromMenu();
  void openMyBots();
  CreateDirectChatSheetState::Operations directChatOperations() const;
  CreateGroupChatSheetState::Operations groupChatOperations() const;
  TelegramPublicImportSheetState::Operations telegramImportOperations() const;
  // What follows a sheet that closed with a result: the toast, a refresh and the chat opened.
  void directChatCreated(const CreateDirectChatResult& result);
  void groupChatCreated(const CreateGroupChatResult& result);
  void channelImported(const TelegramPublicImportResult& result);

  // --- share mode ------------------------------------------------------------------------------
  std::optional<SharePayload> pendingShare() const;
  QCoro::Task<void> clearPendingShare();
  // The contacts offered above the rows for the header's search text.
  std::vector<Contact> offeredShareContacts() const;
  QCoro::Task<void> handleShareChatTarget(ChatListItemVM row);
  // The contact's direct chat, made when there is none, receives the share; a failure shows
  // "Не удалось отправить: <text>" and keeps the share.
  QCoro::Task<void> handleShareContactTarget(Contact contact);

Q_SIGNALS:
  void snapshotChanged();
  // The header's folder menu asked for the create-folder dialog.
  void createFolderRequested();

private:
  // ChatScreenPorts
  void attachNotesApi() override {}
  void attachNotesChatService() override {}
  void attachNotesAuth() override {}
  void createController() override;
  void initController() override;
  ChatListStatus controllerStatus() const override;
  QCoro::Task<std::vector<Contact>> loadLocalContacts() override;
  void disposeController() override;
  void removeFoldersBarOverlay(bool) override {}

  void _rebuild();
  void _navigateReplacing(int64_t chatId);
  QCoro::Task<void> _sendShare(int64_t chatId);
  ChatListFilter _filter() const;
  bool _alive() const { return !_released; }
  static QCoro::Task<void> _runAction(QPointer<ChatScreenController> self, std::function<QCoro::Task<void>()> action);

  Ports _ports;
  Inputs _inputs;
  ChatScreenStartup _startup;
  // The shared providers may go before the tab does.
  QPointer<ChatFolderProvider> _folders;
  QPointer<ChatListNotes> _notes;
  QPointer<ShareIntentService> _share;
  // The list the tab reads: its own (`_ownedList`) or the window's shared one, which may go first.
  std::unique_ptr<ChatListController> _ownedList;
  QPointer<ChatListController> _list;
  ChatScreenSnapshot _snapshot;
  std::optional<int64_t> _menuChatId;
  int _navIndex = 0;
  std::optional<int64_t> _lastOpenedChatId;
  std::optional<int64_t> _lastOpenedAtMs;
  bool _released = false;
  bool _started = false;
  LeveledLogger _log{QStringLiteral("ChatScreen")};
};

}  // namespace tamrix
