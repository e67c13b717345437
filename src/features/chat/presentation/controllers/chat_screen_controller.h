#pragma once

#include "core/json.h"
#include "features/chat/presentation/controllers/chat_list_controller.h"
#include "features/chat/presentation/controllers/chat_list_vm.h"
#include "features/chat/presentation/controllers/chat_screen_rules.h"
#include "features/chat/presentation/controllers/chat_screen_startup.h"
#include "features/chat/presentation/controllers/chat_list_notes.h"
#include "providers/chat_folder_provider.h"
#include "services/logging/leveled_logger.h"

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
class ChatFolderProvider;
class ChatListNotes;
class Clock;
namespace platform {
class HostChannel;
}

// What the chat list tab shows now: the controller's snapshot and the rows that pass the filters,
// with the body that follows from them.
struct ChatScreenSnapshot {
  enum class Body { skeletons, chatsEmpty, searchEmpty, rows };

  ChatListVM vm;
  // Positions into `*vm.rows` of the rows shown, in order.
  std::shared_ptr<const std::vector<size_t>> visible;
  Body body = Body::skeletons;
  bool showFoldersBar = false;
  bool showAddToFolderTile = false;
  bool showInvitesBanner = false;
  int64_t notesChatId = ChatScreenRules::kDefaultNotesChatId;
};

// The chat list tab without its widgets: it owns the tab's `ChatListController` from start to
// release (in the start and release order of `ChatScreenStartup`), publishes a new snapshot on
// every notification of the controller, the folder provider and the notes chat, and does what the
// tab's rows, banner, pills, sheets and dialogs ask for: opening a chat behind its repeat guard,
// invites, joining a running call, folder changes and the menu actions. Results are told by
// toasts while the tab is alive; anything that ends after the tab was released does nothing.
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
  struct ChatSelection {
    int64_t chatId = 0;
    QString title;
    QString type;
    std::optional<std::vector<Json>> members;
    bool archived = false;
    std::optional<QString> avatarUrl;
  };
  struct Ports {
    Clock* clock = nullptr;
    // Builds the tab's list controller; called once, when the tab starts.
    std::function<std::unique_ptr<ChatListController>()> makeList;
    ChatFolderProvider* folders = nullptr;
    // None: notes are recognised by title and always shown.
    ChatListNotes* notes = nullptr;
    // None: the pill shows but a tap joins nothing.
    CallServicePort* calls = nullptr;
    platform::HostChannel* host = nullptr;
    // The router's current location path.
    std::function<QString()> currentPath;
    std::function<void(int64_t chatId, const QString& title, const QString& type, const Json& extra)> navigateToChat;
    std::function<void(const QString& location)> go;
    std::function<void(const QString& location)> push;
    std::function<void()> navigateToCall;
    std::function<bool()> isSplitLayout;
    // Split view only.
    std::function<void(const ChatSelection&)> onChatSelected;
    std::function<void(const ChatListItemVM&)> onOpenChatInfo;
    // The local contacts of share mode; none: no contacts.
    std::function<QCoro::Task<std::vector<Json>>()> loadLocalContacts;
    // Share mode's hooks: while `isShareMode` says so a tap hands the row to `onShareTarget`.
    std::function<bool()> isShareMode;
    std::function<void(const ChatListItemVM&)> onShareTarget;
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
  // The row of the chat among all rows, or nullptr.
  const ChatListItemVM* row(int64_t chatId) const;
  std::vector<ChatListItemVM> visibleRows() const;
  QDateTime now() const;
  bool notesVisible() const;
  std::optional<int64_t> selectedFolderId() const;
  const std::vector<Json>& folders() const;

  // --- rows ------------------------------------------------------------------------------------
  bool isShareMode() const { return _ports.isShareMode && _ports.isShareMode(); }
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
  QCoro::Task<std::vector<Json>> loadLocalContacts() override;
  void disposeController() override;
  void removeFoldersBarOverlay(bool) override {}

  void _rebuild();
  ChatListFilter _filter() const;
  std::optional<QDateTime> _activity(const ChatListItemVM& row);
  bool _alive() const { return !_released; }
  static QCoro::Task<void> _runAction(QPointer<ChatScreenController> self, std::function<QCoro::Task<void>()> action);

  Ports _ports;
  Inputs _inputs;
  ChatScreenStartup _startup;
  // The shared providers may go before the tab does.
  QPointer<ChatFolderProvider> _folders;
  QPointer<ChatListNotes> _notes;
  std::unique_ptr<ChatListController> _list;
  ChatScreenSnapshot _snapshot;
  std::optional<int64_t> _menuChatId;
  int _navIndex = 0;
  std::optional<int64_t> _lastOpenedChatId;
  std::optional<int64_t> _lastOpenedAtMs;
  bool _released = false;
  bool _started = false;
  // Activity times parsed once per change of the raw value, by chat id.
  struct Activity {
    Json raw;
    std::optional<QDateTime> time;
  };
  std::unordered_map<int64_t, Activity> _activityMemo;
  LeveledLogger _log{QStringLiteral("ChatScreen")};
};

}  // namespace tamrix
