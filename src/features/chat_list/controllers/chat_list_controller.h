#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_active_calls.h"
#include "features/chat_list/controllers/chat_list_badges.h"
#include "features/chat_list/controllers/chat_list_edits.h"
#include "features/chat_list/controllers/chat_list_entry.h"
#include "features/chat_list/controllers/chat_list_folders.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "features/chat_list/controllers/chat_list_live_updates.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "features/chat_list/controllers/chat_list_previews.h"
#include "features/chat_list/controllers/chat_list_row_builder.h"
#include "features/chat_list/controllers/chat_list_row_set.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "features/chat_list/controllers/chat_list_sync.h"
#include "features/chat_list/controllers/chat_list_timer.h"
#include "features/chat_list/controllers/chat_list_unread.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

class ChatListServer;
class ChatService;
class Clock;
class ContactsService;
class CurrentIdentity;
class E2eSecretStore;
class LocalCacheService;
class UnifiedDecryptService;
class UnreadCountService;
namespace platform {
class HostChannel;
}

// The observable model behind the chat list: the chats as chat maps in display order and one row
// per chat. It shows the cached list at once, refreshes it in the background, keeps titles and
// previews stable while names and decryptions arrive, follows realtime events, and tells its
// listeners (`changed`) at most every 24 ms and never while a frame is being built. Everything
// runs on the main loop; late work of an older account generation or of a disposed list does
// nothing.
//
// It owns the parts that do the work and wires them: the held chats (`store`), what is shown of
// them (`rows`, built by `rowBuilder`), the loads and refreshes (`loader`), the realtime events
// (`liveUpdates`, with the calls on the rows in `calls`), the previews, the badges, the unread
// counts, the folders and invites, and the screens' edits.
class ChatListController : public QObject {
  Q_OBJECT
public:
  struct Services {
    ChatListServer& server;
    const CurrentIdentity& identity;
    ChatService& chat;
    ContactsService& contacts;
    UnifiedDecryptService& decrypt;
    LocalCacheService& cache;
    Clock& clock;
    UnreadCountService* unread = nullptr;
    platform::HostChannel* host = nullptr;
    ChatListCallState* calls = nullptr;    // none: never a call
    ChatListKeyboard* keyboard = nullptr;  // none: never open
    int accountSwitchEpoch = 0;
    // Required: where the contact keys stored on this device live.
    E2eSecretStore* keyStore = nullptr;
    // The start shows the stored head of the list (its first screen) and holds the rest, the
    // whole stored list and the server's list, until the list was shown (`listShown`) or
    // `ChatListSync::kRestWait` passed. Without a stored head the start reads the whole list.
    bool headFirst = false;
  };

  explicit ChatListController(Services services, QObject* parent = nullptr);
  ~ChatListController() override;

  static constexpr const char* kHostChannel = "notifications_native";
  static constexpr size_t kStoredHeadSize = ChatListSync::kStoredHeadSize;
  static constexpr size_t kComparedRows = ChatListRowSet::kComparedRows;

  // --- screens ---------------------------------------------------------------------------------
  QCoro::Task<void> init();
  // The list's rows were painted once: what the start held back goes on now. Any later call does
  // nothing.
  void listShown();
  // While true the list holds only the stored head.
  bool holdsStoredHead() const;
  void search(const QString& query);
  void setOpenedChat(int64_t chatId);
  void clearOpenedChat();
  // Clears only while `chatId` is still the open chat: the split view may open the next chat first.
  void clearOpenedChat(int64_t chatId);
  QCoro::Task<void> refresh();
  QCoro::Task<void> refreshInvites();
  QCoro::Task<void> refreshFolders();
  void updateChatPrefsLocal(int64_t chatId, const Json& fields);
  // Chat preferences: the server first; the row changes only once it accepted (a refusal goes to
  // the caller and leaves the row as it was).
  QCoro::Task<void> setChatPinned(int64_t chatId, bool pinned);
  QCoro::Task<void> setChatArchived(int64_t chatId, bool archived);
  QCoro::Task<void> setChatMutedUntil(int64_t chatId, std::optional<QDateTime> until);
  QCoro::Task<void> setChatManualUnread(int64_t chatId, bool manualUnread);
  QCoro::Task<void> setChatFolder(int64_t chatId, std::optional<int64_t> folderId);
  QCoro::Task<Json> createFolder(QString name);
  QCoro::Task<Json> renameFolder(int64_t folderId, QString name);
  QCoro::Task<void> deleteFolder(int64_t folderId);
  QCoro::Task<void> acceptInvite(int64_t chatId);
  QCoro::Task<void> declineInvite(int64_t chatId);
  // The row goes at once and comes back in its place when the server refuses (false).
  QCoro::Task<bool> deleteChat(int64_t chatId);
  // `scope` "self" or "all".
  QCoro::Task<void> clearChatHistory(int64_t chatId, QString scope);
  // A chat just created on the server, shown before the server's list has it.
  void upsertOptimisticChatShell(const Json& chat);
  void notifyListeners();
  void dispose();
  // A change of the session's account-switch epoch.
  void handleAccountSwitch(int epoch);

  // The chats shown, in display order (the search's while a search is active), without their rows.
  const std::vector<ChatListEntry>& entries() const { return _rows.entries(); }
  // The row of a shown chat, built now unless the row built before still stands for it; nullptr
  // for a chat not shown. Valid until the rows change or `retainRows` drops it.
  const ChatListItemVM* row(int64_t chatId, size_t hint = SIZE_MAX) { return _rows.row(chatId, hint); }
  // Every shown row, built where needed; the list drops the copy again at its next change.
  const std::vector<ChatListItemVM>& items() { return _rows.items(); }
  void retainRows(const std::vector<int64_t>& chatIds) { _rows.retainRows(chatIds); }
  // The chat maps shown, in display order (the search's while a search is active): a copy.
  std::vector<Json> chats() const { return _rows.shownChats(); }
  // The held map of one chat, if the list holds it.
  std::optional<Json> chatMap(int64_t chatId) const;
  const std::vector<Json>& folders() const { return _folders.folders(); }
  const std::vector<Json>& invites() const { return _folders.invites(); }
  int inviteCount() const { return _folders.inviteCount(); }
  ChatListStatus status() const { return _sync.status(); }
  bool isUiBatchActive() const { return _sync.isUiBatchActive(); }
  bool isDisposed() const { return _life.disposed; }
  std::optional<int64_t> openedChatId() const { return _openedChatId; }
  // The generation of the account whose data the list holds; bumped by every account switch.
  int generation() const { return _life.generation; }
  int notifyCount() const { return _notifyCount; }

  // --- the parts, for the readers of one responsibility (and their tests) ----------------------
  ChatListStore& store() { return _store; }
  ChatListRowSet& rows() { return _rows; }
  ChatListRowBuilder& rowBuilder() { return _rowBuilder; }
  ChatListSync& sync() { return _sync; }
  ChatListLiveUpdates& liveUpdates() { return _liveUpdates; }
  ChatListPreviews& previews() { return _previews; }
  ChatListActiveCalls& calls() { return _calls; }
  ChatListBadges& badges() { return _badges; }
  ChatListFolders& folderList() { return _folders; }

Q_SIGNALS:
  // The rows, the status, the invites or the batch flag changed.
  void changed();

private:
  void safeNotifyListeners();
  void notifyNow();
  void logUiMetricsIfNeeded(bool force = false);
  void invokeHost(const QString& method, QVariantMap arguments);
  // The chats changed: sorted, every row stale, the listeners told, the list stored after `delay`.
  void commitChange(std::chrono::milliseconds persistDelay);
  // A chat map the list did not have this way gets its stable title and preview.
  void prepareChat(Json& chat);

  const CurrentIdentity& _identity;
  Clock& _clock;
  platform::HostChannel* _host;
  QPointer<ChatListCallState> _callState;
  LeveledLogger _log{QStringLiteral("ChatListController")};
  ChatListLifetime _life;
  int _accountEpoch = 0;
  std::optional<int64_t> _openedChatId;

  ChatListStore _store;
  ChatListUnread _unread;
  ChatListBadges _badges;
  ChatListFolders _folders;
  ChatListRowBuilder _rowBuilder;
  ChatListRowSet _rows;
  ChatListPreviews _previews;
  ChatListActiveCalls _calls;
  ChatListEdits _edits;
  ChatListSync _sync;
  ChatListLiveUpdates _liveUpdates;
  QMetaObject::Connection _callChatSyncSubscription;

  // Notification.
  std::optional<int64_t> _lastNotifyAtMs;
  ChatListTimer _notifyThrottleTimer;
  bool _postFrameNotifyScheduled = false;
  int _notifyCount = 0;
  std::optional<int64_t> _lastUiMetricsLogAtMs;
};

}  // namespace tamrix
