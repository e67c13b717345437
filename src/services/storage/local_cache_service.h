#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class CurrentIdentity;
namespace platform {
class Box;
class BoxStore;
}  // namespace platform

// The local store of the active account's chat data: chat list, message lists, members, contacts,
// names and avatars, and sync markers, in boxes of the box store. One set of boxes per account
// slot (per-slot mode), or the older shared boxes with "u:<SLOT>:" key prefixes (legacy mode).
// Message lists are buffered per chat and account and written 120 ms after the last change, the
// encoding done on a worker thread so that large chats do not stall the event loop.
//
// Box operations are synchronous on this store; nothing here throws to its caller: failures are
// logged and end with a neutral result.
class LocalCacheService : public QObject {
  Q_OBJECT
public:
  using MessageList = std::vector<Json>;

  LocalCacheService(platform::BoxStore& store, CurrentIdentity& identity, Clock& clock, QObject* parent = nullptr);
  ~LocalCacheService() override;

  // The process-wide instance that the application installs; nullptr before.
  static LocalCacheService* instance();
  static void setInstance(LocalCacheService* service);

  static constexpr int kFlushDelayMs = 120;
  static constexpr const char* kMetaBox = "cache_meta";

  // --- Core ---------------------------------------------------------------------------------
  void initialize();
  void setActiveUserId(const std::optional<QString>& id);
  void clearAll();

  bool isInitialized() const { return _coreInitialized; }
  bool isPerSlotMode() const { return _perSlotMode; }
  std::optional<QString> activeUserId() const { return _activeUserId; }
  QString scopedKey(const QString& key, const std::optional<QString>& userId = std::nullopt) const;
  static std::optional<QString> normalizeUserId(const std::optional<QString>& id);
  // Names of the open data boxes (empty when absent), for diagnostics and tests.
  QString messagesBoxName() const { return _messagesBox; }
  QString chatsBoxName() const { return _chatsBox; }

  // --- Messages -----------------------------------------------------------------------------
  void cacheMessages(int64_t chatId, const MessageList& messages);
  void cacheNewMessage(int64_t chatId, const Json& message);
  void updateCachedMessage(int64_t chatId, const QString& messageId, const Json& changes);
  void deleteCachedMessage(int64_t chatId, const QString& messageId);
  std::optional<MessageList> getCachedMessages(int64_t chatId);
  void clearChatMessages(int64_t chatId);
  void cacheChatMembers(int64_t chatId, const MessageList& members);
  std::optional<MessageList> getCachedChatMembers(int64_t chatId);
  bool isMessagesFullSynced(int64_t chatId);
  void setMessagesFullSynced(int64_t chatId);
  int purgeGhostChatMessages(const QSet<int64_t>& liveChatIds);
  // Whether a buffered write of any chat is pending or running.
  bool hasPendingMessageWrites() const;

  // Milliseconds since the epoch of a message map's time, nullopt without one. Throws
  // `std::out_of_range` for an integer time outside the date range.
  static std::optional<int64_t> parseMessageTimeMs(const Json& map);
  static Json mergeMessageStatusSticky(const Json& oldMap, const Json& newMap);

  // --- Chats, contacts, names, avatars --------------------------------------------------------
  void cacheChats(const MessageList& chats);
  QCoro::Task<std::optional<MessageList>> getCachedChatsAsync();
  void cacheContacts(const MessageList& contacts);
  std::optional<MessageList> getCachedContacts();
  void cacheFromContacts(const MessageList& contacts);
  // Throws `std::invalid_argument` for a chat whose `members` is present but not a list.
  void cacheFromChatMembers(const MessageList& chats);
  void loadNamesCache();
  void persistNamesCache();
  void persistAvatarsCache();
  void cacheDisplayName(const std::optional<QString>& id, const QString& name,
                        const std::optional<QString>& secondId = std::nullopt);
  std::optional<QString> getDisplayNameByAnyId(const std::optional<QString>& first,
                                               const std::optional<QString>& second);
  void cacheAvatarUrl(const QString& id, const QString& url);
  std::optional<QString> getAvatarUrl(const QString& id) const;
  void updateLastSyncTime();
  std::optional<QDateTime> getLastSyncTime() const;
  QCoro::Task<MessageList> getKnownContactsFallbackAsync(std::optional<QString> ownId = std::nullopt);
  // How many times the chat list was decoded from its stored text (the memo spares the rest).
  int chatListDecodeCount() const { return _chatListDecodes; }

  // The write buffer of one chat (internal; defined in local_cache_buffered_state.h).
  struct BufferedMessagesState;

Q_SIGNALS:
  // A chat's buffered message list reached its box.
  void messagesWritten(qint64 chatId);

private:
  platform::Box* _box(const QString& name) const;
  platform::Box* _meta() const;
  void _ensureCoreInitialized();
  void _openSlotBoxes(const std::optional<QString>& slot);
  void _openLegacyBoxes();
  void _closeSlotBoxes();
  void _hookActiveSlotListener();
  void _onActiveSlotChanged();
  void _swapBoxesForSlotChange();
  void _persistActiveUserId(const QString& id);
  void _migrateLegacyKeysToUser(const QString& userId);
  void _runCacheMigrationsIfNeeded();
  bool _stripIsMineFromMessagesBox(const QString& name);
  bool _canUseLegacyGlobalKeys() const { return !_activeUserId.has_value(); }
  std::optional<Json> _readScopedOrLegacy(platform::Box* box, const QString& key) const;
  QString _activeListScopeKey() const;
  void _dropBufferedListCaches();

  // Message buffers.
  QString _bufferKey(int64_t chatId, const std::optional<QString>& userId = std::nullopt) const;
  BufferedMessagesState* _loadBufferedMessagesState(int64_t chatId);
  void _scheduleFlush(BufferedMessagesState& state, bool touchTimestamp = false);
  void _flush(const QString& bufferKey);
  void _finishFlush(const QString& bufferKey, uint64_t changeCount, Json value, bool written, const QString& writeError,
                    bool touched);
  void _dropBufferedMessagesState(int64_t chatId);
  void _dropAllBufferedMessagesStates();
  std::optional<Json> _readMessagesScopedOrLegacyForUser(platform::Box* box, const QString& key,
                                                         const std::optional<QString>& userId) const;
  bool _writeMessagesScopedForUser(platform::Box* box, const QString& key, const Json& value,
                                   const std::optional<QString>& userId);
  void _deleteMessagesScopedAndLegacy(platform::Box* box, const QString& key);

  platform::BoxStore& _store;
  CurrentIdentity& _identity;
  Clock& _clock;

  std::optional<QString> _activeUserId;
  std::optional<QString> _persistedUserId;
  std::optional<QString> _pendingUserId;
  bool _perSlotMode = false;
  bool _coreInitialized = false;
  bool _hooked = false;
  // Box names of the open data boxes; each is looked up in the store at every use, so a box
  // closed underneath reads as absent instead of dangling.
  QString _chatsBox, _messagesBox, _callHistoryBox, _contactsBox, _filesBox;
  bool _metaOpen = false;

  std::unordered_map<QString, std::unique_ptr<BufferedMessagesState>> _buffers;
  int64_t _bufferEpoch = 0;

  std::optional<MessageList> _chatListMemo;
  std::optional<QString> _chatListScope;
  std::optional<MessageList> _contactListMemo;
  std::optional<QString> _contactListScope;
  std::optional<std::map<QString, QString>> _names;
  std::optional<std::map<QString, QString>> _avatars;
  int _chatListDecodes = 0;
};

}  // namespace tamrix
