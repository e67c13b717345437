#pragma once

#include "core/json.h"
#include "core/local_time_offsets.h"
#include "features/chat_list/controllers/chat_list_entry.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "features/chat_list/controllers/held_chat.h"
#include "services/chat/chat_name_helper.h"
#include "services/crypto/outgoing_encryption.h"
#include "services/keys/contact_keys_service.h"
#include "services/logging/leveled_logger.h"
#include "services/realtime/realtime_handler.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrix {

class ApiService;
class ChatService;
class Clock;
class ClockTimer;
class ContactsService;
class CurrentIdentity;
class LocalCacheService;
class UnifiedDecryptService;
class UnreadCountService;
struct ChatPreferencesUpdate;
namespace platform {
class HostChannel;
}

enum class ChatListStatus { initial, loading, loaded, error };

// The observable model behind the chat list: the chats as chat maps in display order and one row
// per chat. It shows the cached list at once, refreshes it in the background, keeps titles and
// previews stable while names and decryptions arrive, follows realtime events, and tells its
// listeners (`changed`) at most every 24 ms and never while a frame is being built. Everything
// runs on the main loop; late work of an older account generation or of a disposed list does
// nothing.
class ChatListController : public QObject {
  Q_OBJECT
public:
  struct Services {
    ApiService& api;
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
    // `kRestWait` passed. Without a stored head the start reads the whole list as before.
    bool headFirst = false;
  };

  explicit ChatListController(Services services, QObject* parent = nullptr);
  ~ChatListController() override;

  static constexpr const char* kHostChannel = "notifications_native";

  // --- screens ---------------------------------------------------------------------------------
  QCoro::Task<void> init();
  // The list's rows were painted once: what the start held back goes on now. Any later call does
  // nothing.
  void listShown();
  // While true the list holds only the stored head: the whole list is still to be read (or could
  // not be, and the server's list is still to come).
  bool holdsStoredHead() const { return _holdingHead; }
  // How many chats the stored head keeps: a tall window's first screen and some.
  static constexpr size_t kStoredHeadSize = 40;
  // How long the start's rest waits for the list to be shown (a window opened on a conversation
  // may never show it).
  static constexpr std::chrono::milliseconds kRestWait{1500};
  // How long the head waits for the server's list before the whole stored list is read: the
  // server's replaces it whole, and holding both at once set the process's memory high-water mark
  // with thousands of chats.
  static constexpr std::chrono::milliseconds kStoredRestWait{2000};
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
  const std::vector<ChatListEntry>& entries() const { return _searchQuery.isEmpty() ? _entries : _filteredEntries; }
  // The row of a shown chat, built now unless the row built before still stands for it; nullptr
  // for a chat not shown. Valid until the rows change or `retainRows` drops it. `hint`: where in
  // `entries()` the chat was last seen, looked at first.
  const ChatListItemVM* row(int64_t chatId, size_t hint = SIZE_MAX);
  // Every shown row, built where needed: for the few readers that want them all at once (a sheet
  // of candidates, the search). The list drops the copy again at its next change.
  const std::vector<ChatListItemVM>& items();
  // The built rows of chats outside `chatIds` (and the first rows, which the commits compare) go
  // once they outnumber the kept ones: a list of thousands holds the rows near what is shown.
  void retainRows(const std::vector<int64_t>& chatIds);
  // How many rows were built so far, and how many are held now.
  int rowBuildCount() const { return _rowBuildCount; }
  int builtRowCount() const { return int(_rowCache.size()); }
  // The rows the render commits compare to tell whether anything shown changed.
  static constexpr size_t kComparedRows = 24;
  // The chat maps shown, in display order (the search's while a search is active), read back from
  // the held list: a copy, for the few readers that want them all.
  std::vector<Json> chats() const;
  // The held map of one chat, if the list holds it.
  std::optional<Json> chatMap(int64_t chatId) const;
  const std::vector<Json>& folders() const { return _folders; }
  const std::vector<Json>& invites() const { return _invites; }
  ChatListStatus status() const { return _status; }
  int inviteCount() const { return _inviteCount; }
  bool isUiBatchActive() const { return _uiBatchActive; }
  bool isDisposed() const { return _disposed; }
  std::optional<int64_t> openedChatId() const { return _openedChatId; }
  // The generation of the account whose data the list holds; bumped by every account switch.
  int generation() const { return _generation; }
  int notifyCount() const { return _notifyCount; }
  int commitCount() const { return _commitCount; }
  // How often every row was made stale at once; a start does it for the stored list, the local
  // contacts and the server's list, and the rest of it changes only the rows it concerns. A stale
  // row is built again only when it is asked for.
  int fullRebuildCount() const { return _fullRebuildCount; }

  // --- rules, public for tests and the benchmark ----------------------------------------------
  static std::optional<QDateTime> _parseChatTimestamp(const Json* value);
  QString _formatTime(const QDateTime& time) const;
  static std::optional<QString> _extractCallSummaryResult(const QString& text, const QString& fallback);
  static bool _isCallSummaryMessage(const Json& message);
  static int _adjustUnreadCountForCallSummary(const Json* lastMessage, const QString& preview, int count);
  static std::optional<QString> _messageIdentity(const Json& message);
  static bool _isGenericListPreviewPlaceholder(const QString& text);
  static bool _looksLikeFileName(const QString& text);
  static bool _isImageByExtension(const Json* value);
  static bool _shouldPreservePreviousLastMessage(const Json& next, const Json& previous);
  // What `held` (the same member as the list held it) knows of presence and `member` does not.
  static void addHeldPresence(Json& member, const Json& held);
  // The positions of the held chats by id.
  std::unordered_map<int64_t, size_t> _heldPositions() const;
  // `fetched` completed with what the held map of the same chat (`held`: `_heldPositions`) knows
  // and the server's map does not: presence, the previous last message where it is newer, the
  // cached preview.
  void _mergeWithExistingPresence(Json& fetched, const std::unordered_map<int64_t, size_t>& held) const;
  void _updatePreviewText(Json& chat, bool skipEncryptedStep);
  ChatListItemVM _buildVm(Json& chat, const std::optional<QString>& currentUserId,
                          const std::optional<QString>& currentSlotId);
  int _titleQualityRank(const QString& title, const Json& chat, const ChatNameHelper::ContactsMap& names,
                        const std::optional<QString>& currentSlotId, const std::optional<QString>& currentUserId) const;
  void _sortChats();
  // A chat's place in the order: pinned first (latest pin first), then the latest activity, then
  // the larger id.
  struct SortKey {
    int64_t id = 0;
    std::optional<int64_t> pinned;
    std::optional<int64_t> activity;
  };
  bool _applyPresenceToChats(const Json& event);
  QString _buildRenderSnapshotKey();
  // State a test reads.
  int previewFlips() const { return _previewFlips; }
  int titleFlips() const { return _titleFlips; }
  std::optional<QString> stableTitle(int64_t chatId) const;
  std::optional<int> stableTitleQuality(int64_t chatId) const;
  std::optional<bool> onlineState(int64_t userId) const;
  void setChatsForTest(std::vector<Json> chats) { _holdChats(std::move(chats)); }
  void setEncryptionModeForTest(int64_t chatId, OutgoingEncryptionMode mode) { _encryptionModes[chatId] = mode; }
  void setKeyVerifiedForTest(int64_t userId, bool verified) { _keyVerified[userId] = verified; }
  void setFoldersForTest(std::vector<Json> folders) { _folders = std::move(folders); }
  void startStartupFreezeForTest();
  // Every row goes stale, but those of `kept` (chats whose maps did not change), which keep their
  // entries and so their built rows.
  void _rebuildViewModels(const std::unordered_set<int64_t>& kept = {}, bool keptRowsStale = false);
  // What a row reads beside its chat's map, to tell whether the auxiliary steps of a refresh
  // changed any row.
  struct RowInputs {
    std::map<int64_t, bool> keyVerified;
    std::map<int64_t, OutgoingEncryptionMode> modes;
    std::map<int64_t, std::optional<bool>> online;
    std::map<int64_t, std::optional<QString>> avatars;
    std::vector<Json> folders;
    ChatNameHelper::ContactsMap contactNames;
    bool operator==(const RowInputs&) const = default;
  };
  RowInputs _rowInputs() const;
  void _scheduleRenderCommit(const QString& reason, std::chrono::milliseconds delay = std::chrono::milliseconds(45),
                             bool sort = false);
  // A render commit for which only the rows of the chats in `_renderDirtyChats` need building
  // again; the others keep their rows, moved along when the order changes.
  void _scheduleRowsCommit(const QString& reason, std::chrono::milliseconds delay, bool sort);
  void _scheduleChatsCachePersist(std::chrono::milliseconds delay = std::chrono::milliseconds(450));
  // After the list was written: the freed heap goes back to the system, at most once a minute.
  void _releaseFreedHeap();
  static constexpr int64_t kHeapReleaseIntervalMs = 60'000;
  void _scheduleBackgroundRefresh(std::chrono::milliseconds debounce = std::chrono::milliseconds(750));
  void _updateLastMessage(int64_t chatId, const Json& message);
  QCoro::Task<void> _decryptLastMessagesInBackground(bool emitUiUpdate = true, std::optional<int> maxChats = {});
  // The encryption modes of all chats (only the newest run writes them) and the members' key,
  // online and avatar states.
  // Active calls on the rows.
  static bool _isTerminalCallStatus(const QString& status);
  static std::optional<QString> _normalizeCallType(const Json* value);
  static std::optional<Json> _extractActiveCallFromChat(const Json& chat);
  // Stores the entry under both keys, or removes both without one.
  static void _setActiveCallOnChat(Json& chat, const std::optional<Json>& entry);
  bool _upsertActiveCallFromWsEvent(const Json& event);
  static bool _shouldKeepActiveCallOnAnsweredElsewhere(const Json& chat, const Json& event);
  // One of the seven call events (its `data`).
  void _onCallEvent(const QString& type, const Json& event);
  bool _clearActiveCallLocally(const QString& callId, std::optional<int64_t> chatId);
  void _handleCallChatSyncEvent(const CallChatSyncEvent& event);
  bool _canPersistActiveCall(const Json& entry) const;
  bool _pruneActiveCallsNotInAuthoritativeSet(const std::set<QString>& ids);
  std::map<int64_t, Json> _snapshotActiveCallsByChatId() const;
  void _restoreActiveCallTo(Json& chat, const std::map<int64_t, Json>& snapshot) const;
  QCoro::Task<void> _resolveChatEncryptionModes(bool emitUiUpdate = true);
  QCoro::Task<void> _loadMemberStatuses();
  std::optional<OutgoingEncryptionMode> encryptionMode(int64_t chatId) const {
    const auto it = _encryptionModes.find(chatId);
    return it == _encryptionModes.end() ? std::nullopt : std::optional<OutgoingEncryptionMode>(it->second);
  }
  std::optional<bool> keyVerified(int64_t userId) const {
    const auto it = _keyVerified.find(userId);
    return it == _keyVerified.end() ? std::nullopt : std::optional<bool>(it->second);
  }

Q_SIGNALS:
  // The rows, the status, the invites or the batch flag changed.
  void changed();

private:
  friend class ChatListControllerTestAccess;

  // Lifecycle and notification.
  void _safeNotifyListeners();
  void _notifyNow();
  void _logUiMetricsIfNeeded(bool force = false);
  void _flushRenderCommit();
  // Builds again only the rows of `_renderDirtyChats`, sorting first when `sort`; false when the
  // rows no longer match the chat maps one to one, and the caller rebuilds them all.
  bool _commitDirtyRows(bool sort);
  // Whether the rows stand one to one, in order, for the held chat maps.
  bool _rowsMatchChats() const;
  // Builds again the rows of `chatIds`, or every row when the rows no longer match the chat maps.
  void _rebuildRowsOf(const std::unordered_set<int64_t>& chatIds);
  // Builds again the rows whose unread count the counters changed.
  void _refreshUnreadRows();
  int _unreadCountOf(const Json& chat, int64_t chatId, const QString& preview) const;
  // Puts chat maps, their keys and, when given, their entries in `order`.
  void _applyOrder(const std::vector<size_t>& order, std::vector<ChatListEntry>* entries);
  // The entry of the chat map, under a new revision.
  ChatListEntry _entryOf(const Json& chat, uint64_t revision) const;
  // The built row of the entry at `position` of `_entries`, built now when it is missing or stale.
  const ChatListItemVM& _rowAt(size_t position);
  // The built row of the chat, if it still stands for it.
  const ChatListItemVM* _currentRow(const ChatListEntry& entry) const;
  // The shown entries changed: the copy of all rows, if any, goes.
  void _entriesChanged();
  // The position of the chat in `_chats`, found by the kept keys when they match the list.
  std::optional<size_t> _positionOf(int64_t chatId) const;
  QCoro::Task<void> _loadChatsFromCacheIfAvailable();
  // Shows the stored head, when there is one for this list; false otherwise.
  bool _showStoredHead();
  // The stored chats replace the held ones, except the chats the head brought (they may have
  // changed since), which keep their place in the stored order.
  void _mergeStoredIntoHead(std::vector<Json> stored);
  void _holdRestUntilShown();
  // The rest of the start, once. Holding the head: the server's list, with the whole stored list
  // read only if the server's has not come within `kStoredRestWait` or did not come
  // (`_readStoredRest`). Else the whole stored list, then the server's.
  static QCoro::Task<void> _restOfStart(QPointer<ChatListController> self, int generation);
  static QCoro::Task<void> _readStoredRest(QPointer<ChatListController> self, int generation);
  QCoro::Task<void> _loadContactsLocalOnly(bool rebuildViewModels = true);
  static QCoro::Task<void> _initRun(QPointer<ChatListController> self, int generation);
  static QCoro::Task<void> _switchRun(QPointer<ChatListController> self, int generation, int epoch);
  void _invokeHost(const QString& method, QVariantMap arguments);
  std::optional<QDateTime> _extractSortTimestamp(const Json& chat) const;
  SortKey _sortKeyOf(const Json& chat);
  // The list holds `maps` from now on (a new list, a merge), and their keys are worked out from them.
  // `prepare`, when given, completes each map (with its position in `maps`) just before it is
  // packed; the held list is still the one before until all are.
  //
  // Maps parsed on the background pool (`parsedOnPool`) are completed as copies made here, and the
  // parsed ones are let go on the pool. Whatever this thread frees of blocks another thread
  // allocated, the allocator's cache of this thread hands to this thread's next allocations of
  // that size: completing thousands of parsed maps here (each replaced value freed) would lay
  // what the list keeps for good among the blocks of the parsed trees, and keep the pool's heap
  // from going back to the system when they go, megabytes at thousands of chats.
  // `kept`, when given, names for a map the position of a held chat that already stands for it
  // as it is: that one is held again as it is, and the map is neither completed nor packed.
  void _holdChats(std::vector<Json>&& maps, const std::function<void(size_t, Json&)>& prepare = {},
                  bool parsedOnPool = false, const std::function<std::optional<size_t>(size_t)>& kept = {});
  // The chat at `position` is `chat` from now on; `keepSource` for a completion of what the server
  // sent (a decrypted last message), not a change of it.
  void _setChat(size_t position, const Json& chat, bool keepSource = false);
  void _removeChatAt(size_t position);
  void _insertChatAt(size_t position, const Json& chat);
  // The positions of `_chats` in display order (stable for equal keys), in a buffer the list reuses.
  const std::vector<size_t>& _sortedOrder();
  void _applySearchFilter();
  // Whether work started under `generation` may still touch the list.
  bool _current(int generation) const { return !_disposed && generation == _generation; }
  int64_t _nowMs() const;
  ClockTimer* _timer(ClockTimer*& slot, std::chrono::milliseconds delay, std::function<void()> onExpiry);
  void _cancel(ClockTimer*& slot);
  QDateTime _nowLocal() const;

  // Rows and titles.
  QString _resolveStableDisplayTitle(Json& chat, int64_t chatId, const ChatNameHelper::ContactsMap& names,
                                     const std::optional<QString>& currentSlotId,
                                     const std::optional<QString>& currentUserId, const QString& candidate);
  bool _isStartupUiFreezeActive() const;
  std::optional<QString> _resolveAvatarRef(const Json& map) const;
  void _hydrateStableUiCacheFromChat(const Json& chat);
  std::optional<QString> _currentUserIdText() const;
  std::optional<QString> _currentSlotId() const;

  // Previews and decryption.
  bool _applyDecryptedLastMessageIfCurrent(int64_t chatId, const Json& decrypted,
                                           const std::optional<QString>& expectedIdentity);
  static QCoro::Task<void> _decryptPass(QPointer<ChatListController> self, int generation, bool emitUiUpdate,
                                        std::optional<int> maxChats);
  static QCoro::Task<void> _decryptSingleLastMessage(QPointer<ChatListController> self, int generation, int64_t chatId,
                                                     std::optional<QString> identity, Json message);
  bool _callInProgress() const { return _calls && _calls->callInProgress(); }

  // Realtime events.
  void _subscribeToEvents();
  void _onNewMessageEvent(const Json& event);
  void _onChatEvent(const Json& event);
  void _onPresence(const Json& event);
  void _scheduleMissingChatRefresh();
  std::optional<int64_t> _eventCurrentUserId() const;

  // Active calls.
  // The call entry of the held chat at `position`, if it has one.
  std::optional<Json> _heldCallAt(size_t position) const;
  std::optional<size_t> _findChatIndexByCallId(const QString& callId) const;
  void _replaceActiveCall(size_t position, const std::optional<Json>& entry);
  static Json _callEntryFromEvent(const Json& event, const QString& callId, const Json& previous, bool invitation);
  std::optional<int64_t> _callAgeMs(const Json& entry) const;
  static QCoro::Task<std::set<QString>> _mergeCalls(QPointer<ChatListController> self, int generation, QString endpoint,
                                                    QString failureLine);
  static QCoro::Task<void> _mergeActiveCalls(QPointer<ChatListController> self, int generation);

  // Badges.
  static QCoro::Task<void> _resolveModesRun(QPointer<ChatListController> self, int generation, int run,
                                            bool emitUiUpdate);

  // Operations.
  QCoro::Task<void> _applyPreference(int64_t chatId, ChatPreferencesUpdate update, Json local);
  static QCoro::Task<void> _reloadAfterInvite(QPointer<ChatListController> self);
  void _commitOperation(std::chrono::milliseconds persistDelay);
  QString _nowIsoText() const;

  // Background refresh.
  static QCoro::Task<void> _refreshRun(QPointer<ChatListController> self, int generation);
  QCoro::Task<void> _refreshInBackground();
  static QCoro::Task<void> _commitRefresh(QPointer<ChatListController> self, int generation);
  static QCoro::Task<void> _refreshAuxiliaryListData(QPointer<ChatListController> self, int generation, bool rebuild);
  static QCoro::Task<void> _runDeferredAuxiliaryRefresh(QPointer<ChatListController> self, int generation);
  static QCoro::Task<void> _invitesRun(QPointer<ChatListController> self, int generation);
  bool _isKeyboardOpen() const { return _keyboard && _keyboard->isTransitioningOrVisible(); }
  bool _isRefreshDue(std::optional<int64_t> lastMs, std::chrono::milliseconds interval) const;
  bool _shouldDeferAuxiliaryRefresh() const;
  void _scheduleDeferredAuxiliaryRefresh(std::chrono::milliseconds delay = std::chrono::milliseconds(1400));
  void _deferRefreshUntilKeyboardHidden();
  QString _refreshLine(int request, const QString& action, int64_t startedMs) const;

  ApiService& _api;
  const CurrentIdentity& _identity;
  ChatService& _chat;
  ContactsService& _contacts;
  UnifiedDecryptService& _decrypt;
  LocalCacheService& _cache;
  Clock& _clock;
  QPointer<UnreadCountService> _unread;
  platform::HostChannel* _host;
  QPointer<ChatListCallState> _calls;
  QPointer<ChatListKeyboard> _keyboard;
  LeveledLogger _log{QStringLiteral("ChatListController")};

  bool _disposed = false;
  int _generation = 0;
  std::optional<int64_t> _lastNotifyAtMs;
  ClockTimer* _notifyThrottleTimer = nullptr;
  bool _postFrameNotifyScheduled = false;
  int _uiBatchDepth = 0;
  bool _uiBatchNotifyPending = false;
  bool _uiBatchActive = false;
  ChatListStatus _status = ChatListStatus::initial;
  std::vector<HeldChat> _chats;
  // The server's list was committed under the current generation: a stored list decoded after it
  // is older than what is shown and is not applied.
  bool _serverListCommitted = false;
  // One entry per chat map, position by position.
  std::vector<ChatListEntry> _entries;
  std::vector<ChatListEntry> _filteredEntries;
  // Positions in `_entries` of the search's entries.
  std::vector<size_t> _filteredPositions;
  // Built rows by chat id, with the revision of the entry they were built for.
  struct BuiltRow {
    uint64_t revision = 0;
    ChatListItemVM vm;
  };
  std::unordered_map<int64_t, BuiltRow> _rowCache;
  uint64_t _revisionSeq = 0;
  int _rowBuildCount = 0;
  std::vector<ChatListItemVM> _allRows;
  bool _allRowsCurrent = false;
  ChatNameHelper::ContactsMap _contactNames;
  std::map<int64_t, QString> _stableTitles;
  std::map<int64_t, int> _stableTitleQuality;
  std::map<int64_t, QString> _previewStates;
  std::map<int64_t, QString> _stablePreviews;
  std::map<int64_t, QString> _stablePreviewIdentities;
  std::map<int64_t, Json> _decryptedLastMessages;
  std::map<int64_t, QString> _decryptedLastMessageIdentities;
  // Sort keys by chat id with the raw values they were read from: a key is parsed again only when
  // the chat's pin or activity value changed, not on every sort.
  struct CachedSortKey {
    Json pinnedRaw;
    Json activityRaw;
    SortKey key;
  };
  std::unordered_map<int64_t, CachedSortKey> _sortKeys;
  // Buffers of the sort, kept between sorts: a list of thousands of chats is ordered many times a
  // second without asking the allocator for large blocks each time.
  struct SortEntry {
    SortKey key;
    size_t position;
  };
  std::vector<SortEntry> _sortEntries;
  // The sort key of each held chat, position by position, worked out when the chat changes
  // (`_holdChats`, `_setChat`, `_insertChatAt`, `_removeChatAt`), so a sort reads no chat map.
  std::vector<SortKey> _chatKeys;
  std::vector<size_t> _sortOrder;
  std::vector<bool> _sortPlaced;
  ClockTimer* _renderCommitTimer = nullptr;
  bool _renderSortPending = false;
  bool _renderRebuildPending = false;
  bool _renderSearchPending = false;
  std::vector<int64_t> _renderDirtyChats;
  QString _renderReason = QStringLiteral("init");
  int _notifyCount = 0;
  int _commitCount = 0;
  int _fullRebuildCount = 0;
  int _previewFlips = 0;
  int _titleFlips = 0;
  std::optional<int64_t> _lastUiMetricsLogAtMs;
  QString _lastRenderSnapshotKey;
  std::optional<int64_t> _startupUiFreezeUntilMs;
  // While a refresh's auxiliary steps run: the chats whose maps they wrote.
  std::optional<std::unordered_set<int64_t>> _touchedChats;
  std::map<int64_t, bool> _keyVerified;
  std::map<int64_t, OutgoingEncryptionMode> _encryptionModes;
  int _encryptionModesGeneration = 0;
  ContactKeysService _contactKeys;
  std::map<int64_t, std::optional<bool>> _onlineByUserId;
  std::map<int64_t, std::optional<QString>> _avatarByUserId;
  QString _searchQuery;
  std::vector<Json> _invites;
  std::vector<Json> _folders;
  int _inviteCount = 0;
  ClockTimer* _refreshDebounceTimer = nullptr;
  bool _refreshInFlight = false;
  int _refreshRequestSeq = 0;
  std::optional<int64_t> _lastRefreshStartedAtMs;
  std::optional<int64_t> _lastCallsRefreshAtMs;
  std::optional<int64_t> _lastMemberStatusesAtMs;
  std::optional<int64_t> _lastEncryptionModesAtMs;
  std::optional<int64_t> _lastFoldersRefreshAtMs;
  bool _refreshRerunRequested = false;
  ClockTimer* _keyboardDeferTimer = nullptr;
  ClockTimer* _invitesDeferTimer = nullptr;
  ClockTimer* _subscriptionRetryTimer = nullptr;
  QMetaObject::Connection _keyboardListener;
  bool _keyboardDeferArmed = false;
  ClockTimer* _cachePersistTimer = nullptr;
  bool _cachePersistPending = false;
  std::optional<int64_t> _lastHeapReleaseMs;
  ClockTimer* _missingChatRefreshTimer = nullptr;
  ClockTimer* _auxRefreshTimer = nullptr;
  bool _auxRefreshRunning = false;
  bool _subscribed = false;
  QMetaObject::Connection _newMessageSubscription;
  QMetaObject::Connection _messageUpdatedSubscription;
  QMetaObject::Connection _callChatSyncSubscription;
  std::vector<std::pair<QString, RealtimeHandler>> _externalHandlers;
  QMetaObject::Connection _unreadListener;
  std::optional<int64_t> _openedChatId;
  // The zone's offsets the rows' time labels are made with; read again at each rebuild.
  mutable LocalTimeOffsets _offsets;
  int _accountEpoch = 0;
  ClockTimer* _lastMessageCommitTimer = nullptr;
  // The head-first start: whether it is on, whether only the head is held, whether its rest
  // still waits, and whether the list was shown already.
  bool _headFirst = false;
  bool _holdingHead = false;
  bool _restPending = false;
  bool _shown = false;
  ClockTimer* _restTimer = nullptr;
  // The whole stored list waits for the server's (`kStoredRestWait`).
  bool _storedRestPending = false;
  ClockTimer* _storedRestTimer = nullptr;
  // The chats the head brought: one of them the list no longer holds when the whole list comes
  // was removed meanwhile, and the stored list does not bring it back.
  std::unordered_set<int64_t> _storedHeadIds;
};

}  // namespace tamrix
